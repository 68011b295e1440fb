#!/usr/bin/env bash
# k7r-flash.exe under Wine: on the emulated speaker (its hidapi.dll placed beside the program)
# and on the real hidapi.dll with no device. What a Windows user's scripts see must be what the
# Linux build gives: the same bytes on standard output, the same texts on standard error, the
# same exit statuses, the image received byte for byte.
# Usage: flash_wine_test.sh WINE_RUN K7R_FLASH_EXE EMULATED_HIDAPI_DLL REAL_HIDAPI_DLL FAULT_TABLE
set -uo pipefail
wine_run=$(realpath "$1")
flash=$(realpath "$2")
emulated_dll=$(realpath "$3")
real_dll=$(realpath "$4")
table=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Non-ASCII names reach Wine from this script in UTF-8.
export LC_ALL=C.UTF-8
failures=0
passes=0

# Each program beside the hidapi.dll it is to load, as a user would place them.
mkdir emulated real
cp "$flash" "$emulated_dll" emulated/
cp "$flash" "$real_dll" real/

# run DIR [VAR=VALUE...] -- ARG...: k7r-flash.exe from DIR, in the work directory.
run() {
  local dir=$1 envs=()
  shift
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  env -u K7R_EMU_CONFIG -u K7R_EMU_DEVICES -u K7R_EMU_FAULT -u K7R_EMU_DELAY_MS \
    -u K7R_EMU_MAX_WAIT_MS -u K7R_EMU_REPORT -u K7R_EMU_IMAGE_OUT -u K7R_EMU_LOG \
    K7R_EMU_TIMEOUT_SCALE=0.002 "${envs[@]}" \
    timeout 120 "$wine_run" "$dir/k7r-flash.exe" "$@" >out 2>err
  status=$?
}

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; passes=$((passes + 1)); else echo "FAILED: $name"; failures=$((failures + 1));
    echo "  status: $status"; od -c out | head -4 | sed 's/^/  stdout: /'; head -c 400 err | sed 's/^/  stderr: /'; fi
}
same_bytes() { cmp -s -- "$1" "$2"; }

# The worked example, 100 bytes, holding the bytes a text-mode read would spoil: 0x1A (the end
# of a text file), "\r\n" (read as "\n") and 0x00. Its expected output follows from the packet
# layout: SYNC_PACKNO sums to 168; CMD_UPDATE_APROM to 0xA0 + 3 + the length 100 + image bytes
# 0..47; the last data packet to 5 + image bytes 48..99.
for i in $(seq 0 99); do printf "\\$(printf %03o $(((i * 37 + 11) % 256)))"; done >worked.bin
printf '\x1a\r\n\x00' | dd of=worked.bin bs=1 seek=20 conv=notrunc status=none
printf '\r\n\x1a\x00' | dd of=worked.bin bs=1 seek=70 conv=notrunc status=none
sum() { od -An -tu1 -v -j "$1" -N "$2" worked.bin | tr -s ' \n' '\n' | awk '{ s += $1 } END { print s }'; }
first=$((0xA0 + 3 + 100 + $(sum 0 48)))
last=$((5 + $(sum 48 52)))
printf 'Checksum: 168 AckChecksum: 168\nWrote 48/100 bytes\nChecksum: %d AckChecksum: %d\nWrote 100/100 bytes\nChecksum: %d AckChecksum: %d\n' \
  "$first" "$first" "$last" "$last" >worked.expected

run emulated K7R_EMU_IMAGE_OUT=received.bin -- worked.bin
check "worked example: exit 0" test "$status" -eq 0
check "worked example: standard output is the Linux build's bytes" same_bytes out worked.expected
check "worked example: 0x1A, CR LF and 0x00 arrive intact" same_bytes worked.bin received.bin
check "worked example: nothing on standard error" test ! -s err

