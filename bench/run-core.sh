#!/usr/bin/env bash
# Prints the protocol core's figures: host work per packet, host cost per acknowledged
# exchange against the zero-delay emulated speaker, a 4 MiB image's wall time, and a 256 KiB
# update at 2 ms per exchange against the protocol's bound, with the delay the emulated speaker
# achieved.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target packet_builder_bench update_bench k7r_emulated_speaker >/dev/null
emu=$PWD/build/release/emulator/libk7r-emulated-speaker.so
# The emulated speaker with none of the caller's settings, only the ones given here.
source scripts/desktop/emulated_speaker.sh
emulated() { env "${EMULATED_SPEAKER_CLEARED[@]}" LD_PRELOAD="$emu" "$@"; }

echo "== building and summing packets (no I/O)"
build/release/bench/packet_builder_bench --benchmark_min_time=0.5 2>/dev/null | grep BM_

echo "== whole updates against the emulated speaker, no delay (stdout to /dev/null)"
for i in 1 2 3; do emulated build/release/bench/update_bench 4194304 2>&1 >/dev/null; done

echo "== 256 KiB at 2 ms per exchange"
len=262144
exchanges=$((1 + 1 + (len - 48 + 55) / 56))
echo "protocol bound: $exchanges exchanges x 2 ms = $((exchanges * 2)) ms"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for i in 1 2 3; do
  emulated K7R_EMU_DELAY_MS=2 K7R_EMU_REPORT="$report" build/release/bench/update_bench $len 2>&1 >/dev/null
  echo "  emulated speaker: $(grep -E '^(delayed_answers|mean_delay_ms)=' "$report" | tr '\n' ' ')(configured 2 ms); load $(cut -d' ' -f1 /proc/loadavg)"
done
