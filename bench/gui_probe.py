#!/usr/bin/python3
"""Measures windowed programs on an X display (DISPLAY must be set; run-gui.sh and
run-update.sh start their own Xvfb). Debian's python3 standard library only; X is reached
through libX11 with ctypes.

  gui_probe.py startup --updater BIN --minimal BIN --emulator SO [--runs N] [--idle S]
  gui_probe.py update --updater BIN --emulator SO [--runs N] [--out DIR]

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
"""

import argparse
import ctypes
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HANDOVER_LINE = "Closing splashscreen and showing main window"
HANDOVER_DELAY_S = 4.0
SPLASH_SIZE = (400, 200)
MAIN_SIZE = (800, 500)
PR_SET_CHILD_SUBREAPER = 36


# ---------------------------------------------------------------------------------------------
# X: toplevel map events


class MapWatcher:
    """Records (monotonic time, window, width, height) of every window mapped as a child of the
    root window, and when such windows are destroyed."""

    DESTROY_NOTIFY = 17
    UNMAP_NOTIFY = 18
    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        # A window can be gone before its attributes are read: X errors are ignored.
        self._ignore_errors = handler_type(lambda display, event: 0)
        x.XSetErrorHandler(self._ignore_errors)
        self._x = x
        self._display = x.XOpenDisplay(None)
        if not self._display:
            sys.exit("gui_probe: cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
        x.XSelectInput(self._display, x.XDefaultRootWindow(self._display),
                       self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self._display)
        self._lock = threading.Lock()
        self._maps = []
        self._gone = {}
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        x = self._x
        fd = x.XConnectionNumber(self._display)
        event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        attributes = ctypes.create_string_buffer(256)  # more than sizeof(XWindowAttributes)
        while not self._stop:
            select.select([fd], [], [], 0.05)
            while x.XPending(self._display) > 0:
                x.XNextEvent(self._display, event)
                now = time.monotonic()
                kind = ctypes.c_int.from_buffer(event, 0).value
                # XMapEvent, XUnmapEvent and XDestroyWindowEvent on LP64: type, serial,
                # send_event, display, event, window.
                window = ctypes.c_ulong.from_buffer(event, 40).value
                if kind in (self.UNMAP_NOTIFY, self.DESTROY_NOTIFY):
                    with self._lock:
                        self._gone.setdefault((kind, window), now)
                    continue
                if kind != self.MAP_NOTIFY:
                    continue
                width = height = 0
                if x.XGetWindowAttributes(self._display, window, attributes):
                    width = ctypes.c_int.from_buffer(attributes, 8).value
                    height = ctypes.c_int.from_buffer(attributes, 12).value
                with self._lock:
                    self._maps.append((now, window, width, height))

    def clear(self):
        with self._lock:
            self._maps = []
            self._gone = {}

    def destroyed(self, window):
        """Time the window was destroyed (not merely unmapped) since clear(), or None."""
        with self._lock:
            return self._gone.get((self.DESTROY_NOTIFY, window))

    def first(self, size):
        """(time, window) of the first window of `size` mapped since clear(), or None."""
        with self._lock:
            for now, window, width, height in self._maps:
                if (width, height) == size:
                    return now, window
        return None


# ---------------------------------------------------------------------------------------------
# Processes


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[1])


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def kind_of(pid, root):
    if pid == root:
        return "program"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            name = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name, name)


