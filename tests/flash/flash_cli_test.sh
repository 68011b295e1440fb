#!/usr/bin/env bash
# k7r-flash end to end on the emulated speaker: exit statuses, output, the image received.
# Usage: flash_cli_test.sh K7R_FLASH EMULATED_SPEAKER_LIB
set -uo pipefail
flash=$(realpath "$1")
lib=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0

# Runs before k7r-flash when set (a privilege drop, a memory limit).
prefix=()
# The options of a sanitized k7r-flash, which refuses a library preloaded before its runtime.
asan_options="${ASAN_OPTIONS:-}:verify_asan_link_order=0"

# k7r-flash on the emulated speaker: on_speaker [VAR=VALUE...] -- ARG...
# SIGPIPE has its default action, as in a user's shell, whatever this script inherited.
on_speaker() {
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  timeout 60 "${prefix[@]}" env --default-signal=PIPE -u K7R_EMU_CONFIG LD_PRELOAD="$lib" \
    K7R_EMU_LOG=1 K7R_EMU_TIMEOUT_SCALE=0.002 ASAN_OPTIONS="$asan_options" "${envs[@]}" \
    "$flash" "$@"
}

run() {
  on_speaker "$@" >"$work/out" 2>"$work/err"
  status=$?
}

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; passes=$((passes + 1)); else echo "FAILED: $name"; failures=$((failures + 1));
    sed 's/^/  stdout: /' "$work/out" | tail -5; sed 's/^/  stderr: /' "$work/err" | tail -5; fi
}
no_hid_access() { ! grep -q 'k7r-emulated-speaker' "$work/err"; }
# Standard error without the sanitizer runtime's own lines.
our_stderr() { grep -v '^==[0-9]*==' "$work/err"; }

head -c 1000 /dev/urandom >image.bin
head -c 48 /dev/urandom >one-packet.bin
head -c 11248 /dev/urandom >long.bin  # 201 data packets
cp image.bin ./-x
: >empty.bin
mkfifo fifo
head -c 100 /dev/urandom >locked.bin
chmod 000 locked.bin
truncate -s 4294967296 too-large.bin  # sparse: one byte over the loader's 32-bit length
truncate -s 4294967295 largest.bin    # sparse: the longest image the loader takes

run -- --help
check "--help exits 0 and explains" test $status -eq 0 -a -n "$(grep -l 'Exit status' "$work/out")"

# Images refused before the speaker is touched: the status and the one line on stderr.
refused() {  # refused NAME STATUS STDERR [VAR=VALUE...] -- ARG...
  local name=$1 want_status=$2 want_err=$3; shift 3
  run "$@"
  check "$name: exit $want_status" test "$status" -eq "$want_status"
  check "$name: one line on stderr" test "$(our_stderr)" = "$want_err"
  check "$name: no HID access" no_hid_access
}
refused "missing image" 2 "k7r-flash: cannot read missing.bin: No such file or directory" \
  -- missing.bin
refused "empty image" 2 "k7r-flash: empty.bin is empty, not a firmware image" -- empty.bin
refused "directory" 2 "k7r-flash: cannot read $work: not a regular file" -- "$work"
refused "FIFO with no writer (no wait)" 2 "k7r-flash: cannot read fifo: not a regular file" -- fifo
refused "image one byte too large for the loader" 1 \
  "IO error: Buffer size is too large, maximum supported size is 4095 MB" -- too-large.bin
refused "name with control characters" 2 \
  'k7r-flash: cannot read bad\n\x1b[31mname: No such file or directory' -- $'bad\n\e[31mname'

# An image checked against its digest before the speaker is opened.
digest=$(sha256sum image.bin | cut -c1-64)
head -c 999 image.bin >truncated.bin
cp image.bin flipped.bin
printf '\x%02x' $(( $(od -An -tu1 -j500 -N1 image.bin) ^ 1 )) |
  dd of=flipped.bin bs=1 seek=500 conv=notrunc status=none
for damaged in truncated.bin flipped.bin one-packet.bin; do
  refused "$damaged against image.bin's digest" 2 \
    "k7r-flash: $damaged is not the image to write: the image's SHA-256 digest is $(sha256sum "$damaged" | cut -c1-64), not $digest" \
    -- --sha256 "$digest" "$damaged"
done
for malformed in "" "${digest:1}" "${digest}0" "g${digest:1}" "$digest  image.bin"; do
  run -- --sha256 "$malformed" image.bin
  check "malformed digest \"$malformed\": exit 2 with the reason first" test "$status" -eq 2 -a \
    "$(our_stderr | head -1)" = "k7r-flash: --sha256 takes 64 hexadecimal digits and an IMAGE"
  check "malformed digest \"$malformed\": no HID access" no_hid_access
done

