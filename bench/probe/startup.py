"""Start-up and idle memory: the updater next to a minimal two-window WebKitGTK program."""

import os
import tempfile
import time

from probe.facts import HANDOVER_DELAY_S, HANDOVER_LINE, MAIN_SIZE, SPLASH_SIZE
from probe.figures import median, mib, ms
from probe.procfs import machine_busy_ticks, sample_tree, tree_ticks
from probe.program import Run, base_env
from probe.x11_maps import MapWatcher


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


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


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
          f"3 s and {args.idle:g} s (idle); stderr of each run in {logs}; load average "
          f"{load_average():.2f}")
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
    print("The updater against the minimal program of the same round (ratio per round, median; "
          f"load average now {load_average():.2f})")
    goals = (("splash window mapped", lambda r: r["splash"], "1.05x"),
             ("main page ready", lambda r: r["ready_handover"], "1.05x"),
             ("idle PSS", lambda r: totals(r["idle"])[2], "1.0x"))
    for mode, _ in modes:
        updater, minimal = results.get((mode, "updater"), []), results.get((mode, "minimal"), [])
        for label, figure, goal in goals:
            pairs = [(figure(u), figure(m)) for u, m in zip(updater, minimal)]
            ratios = [a / b for a, b in pairs if a is not None and b]
            value = median(ratios)
            per_round = ", ".join(f"{r:.2f}" for r in ratios)
            print(f"  {mode:14} {label:22} {'-' if value is None else f'{value:.2f}x':>6}"
                  f"   goal <= {goal}   (rounds: {per_round})")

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
