"""A whole update in the windowed program, started by clicks, against the protocol's bound.

The program is driven by X clicks (xdotool) at the right-hand footer button, not through
WebDriver as tests/e2e drives it by the buttons' labels: WebDriver needs the program started
in automation mode (--automation, K7R_ALLOW_AUTOMATION) behind WebKitWebDriver, which is not
the program a user runs, and the benchmark times the program from the click itself. The
button's place is an argument (--button-x, --button-y) and each click is checked by a
screenshot before it.

The number of exchanges is not computed here: the emulated speaker counts the host's writes
(one per exchange) in its report, and the run ends when that report says the image is
complete.

Runs come in pairs: the core alone (bench/update_bench, the same image and emulated speaker,
no window), then the windowed program; the ratio is taken per pair, so that a machine busy
with something else for a while spoils one pair and not a comparison. CPU is measured from
the UPDATE click to the last checksum line, for each process of the program's tree and for
the X server, in cores (CPU seconds per second)."""

import os
import re
import subprocess
import sys
import time

from probe.facts import CHECKSUM_PREFIX, MAIN_SIZE, WROTE_PREFIX
from probe.figures import median, ms
from probe.procfs import (descendants, kind_of, process_ticks, thread_ticks, ticks_by_kind,
                          x_server_pid)
from probe.program import Run, base_env
from probe.x11_maps import MapWatcher

# NEXT, NEXT, NEXT, DETECT (the instructions' four steps), then UPDATE on the detection
# screen (one speaker): always the right-hand footer button.
CLICKS = ("NEXT", "NEXT", "NEXT", "DETECT", "UPDATE")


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


def read_report(path):
    """The emulated speaker's key=value report (rewritten at every close), or {}."""
    try:
        with open(path) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


def completed_report(path):
    """The report once it says the whole image arrived, else None."""
    fields = read_report(path)
    return fields if fields.get("completed") == "1" else None


def cpu_sample(root, xpid):
    ticks = ticks_by_kind(root)
    if xpid is not None:
        ticks["Xvfb"] = process_ticks(xpid)
    # The threads by name, of the program (the update's worker apart from the UI thread's
    # drawing) and of its web processes (the page's script and layout apart from painting).
    for name, value in thread_ticks(root).items():
        ticks[f"program/{name}"] = value
    for pid in descendants(root):
        if kind_of(pid, root) == "web":
            for name, value in thread_ticks(pid).items():
                ticks[f"web/{name}"] = ticks.get(f"web/{name}", 0) + value
    return time.monotonic(), ticks


def cores_between(before, after):
    """{kind: cores} from two cpu_sample()s."""
    hz = os.sysconf("SC_CLK_TCK")
    seconds = after[0] - before[0]
    return {kind: (after[1][kind] - before[1].get(kind, 0)) / hz / seconds for kind in after[1]}


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def core_alone(args, i):
    """One update of an image of the firmware's size by the core alone; (wall s, mean delay ms)."""
    report = os.path.join(args.out, f"core{i}.report")
    if os.path.exists(report):
        os.remove(report)
    env = base_env(compositing=True)
    env.update({"LD_PRELOAD": args.emulator, "K7R_EMU_DELAY_MS": f"{args.delay_ms:g}",
                "K7R_EMU_REPORT": report})
    done = subprocess.run([args.core_bench, str(os.path.getsize(args.firmware))], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"wall ([0-9.]+) s", done.stderr)
    if done.returncode != 0 or not found:
        sys.exit(f"gui_probe: update_bench failed: {done.stderr}")
    wall = float(found.group(1))
    delay = float(read_report(report).get("mean_delay_ms", "nan"))
    print(f"  pair {i}: core alone {ms(wall)} ms, emulated speaker's mean delay {delay:.4f} ms "
          f"(load {load_average():.2f})", flush=True)
    return wall, delay