def memory_kib(pid):
    """(RSS, PSS) in KiB from smaps_rollup, or None when the process is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0])
    except OSError:
        return None
    return values.get("Rss", 0), values.get("Pss", 0)


def sample_tree(root):
    """{kind: [count, rss KiB, pss KiB]} over root and its descendants."""
    tree = {}
    for pid in descendants(root):
        memory = memory_kib(pid)
        if memory is None:
            continue
        entry = tree.setdefault(kind_of(pid, root), [0, 0, 0])
        entry[0] += 1
        entry[1] += memory[0]
        entry[2] += memory[1]
    return tree


class Run:
    """One program started in its own process group, its standard output timestamped line by
    line. Descendants orphaned by the program's end are reaped by us (we are their subreaper)."""

    def __init__(self, argv, env, stderr_path):
        self.lines = []
        self._lock = threading.Lock()
        self._stderr = open(stderr_path, "wb")
        self.t0 = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                        stderr=self._stderr, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            now = time.monotonic()
            with self._lock:
                self.lines.append((now, raw.decode(errors="replace").rstrip("\n")))

    def line_time(self, text, last=False, prefix=False):
        """Seconds from start to the first (or last) line equal to (or starting with) text."""
        with self._lock:
            lines = list(self.lines)
        hits = [t for t, line in lines if (line.startswith(text) if prefix else line == text)]
        if not hits:
            return None
        return (hits[-1] if last else hits[0]) - self.t0

    def count(self, prefix):
        with self._lock:
            return sum(1 for _, line in self.lines if line.startswith(prefix))

    def sleep_until(self, seconds):
        delay = self.t0 + seconds - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def end(self):
        pid = self.process.pid
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(pid, signal.SIGKILL)
            self.process.wait()
        self._reader.join(timeout=5)
        self._stderr.close()
        # WebKit's helpers were re-parented to us when the program ended; they leave when their
        # connection closes. Anything still there after 10 s is killed (it is in our group).
        deadline = time.monotonic() + 10
        while True:
            try:
                reaped, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if reaped == 0:
                if time.monotonic() > deadline:
                    try:
                        os.killpg(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)


def base_env(compositing):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("K7R_EMU_") and k not in ("WEBKIT_DISABLE_COMPOSITING_MODE",
                                                          "LD_PRELOAD")}
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    if not compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return env


# ---------------------------------------------------------------------------------------------
# Start-up and idle memory


def machine_busy_ticks():
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return sum(fields) - fields[3] - fields[4]  # all but idle and iowait


def ticks_by_kind(root):
    """{kind: CPU ticks (user + system) so far} over root and its descendants."""
    ticks = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        kind = kind_of(pid, root)
        ticks[kind] = ticks.get(kind, 0) + int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


def tree_ticks(root):
    return sum(ticks_by_kind(root).values())


def measure_startup(watcher, argv, env, idle_s, stderr_path):
    watcher.clear()
    busy_before = machine_busy_ticks()
    run = Run(argv, env, stderr_path)
    run.sleep_until(3.0)
    # Everything else's CPU over the first 3 s (Xvfb, this script, other users), as a share of
    # the machine: high values explain slow runs.
    others = machine_busy_ticks() - busy_before - tree_ticks(run.process.pid)
    ticks = os.sysconf("SC_CLK_TCK") * (time.monotonic() - run.t0) * os.cpu_count()
    early = sample_tree(run.process.pid)
    run.sleep_until(idle_s)
    idle = sample_tree(run.process.pid)
    result = {"early": early, "idle": idle, "others": max(0.0, others / ticks)}
    for key, size in (("splash", SPLASH_SIZE), ("main", MAIN_SIZE)):
        mapped = watcher.first(size)
        result[key] = mapped[0] - run.t0 if mapped else None
        if key == "splash":
            gone = watcher.destroyed(mapped[1]) if mapped else None
            result["splash_destroyed"] = gone - run.t0 if gone is not None else None
    handover = run.line_time(HANDOVER_LINE)
    result["ready_handover"] = handover - HANDOVER_DELAY_S if handover is not None else None
    result["ready_line"] = run.line_time("main page ready")
    result["load_finished"] = run.line_time("main page load-finished")
    result["exit_status"] = run.process.poll()  # None: still running, as it should be
    run.end()
    return result


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ms(seconds):
    return "-" if seconds is None else f"{seconds * 1000:.0f}"


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.0f}"


def totals(tree):
    """(web processes, RSS KiB, PSS KiB) of a sample_tree() result."""
    return (tree.get("web", [0])[0], sum(v[1] for v in tree.values()),
            sum(v[2] for v in tree.values()))


