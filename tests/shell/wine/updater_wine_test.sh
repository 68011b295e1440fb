#!/usr/bin/env bash
# k7r-updater.exe under Wine, one scenario per behaviour. Wine has no web view runtime, so
# with the SDK's own loader the program must stop at once with its fatal message; a loader or
# hidapi.dll planted in the working directory or on the PATH must never be the one it loads,
# nor the one k7r-flash.exe loads.
# Usage: updater_wine_test.sh WINE_RUN UPDATER_EXE LOADER_DLL HIDAPI_DLL FLASH_EXE EMULATED_DLL
set -uo pipefail
wine_run=$(realpath "$1")
updater=$(realpath "$2")
loader=$(realpath "$3")
hidapi=$(realpath "$4")
flash=$(realpath "$5")
emulated=$(realpath "$6")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

# An installation: the program, the loader and hidapi.dll in one folder; a second without
# the loader.
mkdir installed no-loader planted cwd
cp "$updater" "$loader" "$hidapi" installed/
cp "$updater" "$hidapi" no-loader/
# Not a DLL at all: a program that loaded it would report a bad image, not a missing file.
printf 'planted' >planted/WebView2Loader.dll
printf 'planted' >planted/hidapi.dll
cp planted/WebView2Loader.dll planted/hidapi.dll cwd/

# run DIR [VAR=VALUE...]: the program from DIR, started in cwd/.
run() {
  local dir=$1
  shift
  (cd cwd && env "$@" timeout 60 "$wine_run" "$work/$dir/k7r-updater.exe" >../out 2>../err)
  status=$?
}

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name (status $status)"
    sed 's/^/  out: /' out
    sed 's/^/  err: /' err
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$2" "$1"; }
status_is() { [[ $status -eq $1 ]]; }

# No runtime: the fatal message with the system's code, a failure status, nothing on stdout.
run installed
check "no runtime: fatal message" has err \
  "error while building the application: the WebView2 runtime is not installed: 0x80070002"
check "no runtime: status 1" status_is 1
check "no runtime: nothing on standard output" test ! -s out

# Planted loaders and hidapi.dll copies in the working directory and on the PATH, the program's
# own beside it: never taken (a planted loader taken would fail with a bad image).
run installed "PATH=$work/planted:$PATH"
check "planted loader and hidapi.dll: the installed ones answer" has err \
  "error while building the application: the WebView2 runtime is not installed: 0x80070002"
check "planted loader and hidapi.dll: status 1" status_is 1

# No loader beside the program: the planted ones still are not taken (a missing file, not a
# bad image).
run no-loader "PATH=$work/planted:$PATH"
check "no loader beside the program: fatal message, planted copies ignored" has err \
  "the web view's loader (WebView2Loader.dll beside the program) cannot be loaded: 0x8007007E"
check "no loader beside the program: status 1" status_is 1

# k7r-flash.exe without its own hidapi.dll: the emulated speaker's, planted in the working
# directory and on the PATH, is never loaded (it would list the speaker); the library is missing.
mkdir flash-alone planted-speaker
cp "$flash" flash-alone/
cp "$emulated" planted-speaker/hidapi.dll
cp "$emulated" cwd/hidapi.dll
(cd cwd && K7R_EMU_DEVICES=speaker PATH="$work/planted-speaker:$PATH" \
   timeout 60 "$wine_run" "$work/flash-alone/k7r-flash.exe" --list >../out 2>../err)
status=$?
check "k7r-flash without hidapi.dll: the library is missing" has err \
  "HID error: the HID library hidapi.dll is missing from the program's folder"
check "k7r-flash without hidapi.dll: the planted one lists nothing" test ! -s out
check "k7r-flash without hidapi.dll: status 1" status_is 1

exit $((failures > 0))