# The digest file beside the image: checked when there is one, before the speaker is looked
# for; --sha256 wins over it. Only its first line, and no more than a few KiB, is read.
other=$(sha256sum one-packet.bin | cut -c1-64)
cp image.bin beside.bin
beside() {  # beside NAME CONTENT (@dangling: a link that leads nowhere)
  rm -f beside.bin.sha256
  if [[ $2 == @dangling ]]; then ln -s nowhere beside.bin.sha256; else printf '%s' "$2" >beside.bin.sha256; fi
}
beside "another image's digest" "$other  beside.bin"
refused "beside.bin.sha256 names another image" 2 \
  "k7r-flash: beside.bin is not the image to write: the image's SHA-256 digest is $digest, not $other" \
  -- beside.bin
beside "empty" ""
refused "empty beside.bin.sha256" 2 \
  "k7r-flash: beside.bin is not the image to write: its digest file is empty" -- beside.bin
beside "dangling" @dangling
refused "beside.bin.sha256 a link that leads nowhere" 2 \
  "k7r-flash: beside.bin is not the image to write: its digest file cannot be read: No such file or directory" \
  -- beside.bin
beside "second line" $'\n'"$digest"
refused "beside.bin.sha256 with its digest on the second line" 2 \
  "k7r-flash: beside.bin is not the image to write: the SHA-256 digest is not 64 hexadecimal digits" \
  -- beside.bin

# Without read permission. Root reads any file through its capabilities: drop the two that
# bypass file modes, so the system refuses the open as it would for any user.
if [[ $(id -u) == 0 ]]; then prefix=(setpriv --bounding-set=-dac_override,-dac_read_search); fi
refused "image without read permission" 2 "k7r-flash: cannot read locked.bin: Permission denied" \
  -- locked.bin
prefix=()

# No memory for the image: a sanitized build is told to fail allocations over 64 MiB, any
# other build runs under an address-space limit of 1 GiB. The symbols are read whole first:
# `nm | grep -q` fails now and then under pipefail, when grep's early exit ends nm by SIGPIPE.
symbols=$(nm -D "$flash" 2>/dev/null)
if [[ $symbols == *__asan_init* ]]; then
  refused "no memory for the image" 2 "k7r-flash: cannot read largest.bin: Cannot allocate memory" \
    ASAN_OPTIONS="$asan_options:allocator_may_return_null=1:max_allocation_size_mb=64" \
    -- largest.bin
elif [[ $symbols == *__tsan_init* ]]; then
  # ThreadSanitizer cannot start under an address-space limit either.
  refused "no memory for the image" 2 "k7r-flash: cannot read largest.bin: Cannot allocate memory" \
    TSAN_OPTIONS="${TSAN_OPTIONS:-} allocator_may_return_null=1 max_allocation_size_mb=64" \
    -- largest.bin
else
  prefix=(bash -c 'ulimit -v 1048576 && exec "$@"' limited)
  refused "no memory for the image" 2 "k7r-flash: cannot read largest.bin: Cannot allocate memory" \
    -- largest.bin
  prefix=()
fi

# The arguments: the status and the first line on stderr; a status of 0 means the image
# named was received whole.
parsed() {  # parsed NAME STATUS STDERR_FIRST_LINE ARG...
  local name=$1 want_status=$2 want_err=$3; shift 3
  rm -f received.bin
  run K7R_EMU_IMAGE_OUT="$work/received.bin" -- "$@"
  check "$name: exit $want_status" test "$status" -eq "$want_status"
  check "$name: stderr" test "$(our_stderr | grep -v k7r-emulated-speaker | head -1)" = "$want_err"
  if [[ $want_status == 0 ]]; then check "$name: image received" cmp -s -- "${@: -1}" received.bin; fi
}
parsed "no argument" 2 "Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE"
parsed "unknown option" 2 "k7r-flash: unknown option -x" -x
parsed "-- alone" 2 "Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE"
parsed "two images" 2 "Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE" image.bin image.bin
parsed "-- ends the options: a file named -x" 0 "" -- -x
parsed "-- ends the options: --list is a file name" 2 \
  "k7r-flash: cannot read --list: No such file or directory" -- --list
parsed "--sha256 with the image's digest" 0 "" --sha256 "${digest^^}" image.bin
parsed "--sha256 then --" 0 "" --sha256 "$digest" -- -x
parsed "--sha256 with --list" 2 "k7r-flash: --sha256 goes with an IMAGE, not with --list" \
  --sha256 "$digest" --list
parsed "--sha256 twice" 2 "k7r-flash: --sha256 is given twice" \
  --sha256 "$digest" --sha256 "$digest" image.bin
parsed "--sha256 after the image" 2 "k7r-flash: --sha256 DIGEST goes before IMAGE" \
  image.bin --sha256 "$digest"
parsed "--sha256 after --" 2 "k7r-flash: --sha256 DIGEST goes before IMAGE" \
  -- --sha256 "$digest" image.bin