def startup(args):
    watcher = MapWatcher()
    logs = tempfile.mkdtemp(prefix="k7r-bench-gui-")
    programs = [
        ("updater", [args.updater], {"LD_PRELOAD": args.emulator}),
        ("minimal", [args.minimal], {}),
        # The control: the splash view in a web process of its own (composited mode only).
        ("unrelated", [args.minimal, "--unrelated"], {}),
    ]
    modes = [("composited", True), ("no-compositing", False)]
    results = {}
    print(f"{args.runs} measured runs (+{args.warmup} warm-up) per program and mode, memory at "
          f"3 s and {args.idle:g} s (idle); stderr of each run in {logs}")
    for mode, compositing in modes:
        for i in range(args.warmup + args.runs):
            for name, argv, extra in programs:  # interleaved, so drift hits all alike
                if name == "unrelated" and not compositing:
                    continue
                env = base_env(compositing)
                env.update(extra)
                r = measure_startup(watcher, argv, env, args.idle,
                                    os.path.join(logs, f"{name}-{mode}-{i}.stderr"))
                early, idle = totals(r["early"]), totals(r["idle"])
                line = "" if r["ready_line"] is None else f" (line {ms(r['ready_line'])})"
                exited = "" if r["exit_status"] is None else f", EXITED {r['exit_status']}"
                print(f"  {mode:14} {name:9} run {i}{' (warm-up)' if i < args.warmup else '':10}"
                      f" splash {ms(r['splash'])}, ready {ms(r['ready_handover'])}{line},"
                      f" main {ms(r['main'])}, splash destroyed {ms(r['splash_destroyed'])} ms;"
                      f" RSS/PSS 3 s {mib(early[1])}/{mib(early[2])},"
                      f" idle {mib(idle[1])}/{mib(idle[2])} MiB;"
                      f" web processes {early[0]}/{idle[0]}; others' CPU {r['others']:.0%}"
                      f"{exited}", flush=True)
                if i >= args.warmup:
                    results.setdefault((mode, name), []).append(r)

    print()
    print(f"Medians of {args.runs} runs (ms from the program's start; MiB summed over its "
          f"processes, at 3 s and at {args.idle:g} s)")
    header = ("mode", "program", "splash mapped", "page ready", "main mapped",
              "splash destroyed", "RSS/PSS 3 s", "RSS/PSS idle", "web procs 3 s/idle",
              "others' CPU")
    rows = []
    for (mode, name), runs in results.items():
        early = [median([totals(r["early"])[k] for r in runs]) for k in range(3)]
        idle = [median([totals(r["idle"])[k] for r in runs]) for k in range(3)]
        ready = ms(median([r["ready_handover"] for r in runs]))
        if name != "updater":
            ready += (f" (script {ms(median([r['ready_line'] for r in runs]))},"
                      f" load-finished {ms(median([r['load_finished'] for r in runs]))})")
        rows.append((mode, name, ms(median([r["splash"] for r in runs])), ready,
                     ms(median([r["main"] for r in runs])),
                     ms(median([r["splash_destroyed"] for r in runs])),
                     f"{mib(early[1])}/{mib(early[2])}", f"{mib(idle[1])}/{mib(idle[2])}",
                     f"{early[0]:g}/{idle[0]:g}",
                     f"{median([r['others'] for r in runs]):.0%}"))
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  " + "  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())

    print()
    print("Memory by process kind (medians; MiB RSS/PSS, process count)")
    for when, label in (("early", "3 s"), ("idle", "idle")):
        for (mode, name), runs in results.items():
            parts = []
            for kind in sorted({k for r in runs for k in r[when]}):
                count, rss, pss = (median([r[when].get(kind, [0, 0, 0])[j] for r in runs])
                                   for j in range(3))
                parts.append(f"{kind} x{count:g} {mib(rss)}/{mib(pss)}")
            print(f"  {label:4} {mode:14} {name:9} " + ", ".join(parts))


# ---------------------------------------------------------------------------------------------
# A whole update driven by clicks


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


def screenshot(window, path):
    subprocess.run(["import", "-window", str(window), path], check=False,
                   stderr=subprocess.DEVNULL)


