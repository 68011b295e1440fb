#!/usr/bin/env bash
# The installer under Wine: one scenario per run, in a Wine prefix of its own made from the
# build's prefix, as a user's machine would see it: msiexec installs quietly, upgrades,
# refuses and uninstalls.
#
# Usage: msi_wine_test.sh SCENARIO WORK_DIR TEMPLATE_PREFIX MSI_DIR EMULATED_HIDAPI_DLL
#                         STANDIN_LOADER_DLL
#   SCENARIO  install    runtime missing refused; quiet install: files, shortcut, the entry
#                        under installed programs; the installed program without a runtime;
#                        the installed k7r-flash.exe writes the installed image into the
#                        emulated speaker; the same MSI run again; uninstall leaves nothing
#                        of ours
#             program    the installed program on the stand-in web view loader (Xvfb) reaches
#                        the main window and writes nothing into its folder; with a seventh
#                        argument `release` (an MSI of release-built programs), the installed
#                        k7r-flash.exe refuses the installed image once its digest file is gone
#             upgrade    1.0.0 then 1.0.1 (one entry), 1.0.0 again refused, uninstall
#             occupied   an install folder that already holds files: ours replace the stale
#                        ones, the user's are kept (and stay after uninstalling)
#   MSI_DIR holds k7r-updater-1.0.0-x64.msi, k7r-updater-1.0.1-x64.msi (release builds, with a
#   test image) and the folder they were made from, stage/.
set -uo pipefail
scenario=$1
work=$2
template=$(realpath -e "$3")
msi_dir=$(realpath -e "$4")
emulated_dll=$(realpath -e "$5")
standin_dll=$(realpath -e "$6")
programs=${7:-development}
failures=0
passes=0
# The emulated speaker's settings of the developer's shell stay out.
unset "${!K7R_EMU_@}"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# The prefix: system32 (630 MB of Wine's own DLLs, never written) linked, the rest copied.
prefix=$work/prefix
mkdir "$prefix"
(cd "$template" && find . -mindepth 1 -maxdepth 1 ! -name drive_c ! -name wineserver \
   -exec cp -a {} "$prefix/" \;)
mkdir -p "$prefix/drive_c"
(cd "$template/drive_c" && find . -mindepth 1 -maxdepth 1 ! -name windows \
   -exec cp -a {} "$prefix/drive_c/" \;)
mkdir -p "$prefix/drive_c/windows"
(cd "$template/drive_c/windows" && find . -mindepth 1 -maxdepth 1 ! -name system32 \
   -exec cp -a {} "$prefix/drive_c/windows/" \;)
cp -al "$template/drive_c/windows/system32" "$prefix/drive_c/windows/system32"

export WINEPREFIX=$prefix WINEDEBUG=-all
# winemenubuilder would write the shortcut into the desktop's menu of the user running the
# tests; mscoree and mshtml would ask to install Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
wine=/usr/lib/wine/wine64
display_pid=
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  [[ -n $display_pid ]] && kill "$display_pid" 2>/dev/null
}
trap cleanup EXIT

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; passes=$((passes + 1))
  else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
# msiexec ACTION MSI: a quiet run, its exit status in $status and its full log in $log (one
# file per run, kept for a look after a failure).
runs=0
msiexec() {
  runs=$((runs + 1))
  log=msiexec-$runs.log
  timeout 120 "$wine" msiexec "$1" "$2" /qn /l*v "$log" >/dev/null 2>&1
  status=$?
}
# Wine's msiexec writes a refusing launch condition's message neither to the log nor, without
# a user interface, anywhere else: the MSI's table says what Windows shows.
refusal() {  # refusal MSI TEXT: a launch condition of MSI refuses with TEXT
  local table
  table=$(msiinfo export "$1" LaunchCondition) && grep -qF -- "$2" <<<"$table"
}

program_files="$prefix/drive_c/Program Files"
install_dir="$program_files/K7R Updater"
image_path='resources/firmware/K7R_MCU+DSP_V1_7_RC4.bin'
# Every file of ours, as staged (the image comes from the MSI: the stage has none).
mapfile -t our_files < <(cd "$msi_dir/stage" && find . -type f ! -name k7r-updater.ico | sed 's|^\./||' | LC_ALL=C sort)
our_files+=("$image_path" "$image_path.sha256")