def one_run(args, watcher, i):
    """Drives one update; returns its figures, or exits with the reason it failed."""
    report = os.path.join(args.out, f"run{i}.report")
    image_out = os.path.join(args.out, f"run{i}.image")
    for stale in (report, image_out):
        if os.path.exists(stale):
            os.remove(stale)
    env = base_env(compositing=not args.no_compositing)
    env.update({"LD_PRELOAD": args.emulator, "K7R_EMU_DELAY_MS": f"{args.delay_ms:g}",
                "K7R_EMU_REPORT": report, "K7R_EMU_IMAGE_OUT": image_out})
    xpid = x_server_pid(os.environ.get("DISPLAY", ""))
    watcher.clear()
    run = Run([args.updater], env, os.path.join(args.out, f"run{i}.stderr"))
    try:
        main = wait_for(lambda: watcher.first(MAIN_SIZE), 30)
        if main is None:
            sys.exit("gui_probe: the main window was never mapped")
        window = main[1]
        time.sleep(args.settle)  # the page paints after the map
        for step, label in enumerate(CLICKS):
            screenshot(window, os.path.join(args.out, f"run{i}-{step}-before-{label}.png"))
            if label == "UPDATE":
                cpu_before = cpu_sample(run.process.pid, xpid)
            # The click's time is taken before xdotool starts: an upper bound on the update.
            clicked = time.monotonic() - run.t0
            xdotool("mousemove", "--window", str(window), str(args.button_x),
                    str(args.button_y), "click", "1")
            if label != "UPDATE":
                time.sleep(args.pause)
        fields = wait_for(lambda: completed_report(report), args.timeout, 0.05)
        exchanges = int(fields["writes"]) if fields else 0
        # Every exchange prints its checksum line before the device is closed.
        wait_for(lambda: exchanges and run.count(CHECKSUM_PREFIX) >= exchanges, 5, 0.02)
        cpu_after = cpu_sample(run.process.pid, xpid)
        time.sleep(1.0)  # the result screen follows the command's reply
        screenshot(window, os.path.join(args.out, f"run{i}-5-after-update.png"))
        if not fields:
            sys.exit(f"gui_probe: the update did not finish ({run.count(WROTE_PREFIX)} Wrote "
                     f"lines, {run.count(CHECKSUM_PREFIX)} Checksum lines, report "
                     f"{read_report(report)}); see the screenshots")
    finally:
        run.end()
    first_ack = run.line_time(CHECKSUM_PREFIX, prefix=True)
    first_wrote = run.line_time(WROTE_PREFIX, prefix=True)
    last_ack = run.line_time(CHECKSUM_PREFIX, prefix=True, last=True)
    with open(args.firmware, "rb") as a, open(image_out, "rb") as b:
        same = a.read() == b.read()
    ok = fields.get("violated") == "0" and same
    cores = cores_between(cpu_before, cpu_after)
    tree = sum(v for k, v in cores.items() if k != "Xvfb" and "/" not in k)
    cpu = ", ".join(f"{kind} {cores[kind]:.2f}" for kind in sorted(cores)
                    if "/" not in kind or cores[kind] >= 0.005)
    total = last_ack - clicked
    span = (last_ack - first_ack) * exchanges / (exchanges - 1)
    wrote_span = last_ack - first_wrote
    delay = float(fields.get("mean_delay_ms", "nan"))
    # The emulated speaker reads the clock in the program's update thread until each answer is
    # due: processor time a real speaker does not cost the host, told apart here.
    speaker = float(fields.get("spun_ms", "nan")) / 1000 / (cpu_after[0] - cpu_before[0])
    print(f"  pair {i}: click->last Checksum {ms(total)} ms, first Wrote->last Checksum "
          f"{ms(wrote_span)} ms, first->last Checksum {ms(last_ack - first_ack)} ms "
          f"({exchanges - 1} exchanges; x{exchanges}/{exchanges - 1} = {ms(span)} ms); "
          f"emulated speaker's mean delay {delay:.4f} ms; speaker holds the image: "
          f"{'yes' if ok else 'NO'}; cores meanwhile: {cpu} (program tree {tree:.2f}, of "
          f"which the emulated speaker's clock reading {speaker:.2f}); "
          f"load {load_average():.2f}", flush=True)
    if not ok:
        sys.exit(f"gui_probe: the emulated speaker's report: {fields}, image equal: {same}")
    return exchanges, total, span, wrote_span, tree, cores.get("Xvfb"), delay, speaker


def update(args):
    size = os.path.getsize(args.firmware)
    os.makedirs(args.out, exist_ok=True)
    watcher = MapWatcher()
    print(f"image {size} bytes, {args.delay_ms:g} ms per exchange; screenshots and logs in "
          f"{args.out}")
    alone, runs = [], []
    for i in range(args.runs):
        alone.append(core_alone(args, i))
        runs.append(one_run(args, watcher, i))
    exchanges = runs[0][0]
    bound = exchanges * args.delay_ms / 1000

    def line(label, value, reference):
        print(f"  {label:52} {value:>18}   {reference}")

    print()
    print(f"Medians of {args.runs} pairs (load average now {load_average():.2f})")
    line("figure", "median", "reference")
    m = median([a[0] for a in alone])
    line("core alone", f"{ms(m)} ms {m / bound * 100 - 100:+.1f} %",
         f"bound {exchanges} x {args.delay_ms:g} ms = {bound * 1000:.0f} ms (goal +0.5 %)")
    d = median([a[1] for a in alone] + [r[6] for r in runs])
    line("emulated speaker's mean delay", f"{d:.4f} ms {d / args.delay_ms * 100 - 100:+.2f} %",
         f"configured {args.delay_ms:g} ms (goal 0.2 %)")
    for label, column in (("first Wrote -> last Checksum line", 3),
                          ("all exchanges (first->last Checksum, scaled)", 2),
                          ("UPDATE click -> last Checksum line", 1)):
        m = median([r[column] for r in runs])
        line(label, f"{ms(m)} ms {m / bound * 100 - 100:+.1f} %", "over the bound")
    ratio = median([r[1] / a[0] for r, a in zip(runs, alone)])
    line("windowed (click -> last Checksum) / core alone", f"{ratio:.3f}x",
         "same pair's core alone (goal 1.01x)")
    line("CPU of the program's tree during the update", f"{median([r[4] for r in runs]):.2f} core",
         "goal 0.12 core")
    line("  less the emulated speaker's clock reading",
         f"{median([r[4] - r[7] for r in runs]):.2f} core", "what a real speaker leaves")
    x = median([r[5] for r in runs])
    line("CPU of the X server meanwhile", "-" if x is None else f"{x:.2f} core", "")
