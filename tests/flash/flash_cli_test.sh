#!/usr/bin/env bash
# k7r-flash end to end on the emulated speaker: exit statuses, output, the image received.
# Usage: flash_cli_test.sh K7R_FLASH EMULATED_SPEAKER_LIB
set -uo pipefail
flash=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# Runs k7r-flash on the emulated speaker with the given K7R_EMU_ settings (before --).
run() {
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  env -u K7R_EMU_CONFIG "${envs[@]}" LD_PRELOAD="$lib" K7R_EMU_LOG=1 K7R_EMU_TIMEOUT_SCALE=0.002 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$flash" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; passes=$((passes + 1)); else echo "FAILED: $name"; failures=$((failures + 1));
    sed 's/^/  stdout: /' "$work/out" | tail -5; sed 's/^/  stderr: /' "$work/err" | tail -5; fi
}
no_hid_access() { ! grep -q 'k7r-emulated-speaker' "$work/err"; }

head -c 1000 /dev/urandom >"$work/image.bin"
: >"$work/empty.bin"

run -- --help
check "--help exits 0 and explains" test $status -eq 0 -a -n "$(grep -l 'Exit status' "$work/out")"

run -- 
check "no argument exits 2" test $status -eq 2

run -- "$work/missing.bin"
check "missing image exits 2 without HID access" test $status -eq 2 -a "$(wc -l <"$work/err")" -eq 1
check "missing image: no HID access" no_hid_access

run -- "$work/empty.bin"
check "empty image exits 2 without HID access" test $status -eq 2
check "empty image: no HID access" no_hid_access

run K7R_EMU_IMAGE_OUT="$work/received.bin" -- "$work/image.bin"
check "update exits 0" test $status -eq 0
check "image received intact" cmp -s "$work/image.bin" "$work/received.bin"
check "stdout holds only progress and checksum lines" \
  test -z "$(grep -vE '^(Wrote [0-9]+/1000 bytes|Checksum: [0-9]+ AckChecksum: [0-9]+)$' "$work/out")"
check "last progress line" test "$(grep Wrote "$work/out" | tail -1)" = "Wrote 1000/1000 bytes"

run K7R_EMU_FAULT=timeout@0 -- "$work/image.bin"
check "silent speaker exits 1" test $status -eq 1
check "silent speaker: error text on stderr" grep -qx \
  'K7R Protocol error: \[SYNC_PACKNO\] Failed to read ACK buffer, expected 8 bytes, got 0' "$work/err"

run K7R_EMU_DEVICES=keyboard -- "$work/image.bin"
check "no speaker exits 1 with a HID error" test $status -eq 1 -a -n "$(grep -l '^HID error: ' "$work/err")"

run K7R_EMU_DEVICES='keyboard;speaker=@null' -- --list
check "--list exits 0" test $status -eq 0
check "--list prints identifiers and names" \
  test "$(cat "$work/out")" = "$(printf '1a2b:0001  USB Keyboard\n0416:3f00  Unknown')"

run K7R_EMU_FAULT=enumerate -- --list
check "--list failure exits 1" test $status -eq 1

echo "$passes passed, $failures failed"
exit $((failures > 0))