beside "another image's digest" "$other  beside.bin"
parsed "--sha256 wins over beside.bin.sha256" 0 "" --sha256 "$digest" beside.bin
# A digest file of 1 GiB (sparse) that begins with the right digest, with no memory for it.
echo "$digest  beside.bin" >beside.bin.sha256
truncate -s 1G beside.bin.sha256
limits=()
if [[ $symbols == *__asan_init* ]]; then
  limits=(ASAN_OPTIONS="$asan_options:allocator_may_return_null=1:max_allocation_size_mb=64")
elif [[ $symbols == *__tsan_init* ]]; then
  limits=(TSAN_OPTIONS="${TSAN_OPTIONS:-} allocator_may_return_null=1 max_allocation_size_mb=64")
else
  prefix=(bash -c 'ulimit -v 524288 && exec "$@"' limited)
fi
rm -f received.bin
run "${limits[@]}" K7R_EMU_IMAGE_OUT="$work/received.bin" -- beside.bin
prefix=()
check "a 1 GiB beside.bin.sha256 beginning with its digest: read no further" \
  test "$status" -eq 0 -a -f received.bin

run K7R_EMU_IMAGE_OUT="$work/received.bin" -- image.bin
check "update exits 0" test $status -eq 0
check "image received intact" cmp -s image.bin received.bin
check "stdout holds only progress and checksum lines" \
  test -z "$(grep -vE '^(Wrote [0-9]+/1000 bytes|Checksum: [0-9]+ AckChecksum: [0-9]+)$' "$work/out")"
check "last progress line" test "$(grep Wrote "$work/out" | tail -1)" = "Wrote 1000/1000 bytes"

run K7R_EMU_FAULT=timeout@0 -- image.bin
check "silent speaker exits 1" test $status -eq 1
check "silent speaker: error text on stderr" grep -qx \
  'K7R Protocol error: \[SYNC_PACKNO\] Failed to read ACK buffer, expected 8 bytes, got 0' "$work/err"

run K7R_EMU_DEVICES=keyboard -- image.bin
check "no speaker exits 1 with a HID error" test $status -eq 1 -a -n "$(grep -l '^HID error: ' "$work/err")"

# Standard output closed early (`k7r-flash IMAGE | head -1`): the update goes on to its end
# and the status is the update's.
piped() {  # piped NAME STATUS [VAR=VALUE...] -- ARG...
  local name=$1 want_status=$2; shift 2
  rm -f received.bin
  on_speaker K7R_EMU_DELAY_MS=2 K7R_EMU_IMAGE_OUT="$work/received.bin" "$@" 2>"$work/err" |
    head -1 >"$work/out"
  status=${PIPESTATUS[0]}
  check "$name | head -1: exit $want_status" test "$status" -eq "$want_status"
  check "$name | head -1: first line read" grep -qE '^(Wrote|Checksum)' "$work/out"
}
piped "update" 0 -- long.bin
check "update | head -1: whole image received" cmp -s long.bin received.bin
piped "update failing at packet 150" 1 K7R_EMU_FAULT=checksum@150 -- long.bin
check "update failing at packet 150 | head -1: the reason on stderr" \
  grep -q '^K7R Checksum error: \[CMD_UPDATE_APROM\] Checksum mismatch' "$work/err"

# A line reaches a pipe while the speaker stalls: the one packet's progress line is written
# before its answer, which never comes (the read waits the whole 5 s).
on_speaker K7R_EMU_TIMEOUT_SCALE=1 K7R_EMU_FAULT=timeout@1 -- one-packet.bin 2>"$work/err" |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/out"
lag_ms=$(awk 'NR == 1 { first = $1 } / Wrote 48\/48 bytes$/ { printf "%d", ($1 - first) * 1000 }' \
  "$work/out")
check "a progress line reaches a pipe while the speaker stalls (${lag_ms:-never} ms after the first)" \
  test "${lag_ms:-99999}" -lt 1000

run K7R_EMU_DEVICES='keyboard;speaker=@null' -- --list
check "--list exits 0" test $status -eq 0
check "--list prints identifiers and names" \
  test "$(cat "$work/out")" = "$(printf '1a2b:0001  USB Keyboard\n0416:3f00  Unknown')"

# A product string holding an escape sequence, a line feed and a C1 control (CSI) cannot
# recolour the terminal or forge a line.
run K7R_EMU_DEVICES='speaker=K7R\u{1b}[31mRED\u{a}0416:3f00  Forged\u{9b}2J;keyboard' -- --list
check "--list escapes control characters" test "$(cat "$work/out")" = \
  "$(printf '%s\n' '0416:3f00  K7R\x1b[31mRED\n0416:3f00  Forged\xc2\x9b2J' '1a2b:0001  USB Keyboard')"

run K7R_EMU_FAULT=enumerate -- --list
check "--list failure exits 1" test $status -eq 1

echo "$passes passed, $failures failed"
exit $((failures > 0))