head -c 262144 /dev/urandom >large.bin
rm -f received.bin
run emulated K7R_EMU_IMAGE_OUT=received.bin -- large.bin
check "256 KiB image: exit 0" test "$status" -eq 0
check "256 KiB image: received byte for byte" same_bytes large.bin received.bin
# 1 + (262144 - 48) / 56 = 4682 data packets, each a progress and a checksum line, and the
# SYNC_PACKNO checksum line first.
check "256 KiB image: every line ends in a bare line feed" \
  test "$(grep -c $'\r' out)" -eq 0 -a "$(wc -l <out)" -eq $((1 + 2 * 4682))
check "256 KiB image: last progress line" test "$(grep Wrote out | tail -1)" = "Wrote 262144/262144 bytes"

# A name outside every ANSI code page: the command line is read as UTF-16.
name='прошивка-ü-火-🔊.bin'
cp worked.bin "$name"
rm -f received.bin
run emulated K7R_EMU_IMAGE_OUT=received.bin -- "$name"
check "non-ASCII file name: exit 0" test "$status" -eq 0
check "non-ASCII file name: image received" same_bytes worked.bin received.bin
run emulated -- 'нет-файла-🔊.bin'
check "missing non-ASCII file name: exit 2 and the name in UTF-8" test "$status" -eq 2 -a \
  "$(cat err)" = "k7r-flash: cannot read нет-файла-🔊.bin: No such file or directory"

# Refused before the speaker is touched: exit 2, the Linux build's one line. `--` ends the
# options, and the usage text goes to standard error.
: >empty.bin
mkdir folder
refused() {  # refused NAME STDERR ARG...
  local name=$1 want=$2; shift 2
  run emulated K7R_EMU_LOG=1 -- "$@"
  check "$name: exit 2, stderr" test "$status" -eq 2 -a "$(head -1 err)" = "$want"
  check "$name: no HID access" test -z "$(grep k7r-emulated-speaker err)"
}
refused "missing image" "k7r-flash: cannot read missing.bin: No such file or directory" missing.bin
refused "empty image" "k7r-flash: empty.bin is empty, not a firmware image" empty.bin
refused "directory" "k7r-flash: cannot read folder: not a regular file" folder
refused "no argument" "Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE"
refused "unknown option" "k7r-flash: unknown option -x" -x
refused "-- then --list names a file" "k7r-flash: cannot read --list: No such file or directory" \
  -- --list
check "usage text: line feeds only" test "$(grep -c $'\r' err)" -eq 0
# The digest through the system's own SHA-256: a mismatch refuses, the right one writes.
large_digest=$(sha256sum large.bin | cut -c1-64)
refused "image against another image's digest" \
  "k7r-flash: worked.bin is not the image to write: the image's SHA-256 digest is $(sha256sum worked.bin | cut -c1-64), not $large_digest" \
  --sha256 "$large_digest" worked.bin
rm -f received.bin
run emulated K7R_EMU_IMAGE_OUT=received.bin -- --sha256 "$large_digest" large.bin
check "256 KiB image with its digest: exit 0, received" test "$status" -eq 0 -a \
  "$(same_bytes large.bin received.bin && echo same)" = same

run emulated K7R_EMU_DEVICES=keyboard -- worked.bin
check "no speaker: exit 1, a HID error" test "$status" -eq 1 -a -n "$(grep -l '^HID error: ' err)"

# Product strings are UTF-16 on Windows: a character outside the BMP arrives as a surrogate
# pair and prints as its UTF-8; a lone surrogate, or a pair in the wrong order, is not text,
# and the device is "Unknown", as on Linux.
run emulated 'K7R_EMU_DEVICES=speaker=K7R \u{1F50A} ISP;keyboard=\u{D800}x;mouse=\u{DE00}\u{D83D}' \
  -- --list
printf '0416:3f00  K7R \xf0\x9f\x94\x8a ISP\n1a2b:0001  Unknown\n1a2b:0002  Unknown\n' >list.expected
check "--list: product strings as the Linux build prints them" same_bytes out list.expected
check "--list: exit 0" test "$status" -eq 0
run emulated K7R_EMU_FAULT=enumerate -- --list
check "--list failure: exit 1" test "$status" -eq 1

