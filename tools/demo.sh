#!/usr/bin/env bash
# Builds the updater and runs it against the emulated speaker (no hardware needed).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target k7r-flash k7r_emulated_speaker

image=build/dev/demo-firmware.bin
head -c 262144 /dev/urandom >"$image"
echo "Writing a generated 256 KiB image into the emulated speaker..."
LD_PRELOAD="$PWD/build/dev/emulator/libk7r-emulated-speaker.so" K7R_EMU_DELAY_MS=2 \
  build/dev/bin/k7r-flash "$image"
