"""A whole update in the windowed program, started by clicks, against the protocol's bound.

The program is driven by X clicks (xdotool) at the right-hand footer button, not through
WebDriver as tests/e2e drives it by the buttons' labels: WebDriver needs the program started
in automation mode (--automation, K7R_ALLOW_AUTOMATION) behind WebKitWebDriver, which is not
the program a user runs, and the benchmark times the program from the click itself. The
button's place is an argument (--button-x, --button-y) and each click is checked by a
screenshot before it.

The number of exchanges is not computed here: the emulated speaker counts the host's writes
(one per exchange) in its report, and the run ends when that report says the image is
complete."""

import os
import subprocess
import sys
import time

from probe.facts import CHECKSUM_PREFIX, MAIN_SIZE, WROTE_PREFIX
from probe.figures import median, ms
from probe.procfs import ticks_by_kind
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
            # The click's time is taken before xdotool starts: an upper bound on the update.
            clicked = time.monotonic() - run.t0
            xdotool("mousemove", "--window", str(window), str(args.button_x),
                    str(args.button_y), "click", "1")
            if label != "UPDATE":
                time.sleep(args.pause)
                cpu_before = ticks_by_kind(run.process.pid)
        fields = wait_for(lambda: completed_report(report), args.timeout, 0.05)
        exchanges = int(fields["writes"]) if fields else 0
        # Every exchange prints its checksum line before the device is closed.
        wait_for(lambda: exchanges and run.count(CHECKSUM_PREFIX) >= exchanges, 5, 0.02)
        cpu_after = ticks_by_kind(run.process.pid)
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
    hz = os.sysconf("SC_CLK_TCK")
    cpu = ", ".join(f"{kind} {(cpu_after[kind] - cpu_before.get(kind, 0)) / hz:.1f} s"
                    for kind in sorted(cpu_after))
    total = last_ack - clicked
    span = (last_ack - first_ack) * exchanges / (exchanges - 1)
    wrote_span = last_ack - first_wrote
    print(f"  run {i}: click->last Checksum {ms(total)} ms, first Wrote->last Checksum "
          f"{ms(wrote_span)} ms, first->last Checksum {ms(last_ack - first_ack)} ms "
          f"({exchanges - 1} exchanges; x{exchanges}/{exchanges - 1} = {ms(span)} ms); "
          f"speaker holds the image: {'yes' if ok else 'NO'}; CPU used meanwhile: {cpu}",
          flush=True)
    if not ok:
        sys.exit(f"gui_probe: the emulated speaker's report: {fields}, image equal: {same}")
    return exchanges, total, span, wrote_span


def update(args):
    size = os.path.getsize(args.firmware)
    os.makedirs(args.out, exist_ok=True)
    watcher = MapWatcher()
    print(f"image {size} bytes, {args.delay_ms:g} ms per exchange; screenshots and logs in "
          f"{args.out}")
    runs = [one_run(args, watcher, i) for i in range(args.runs)]
    exchanges = runs[0][0]
    bound = exchanges * args.delay_ms / 1000

    print()
    print(f"Medians of {args.runs} runs against the bound {bound * 1000:.0f} ms "
          f"({exchanges} exchanges x {args.delay_ms:g} ms)")
    for label, column in (("first Wrote -> last Checksum line", 3),
                          ("all exchanges (first->last Checksum, scaled)", 2),
                          ("UPDATE click -> last Checksum line", 1)):
        m = median([r[column] for r in runs])
        print(f"  {label:46} {ms(m):>6} ms  {m / bound * 100 - 100:+.1f} % over the bound")
