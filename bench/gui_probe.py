#!/usr/bin/python3
"""Measures windowed programs on an X display (DISPLAY must be set; run-gui.sh and
run-update.sh start their own Xvfb). Debian's python3 standard library only; X is reached
through libX11 with ctypes.

  gui_probe.py startup --updater BIN --minimal BIN --emulator SO [--runs N] [--idle S]
  gui_probe.py update --updater BIN --emulator SO --firmware IMAGE --core-bench BIN
                      [--runs N] [--out DIR]

What is measured, from the moment just before the program is started (fork + exec):
  splash mapped   MapNotify of the program's 400x200 toplevel, seen by a client that selected
                  SubstructureNotify on the root window (no window manager runs, so toplevels
                  are the root's children); the window is mapped, its page may not be painted yet
  main page ready the main page's script has started. The updater's page starts a 4 s timer as
                  its application starts and then asks for the hand-over, which prints
                  "Closing splashscreen and showing main window": ready = that line - 4 s.
                  The minimal program prints "main page ready" when its script runs, and the
                  same hand-over line 4 s later, which checks the subtraction
  main mapped     MapNotify of the 800x500 toplevel (after the hand-over)
  memory          at --idle seconds: RSS and PSS (/proc/PID/smaps_rollup) summed over the
                  program and all its descendants (WebKitNetworkProcess, WebKitWebProcess)
                  and at 3 s (both views alive)
  web processes   WebKitWebProcess count at 3 s and at --idle seconds
  splash destroyed DestroyNotify of the splash window (after the hand-over)
  others' CPU     CPU time of everything but the program's processes during its first 3 s, as
                  a share of the machine (this Xvfb, this script, other users): explains outliers

The minimal program also runs as "unrelated" (its --unrelated flag: the splash view in a web
process of its own), the control for the web-process count and for what sharing saves.

The parts live in bench/probe/: the program's facts the figures rest on (facts.py), the X
watcher (x11_maps.py), /proc (procfs.py), one run of a program (program.py), and the two
benchmarks (startup.py, update.py).
"""

import argparse
import ctypes

from probe.startup import startup
from probe.update import update

PR_SET_CHILD_SUBREAPER = 36


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("startup")
    s.add_argument("--updater", required=True)
    s.add_argument("--minimal", required=True)
    s.add_argument("--emulator", required=True)
    s.add_argument("--runs", type=int, default=5)
    s.add_argument("--warmup", type=int, default=1)
    s.add_argument("--idle", type=float, default=10.0)
    u = sub.add_parser("update")
    u.add_argument("--updater", required=True)
    u.add_argument("--emulator", required=True)
    u.add_argument("--firmware", required=True)
    u.add_argument("--core-bench", required=True, help="bench/update_bench, the core alone")
    u.add_argument("--out", required=True)
    u.add_argument("--runs", type=int, default=3)
    u.add_argument("--delay-ms", type=float, default=2.0)
    u.add_argument("--no-compositing", action="store_true",
                   help="run with WEBKIT_DISABLE_COMPOSITING_MODE=1")
    u.add_argument("--settle", type=float, default=1.0, help="seconds after the main window maps")
    u.add_argument("--pause", type=float, default=1.0, help="seconds between clicks")
    u.add_argument("--button-x", type=int, default=745, help="right footer button, in the window")
    u.add_argument("--button-y", type=int, default=459)
    u.add_argument("--timeout", type=float, default=120.0,
                   help="seconds after the UPDATE click before a run counts as failed")
    args = parser.parse_args()

    # Helpers orphaned by a program's end come to us, so they can be waited for (PID 1 here
    # does not reap).
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    if args.command == "startup":
        startup(args)
    else:
        update(args)


if __name__ == "__main__":
    main()
