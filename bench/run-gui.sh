#!/usr/bin/env bash
# Prints the windowed program's start-up figures next to a minimal two-window WebKitGTK program
# (bench/minimal_webview.cpp) measured in the same run, under a private Xvfb: time from start to
# the splash window mapped, to the main page's script running and to the main window mapped;
# RSS and PSS summed over each program and its WebKit processes about 10 s after start; the
# number of web processes. Composited and WEBKIT_DISABLE_COMPOSITING_MODE=1, medians of 5 runs
# after one warm-up run each, then the updater's splash, page-ready and idle PSS as ratios to the
# minimal program of the same round, with the goal beside each. bench/gui_probe.py says exactly
# what each figure is.
#
#   bench/run-gui.sh [--runs N] [--idle SECONDS]      (about 5 minutes with the defaults)
#
# A benchmark, not a test: it is not run by CI. Other programs on the machine disturb the times,
# and PSS depends on who else maps the same libraries (WebKit, GTK) at that moment.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K7R_BENCH_BUILD:-build/bench}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j2 k7r-updater k7r_emulated_speaker minimal_webview >/dev/null

echo "== start-up and idle memory (commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- app shell ui || echo ', with local changes'))"
exec xvfb-run -a -s '-screen 0 1280x1024x24' /usr/bin/python3 bench/gui_probe.py startup \
  --updater "$PWD/$build/bin/k7r-updater" \
  --minimal "$PWD/$build/bench/minimal_webview" \
  --emulator "$PWD/$build/emulator/libk7r-emulated-speaker.so" "$@"