# The entries under installed programs (64-bit view) named K7R Updater, one line each:
# "name|publisher|version".
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# reg query KEY: every value below KEY as "key|name|publisher|version|icon" per key that has a
# DisplayName or a ProductName starting with K7R Updater.
registry_entries() {
  timeout 60 "$wine" reg query "$1" /s 2>/dev/null | tr -d '\r' | awk '
    function flush() { if (name ~ /^K7R Updater/) print key "|" name "|" pub "|" ver "|" icon }
    /^HKEY_/ { flush(); key = $0; name = pub = ver = icon = ""; next }
    { v = $0; sub(/^ +[^ ]+ +REG_[A-Z_]+ +/, "", v) }
    $1 == "DisplayName" || $1 == "ProductName" { name = v }
    $1 == "Publisher" { pub = v } $1 == "DisplayVersion" { ver = v } $1 == "ProductIcon" { icon = v }
    END { flush() }'
}
entries() { registry_entries "$uninstall_key" | cut -d'|' -f2-4; }
# The product's icon as Windows Installer registered it for the list of programs, as a path
# in the prefix.
product_icon() {
  registry_entries 'HKLM\Software\Classes\Installer\Products' | cut -d'|' -f5 |
    sed 's|^C:|drive_c|; s|\\|/|g' | sed "s|^|$prefix/|"
}
entry_count() { entries | grep -c .; }

# Start-menu shortcuts named K7R Updater: per machine on Windows; Wine puts them in the user's.
shortcuts() {
  find "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu" \
    "$prefix/drive_c/users"/*/AppData/Roaming/Microsoft/Windows/Start\ Menu \
    -iname 'K7R Updater*.lnk' 2>/dev/null
}

all_installed() {  # every file of ours in the install folder, as staged; the image and its digest
  local f
  for f in "${our_files[@]}"; do
    [[ $f == "$image_path" || $f == "$image_path.sha256" ]] && continue
    cmp -s "$msi_dir/stage/$f" "$install_dir/$f" || { echo "  differs or missing: $f"; return 1; }
  done
  cmp -s "$msi_dir/test-image.bin" "$install_dir/$image_path" || { echo "  image"; return 1; }
  test "$(cat "$install_dir/$image_path.sha256")" = \
    "$(sha256sum <"$msi_dir/test-image.bin" | cut -c1-64)  ${image_path##*/}" ||
    { echo "  the image's digest"; return 1; }
}
none_installed() {  # no file of ours left
  local f
  for f in "${our_files[@]}"; do
    [[ -e $install_dir/$f ]] && { echo "  left behind: $f"; return 1; }
  done
  return 0
}

# The WebView2 runtime announces itself per machine with its version as the value pv.
webview2_key='HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_present() {
  timeout 60 "$wine" reg add "$webview2_key" /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1
}

v100=$msi_dir/k7r-updater-1.0.0-x64.msi
v101=$msi_dir/k7r-updater-1.0.1-x64.msi