def wait_for(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def update(args):
    size = os.path.getsize(args.firmware)
    exchanges = 1 + 1 + (size - 48 + 55) // 56  # SYNC, the first packet (48 bytes), then 56 each
    bound = exchanges * args.delay_ms / 1000
    os.makedirs(args.out, exist_ok=True)
    watcher = MapWatcher()
    print(f"image {size} bytes, {exchanges} exchanges x {args.delay_ms:g} ms = "
          f"{bound * 1000:.0f} ms (the bound); screenshots and logs in {args.out}")
    right_button = (args.button_x, args.button_y)
    totals, spans, wrote_spans = [], [], []
    for i in range(args.runs):
        report = os.path.join(args.out, f"run{i}.report")
        image_out = os.path.join(args.out, f"run{i}.image")
        for stale in (report, image_out):
            if os.path.exists(stale):
                os.remove(stale)
        env = base_env(compositing=not args.no_compositing)
        env.update({"LD_PRELOAD": args.emulator, "K7R_EMU_DELAY_MS": f"{args.delay_ms:g}",
                    "K7R_EMU_REPORT": report, "K7R_EMU_IMAGE_OUT": image_out})
        watcher.clear()
        run = Run([args.updater], env, os.path.join(args.out, f"run{i}.stderr"))
        try:
            main = wait_for(lambda: watcher.first(MAIN_SIZE), 30)
            if main is None:
                sys.exit("gui_probe: the main window was never mapped")
            window = main[1]
            time.sleep(args.settle)  # the page paints after the map
            # NEXT, NEXT, NEXT, DETECT (the instructions' four steps), then UPDATE on the
            # detection screen (one speaker): always the right-hand footer button.
            for step, label in enumerate(("NEXT", "NEXT", "NEXT", "DETECT", "UPDATE")):
                screenshot(window, os.path.join(args.out, f"run{i}-{step}-before-{label}.png"))
                # The click's time is taken before xdotool starts: an upper bound on the update.
                clicked = time.monotonic() - run.t0
                xdotool("mousemove", "--window", str(window), str(right_button[0]),
                        str(right_button[1]), "click", "1")
                if label != "UPDATE":
                    time.sleep(args.pause)
                    cpu_before = ticks_by_kind(run.process.pid)
            done = wait_for(lambda: run.count("Checksum") >= exchanges, 15 + 3 * bound, 0.05)
            cpu_after = ticks_by_kind(run.process.pid)
            time.sleep(1.0)  # the result screen follows the command's reply
            screenshot(window, os.path.join(args.out, f"run{i}-5-after-update.png"))
            if not done:
                sys.exit(f"gui_probe: the update did not finish ({run.count('Wrote')} Wrote "
                         f"lines, {run.count('Checksum')} Checksum lines); see the screenshots")
        finally:
            run.end()
        first_ack = run.line_time("Checksum", prefix=True)
        first_wrote = run.line_time("Wrote", prefix=True)
        last_ack = run.line_time("Checksum", prefix=True, last=True)
        with open(report) as f:
            fields = dict(line.strip().split("=", 1) for line in f if "=" in line)
        with open(args.firmware, "rb") as a, open(image_out, "rb") as b:
            same = a.read() == b.read()
        ok = fields.get("completed") == "1" and fields.get("violated") == "0" and same
        totals.append(last_ack - clicked)
        spans.append((last_ack - first_ack) * exchanges / (exchanges - 1))
        wrote_spans.append(last_ack - first_wrote)
        hz = os.sysconf("SC_CLK_TCK")
        cpu = ", ".join(f"{kind} {(cpu_after[kind] - cpu_before.get(kind, 0)) / hz:.1f} s"
                        for kind in sorted(cpu_after))
        print(f"  run {i}: click->last Checksum {ms(totals[-1])} ms, first Wrote->last Checksum "
              f"{ms(wrote_spans[-1])} ms, first->last Checksum {ms(last_ack - first_ack)} ms "
              f"({exchanges - 1} exchanges; x{exchanges}/{exchanges - 1} = {ms(spans[-1])} ms); "
              f"speaker holds the image: {'yes' if ok else 'NO'}; CPU used meanwhile: {cpu}",
              flush=True)
        if not ok:
            sys.exit(f"gui_probe: the emulated speaker's report: {fields}, image equal: {same}")

    print()
    print(f"Medians of {args.runs} runs against the bound {bound * 1000:.0f} ms "
          f"({exchanges} x {args.delay_ms:g} ms)")
    for label, values in (("first Wrote -> last Checksum line", wrote_spans),
                          ("all exchanges (first->last Checksum, scaled)", spans),
                          ("UPDATE click -> last Checksum line", totals)):
        m = median(values)
        print(f"  {label:46} {ms(m):>6} ms  {m / bound * 100 - 100:+.1f} % over the bound")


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
    u.add_argument("--out", required=True)
    u.add_argument("--runs", type=int, default=3)
    u.add_argument("--delay-ms", type=float, default=2.0)
    u.add_argument("--no-compositing", action="store_true",
                   help="run with WEBKIT_DISABLE_COMPOSITING_MODE=1")
    u.add_argument("--settle", type=float, default=1.0, help="seconds after the main window maps")
    u.add_argument("--pause", type=float, default=1.0, help="seconds between clicks")
    u.add_argument("--button-x", type=int, default=745, help="right footer button, in the window")
    u.add_argument("--button-y", type=int, default=459)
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
