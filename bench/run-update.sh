#!/usr/bin/env bash
# Prints the wall time of a whole update of the build's firmware resource (the generated
# 256 KiB demo image) in the windowed program on the emulated speaker at 2 ms per exchange,
# against the core alone (bench/update_bench) in the same pair and the protocol's bound
# (4,683 exchanges x 2 ms = 9,366 ms); the emulated speaker's achieved delay; the CPU of the
# program's processes and of the X server while the progress bar runs. Under a private Xvfb, the
# program is driven by clicks (xdotool) on the right-hand footer button: NEXT, NEXT, NEXT,
# DETECT, UPDATE. The times come from its standard output, each line timestamped on arrival;
# each run checks that the emulated speaker received exactly the image. Screenshots before
# every click and after the update are kept in <build>/bench-update/ (look there when a run
# fails).
#
#   bench/run-update.sh [--runs N] [--no-compositing] [--button-x X --button-y Y]
#   (about 40 s per pair)
#
# A benchmark, not a test: it is not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K7R_BENCH_BUILD:-build/bench}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j2 k7r-updater k7r_emulated_speaker update_bench >/dev/null
emu=$PWD/$build/emulator/libk7r-emulated-speaker.so
source app/program_facts.env

echo "== the core alone (bench/update_bench) and the windowed program in pairs, emulated speaker at 2 ms per exchange"
exec xvfb-run -a -s '-screen 0 1280x1024x24' /usr/bin/python3 bench/gui_probe.py update \
  --updater "$PWD/$build/bin/k7r-updater" \
  --emulator "$emu" \
  --firmware "$PWD/$build/bin/$K7R_FIRMWARE_RESOURCE" \
  --core-bench "$PWD/$build/bench/update_bench" \
  --out "$PWD/$build/bench-update" --delay-ms 2 "$@"