case $scenario in
install)
  msiexec /i "$v100"
  check "no WebView2 runtime: refused (1603)" test "$status" -eq $((1603 % 256))
  check "no WebView2 runtime: nothing installed" test ! -e "$install_dir" -a "$(entry_count)" -eq 0
  check "no WebView2 runtime: the message says what to install" refusal "$v100" \
    "K7R Updater needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the Evergreen WebView2 Runtime from Microsoft's WebView2 download page"

  runtime_present
  msiexec /i "$v100"
  check "quiet install: exit 0" test "$status" -eq 0
  check "quiet install: every file of ours in Program Files" all_installed
  check "quiet install: one entry with name, maker and version" \
    test "$(entries)" = "K7R Updater|VELM Audio|1.0.0"
  check "quiet install: the entry's icon is the program's" \
    cmp -s "$(product_icon)" "$msi_dir/stage/k7r-updater.ico"
  check "quiet install: one Start-menu shortcut" test "$(shortcuts | grep -c .)" -eq 1
  check "quiet install: the shortcut starts the installed program" \
    grep -aqF 'C:\Program Files\K7R Updater\k7r-updater.exe' "$(shortcuts | head -1)"

  # The installed program, started as the shortcut starts it. Wine has no web view runtime
  # (the value the installer looked for is all there is of it): the signed loader from the
  # install finds none, and the program stops with its fatal message.
  (cd "$install_dir" && timeout 60 "$wine" 'C:\Program Files\K7R Updater\k7r-updater.exe' \
    >"$work/updater.out" 2>"$work/updater.err")
  status=$?
  check "installed program, no runtime: the fatal message (then the system's text), status 1" \
    test "$status" -eq 1 -a -n "$(grep -F 'error while building the application: the WebView2 runtime is not installed: 0x80070002' updater.err)"

  # The installed k7r-flash.exe writes the installed image, checked against the installed
  # digest as the program checks it; the emulated speaker's hidapi.dll takes the place of the
  # installed one for this.
  cp "$emulated_dll" "$install_dir/hidapi.dll"
  K7R_EMU_TIMEOUT_SCALE=0.002 K7R_EMU_IMAGE_OUT=received.bin timeout 120 \
    "$wine" "C:\\Program Files\\K7R Updater\\k7r-flash.exe" \
    --sha256 "$(cut -c1-64 "$install_dir/$image_path.sha256")" \
    "C:\\Program Files\\K7R Updater\\resources\\firmware\\K7R_MCU+DSP_V1_7_RC4.bin" >flash.out 2>flash.err
  status=$?
  check "installed k7r-flash.exe --sha256: exit 0, the installed image received byte for byte" \
    test "$status" -eq 0 -a "$(cmp -s received.bin "$msi_dir/test-image.bin" && echo same)" = same
  check "installed k7r-flash.exe: last progress line" \
    test "$(grep Wrote flash.out | tail -1)" = "Wrote 4096/4096 bytes"
  cp "$msi_dir/stage/hidapi.dll" "$install_dir/hidapi.dll"

  msiexec /i "$v100"
  check "the same MSI again: exit 0, one entry" \
    test "$status" -eq 0 -a "$(entry_count)" -eq 1
  check "the same MSI again: files intact" all_installed

  msiexec /x "$v100"
  check "uninstall: exit 0" test "$status" -eq 0
  check "uninstall: no file and no folder of ours" test ! -e "$install_dir"
  check "uninstall: no shortcut" test -z "$(shortcuts)"
  check "uninstall: no entry" test "$(entry_count)" -eq 0
  check "uninstall: no product registered, no icon kept for it" test -z "$(product_icon)" -a \
    -z "$(find "$prefix/drive_c/windows/Installer" -name k7r_updater.ico)"
  ;;
program)
  # Top-level windows need an X display; Wine's server of this prefix binds to the display
  # of the first program it runs, so the display comes first.
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  display_pid=$!
  read -r -t 10 display <&3 || { echo "FAILED: Xvfb did not start"; exit 1; }
  export DISPLAY=:$display
  runtime_present
  msiexec /i "$v100"
  check "install: exit 0" test "$status" -eq 0
  # The stand-in loader takes the place of the installed one and plays the pages: the main
  # page hands over from the splash window, then the window closes.
  cp "$standin_dll" "$install_dir/WebView2Loader.dll"
  before=$(cd "$install_dir" && find . | LC_ALL=C sort)
  printf '%s\n' 'index.html message {"id":1,"request":{"kind":"invoke","name":"close_splashscreen","args":{}}}' \
    'index.html wait 200' 'index.html close' >script.txt
  (cd "$install_dir" && K7R_WV2_SCRIPT="$work/script.txt" K7R_WV2_LOG="$work/standin.log" \
    timeout 60 "$wine" 'C:\Program Files\K7R Updater\k7r-updater.exe' \
    >"$work/updater.out" 2>"$work/updater.err")
  status=$?
  sed -i 's/\r$//' updater.out standin.log 2>/dev/null
  check "installed program: exit 0 after the main window closed" test "$status" -eq 0
  check "installed program: the main window shown at the hand-over" test -n "$(
    grep -x 'Closing splashscreen and showing main window' updater.out)" -a -n "$(
    grep -x 'visible index.html 1' standin.log)"
  # Program Files is read-only to the user: the web view's data must go elsewhere (the
  # runtime would put it beside the program), and the program itself writes nothing there.
  user_data=$(sed -n 's/^user data //p' standin.log)
  check "installed program: the web view's data outside its folder ($user_data)" \
    test -n "$user_data" -a "${user_data#C:\\Program Files}" = "$user_data"
  check "installed program: nothing written into its folder" \
    test "$(cd "$install_dir" && find . | LC_ALL=C sort)" = "$before"
  cp "$msi_dir/stage/WebView2Loader.dll" "$install_dir/WebView2Loader.dll"
  if [[ $programs == release ]]; then
    # A release writes no image without its digest: the installed image, its digest file
    # removed, is refused before the speaker is looked for.
    cp "$emulated_dll" "$install_dir/hidapi.dll"
    rm "$install_dir/$image_path.sha256"
    K7R_EMU_TIMEOUT_SCALE=0.002 K7R_EMU_IMAGE_OUT=received.bin timeout 120 \
      "$wine" "C:\\Program Files\\K7R Updater\\k7r-flash.exe" \
      "C:\\Program Files\\K7R Updater\\resources\\firmware\\K7R_MCU+DSP_V1_7_RC4.bin" >flash.out 2>flash.err
    status=$?
    sed -i 's/\r$//' flash.err
    check "installed release k7r-flash.exe, digest file removed: status 2, nothing received" \
      test "$status" -eq 2 -a ! -e received.bin -a -n "$(grep -F 'its digest file is missing' flash.err)"
    cp "$msi_dir/stage/hidapi.dll" "$install_dir/hidapi.dll"
  fi
  msiexec /x "$v100"
  check "uninstall: exit 0, no folder, no entry" \
    test "$status" -eq 0 -a ! -e "$install_dir" -a "$(entry_count)" -eq 0
  ;;
