#!/usr/bin/env bash
# Builds the updater and runs it on the emulated speaker, with a generated demo firmware image
# as its firmware resource. On a desktop the windows open and you click through the update
# yourself; without a display the program runs under its own X server, walks the whole flow by
# itself and saves a screenshot of every screen under build/dev/demo-screens/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if [[ ! -d ui/node_modules ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target k7r-updater k7r_emulated_speaker

source app/program_facts.env
program=$PWD/build/dev/bin/k7r-updater
emulator=$PWD/build/dev/emulator/libk7r-emulated-speaker.so
firmware=$PWD/build/dev/bin/$K7R_FIRMWARE_RESOURCE

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting $K7R_PRODUCT_NAME on an emulated speaker (one speaker in firmware mode)."
  echo "Its diagnostic lines follow; close the window or click CLOSE to end."
  LD_PRELOAD=$emulator K7R_EMU_DELAY_MS=2 exec "$program"
fi

shots=$PWD/build/dev/demo-screens
rm -rf "$shots"
echo "No display: walking the guided update in the real program under Xvfb."
node scripts/demo-walkthrough.mjs "$program" "$emulator" "$firmware" "$shots"
echo "Screenshots of every screen: $shots"