# The fault table, each row one update of a 100-byte image: exit status and the exact
# standard error, the speaker closed once, the protocol kept.
head -c 100 /dev/urandom >hundred.bin
while IFS='|' read -r fault want_status pattern _; do
  [[ $fault == '#'* || -z $fault ]] && continue
  fault_arg=$fault
  [[ $fault == none ]] && fault_arg=""
  rm -f report
  run emulated K7R_EMU_FAULT="$fault_arg" K7R_EMU_REPORT=report -- hundred.bin
  if [[ -n $pattern ]]; then
    check "fault $fault: exit $want_status, standard error" test "$status" -eq "$want_status" -a \
      "$(wc -l <err)" -eq 1 -a -n "$(grep -Exl -- "$pattern" err)"
  else
    check "fault $fault: exit $want_status, nothing on standard error" \
      test "$status" -eq "$want_status" -a ! -s err
  fi
  check "fault $fault: the speaker closed once, no violation" \
    test -n "$(grep -xl 'violated=0' report)" -a -n "$(grep -xl 'closes=1' report)"
done <"$table"

# One speaker, two flashers started from different environments (another TEMP and profile, as
# another user's or a service's would be): while the first writes, the second is refused before
# it opens the speaker. The speaker's path names the stand-in node, the same in both processes.
mkdir nodes
head -c 65536 /dev/urandom >long.bin  # about 1200 exchanges at 2 ms: still running when the second starts
env -u K7R_EMU_CONFIG -u K7R_EMU_DEVICES -u K7R_EMU_FAULT -u K7R_EMU_REPORT -u K7R_EMU_LOG \
  K7R_EMU_NODES=nodes K7R_EMU_DELAY_MS=2 K7R_EMU_IMAGE_OUT=first.bin \
  timeout 120 "$wine_run" emulated/k7r-flash.exe long.bin >first.out 2>first.err &
first=$!
for _ in $(seq 600); do grep -qs '^Wrote' first.out && break; sleep 0.05; done
run emulated K7R_EMU_NODES=nodes TEMP='C:\\other-temp' TMP='C:\\other-temp' \
  USERPROFILE='C:\\users\\other' K7R_EMU_REPORT=second.report -- long.bin
check "a second flasher from another environment: refused as busy, exit 1, nothing opened" \
  test "$status" -eq 1 -a "$(cat err)" = "IO error: the speaker is being updated by another program" \
  -a ! -e second.report
wait "$first"
first_status=$?
check "the first flasher wrote the whole image" test "$first_status" -eq 0 -a -f first.bin
[[ -f first.bin ]] && check "the image received byte for byte" same_bytes long.bin first.bin

# The real hidapi.dll, built from Debian's source: Wine has no HID device. hidapi 0.13 looks up
# its system functions in hid_init, among them cfgmgr32's CM_Get_Device_Interface_PropertyW
# (Windows 8 and later), which Wine 8.0 does not have: there hid_init fails, and so do the
# listing and the update, each with the HID error and exit 1.
wine_cfgmgr32=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cfgmgr32.dll  # Debian's wine64
[[ -f $wine_cfgmgr32 ]] || { echo "FAILED: no $wine_cfgmgr32"; exit 1; }
if x86_64-w64-mingw32-objdump -p "$wine_cfgmgr32" | grep -qw CM_Get_Device_Interface_PropertyW; then
  run real -- --list
  check "real hidapi.dll: --list is empty, exit 0" test "$status" -eq 0 -a ! -s out -a ! -s err
else
  run real -- --list
  check "real hidapi.dll on Wine 8: --list fails in hid_init with the HID error, exit 1" \
    test "$status" -eq 1 -a ! -s out -a \
    "$(cat err)" = "HID error: resolve DLL functions: (0x0000007F) Procedure not found."
fi
run real -- worked.bin
check "real hidapi.dll: an update fails with the HID error, exit 1" \
  test "$status" -eq 1 -a ! -s out -a "$(wc -l <err)" -eq 1 -a -n "$(grep -l '^HID error: ' err)"

echo "$passes passed, $failures failed"
exit $((failures > 0))