upgrade)
  runtime_present
  msiexec /i "$v100"
  check "1.0.0: exit 0" test "$status" -eq 0
  msiexec /i "$v101"
  check "1.0.1 over 1.0.0: exit 0" test "$status" -eq 0
  check "1.0.1 over 1.0.0: one entry, version 1.0.1" \
    test "$(entries)" = "K7R Updater|VELM Audio|1.0.1"
  check "1.0.1 over 1.0.0: every file of ours" all_installed

  msiexec /i "$v100"
  check "1.0.0 over 1.0.1: refused (1603)" test "$status" -eq $((1603 % 256))
  check "1.0.0 over 1.0.1: the message says a newer version is installed" refusal "$v100" \
    "A newer version of K7R Updater is already installed. Uninstall it first"
  check "1.0.0 over 1.0.1: 1.0.1 stays, whole" \
    test "$(entries)" = "K7R Updater|VELM Audio|1.0.1"
  check "1.0.0 over 1.0.1: files intact" all_installed

  msiexec /x "$v101"
  check "uninstall: exit 0, no folder, no entry" \
    test "$status" -eq 0 -a ! -e "$install_dir" -a "$(entry_count)" -eq 0
  ;;
occupied)
  runtime_present
  # What a earlier copy of the zip, unpacked by hand, and the user's own files leave there.
  mkdir -p "$install_dir/resources/firmware"
  echo "a stale copy" >"$install_dir/k7r-flash.exe"
  echo "a stale copy" >"$install_dir/hidapi.dll"
  echo "an older image" >"$install_dir/$image_path"
  echo "the user's notes" >"$install_dir/notes.txt"
  msiexec /i "$v100"
  check "occupied folder: exit 0" test "$status" -eq 0
  check "occupied folder: ours replace the stale copies" all_installed
  check "occupied folder: the user's file kept" \
    test "$(cat "$install_dir/notes.txt" 2>/dev/null)" = "the user's notes"
  msiexec /x "$v100"
  check "uninstall: exit 0, none of ours left, no entry" \
    test "$status" -eq 0 -a "$(entry_count)" -eq 0
  check "uninstall: none of ours left" none_installed
  check "uninstall: the user's file kept" \
    test "$(cat "$install_dir/notes.txt" 2>/dev/null)" = "the user's notes"
  ;;
*)
  echo "unknown scenario $scenario" >&2
  exit 2
  ;;
esac

echo "$passes passed, $failures failed"
# The prefix goes once it has passed (the logs stay); a failed one is kept to look into.
if ((failures == 0)); then
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w 2>/dev/null
  rm -rf "$prefix"
fi
exit $((failures > 0))
