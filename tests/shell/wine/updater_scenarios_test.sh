#!/usr/bin/env bash
# k7r-updater.exe under Wine + Xvfb on the stand-in web view loader: the pages' side is played
# from a script, and what the program did is read from the stand-in's log and the program's
# own output. One scenario per behaviour.
# Usage: updater_scenarios_test.sh WINE_RUN UPDATER_EXE STANDIN_DLL HIDAPI_DLL UI_DIST EMULATED_DLL
#                                  SDK_LOADER_DLL MESSAGE_BOX_READER_EXE
set -uo pipefail
wine_run=$(realpath "$1")
updater=$(realpath "$2")
standin=$(realpath "$3")
hidapi=$(realpath "$4")
ui_dist=$(realpath "$5")
emulated=$(realpath "$6")
sdk_loader=$(realpath "$7")
box_reader=$(realpath "$8")
work=$(mktemp -d)
display_pid=
cleanup() {
  [[ -n $display_pid ]] && kill "$display_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
failures=0

# One X display for every scenario: top-level windows need one. Wine binds its desktop to the
# display of the first program its server sees, so the server left by an earlier test (started
# without a display) must have ended first; CTest runs this test alone.
wine_prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$wine_run")
WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -w
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
read -r -t 10 display <&3 || { echo "FAILED: Xvfb did not start"; exit 1; }
export DISPLAY=:$display

mkdir app
cp "$updater" "$standin" "$hidapi" app/
# The same program beside the emulated speaker's hidapi.dll, with a 256 KiB firmware image.
mkdir -p speaker/resources/firmware
cp "$updater" "$standin" speaker/
cp "$emulated" speaker/hidapi.dll
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) % 251 for i in range(262144)))' \
  >"speaker/resources/firmware/K7R_MCU+DSP_V1_7_RC4.bin"

# [during=FUNCTION] scenario NAME [VAR=VALUE...] < script: one run of the program with that page
# script, from app/ (or from speaker/ with PROGRAM=speaker); FUNCTION runs meanwhile.
scenario() {
  name=$1
  shift
  local program=app
  [[ ${1:-} == PROGRAM=* ]] && { program=${1#PROGRAM=}; shift; }
  cat >script.txt
  rm -f log.txt
  SECONDS=0
  env K7R_WV2_SCRIPT="$work/script.txt" K7R_WV2_LOG="$work/log.txt" "$@" \
    timeout 60 "$wine_run" "$program/k7r-updater.exe" >out.txt 2>err.txt &
  local program_pid=$!
  # What the test itself does while the program runs (keys sent with xdotool).
  [[ -n ${during:-} ]] && "$during"
  wait "$program_pid"
  status=$?
  echo "-- $name: ${SECONDS} s, status $status"
  touch log.txt
  cat log.txt >>all-logs.txt
  sed -i 's/\r$//' out.txt err.txt log.txt
}

check() {  # check DESCRIPTION CONDITION...
  local description=$1
  shift
  if "$@"; then
    echo "ok: $name: $description"
  else
    echo "FAILED: $name: $description (status $status)"
    sed 's/^/  out: /' out.txt
    grep -v ':fixme:' err.txt | sed 's/^/  err: /'
    sed 's/^/  log: /' log.txt
    failures=$((failures + 1))
  fi
}
has() { grep -qxF -- "$2" "$1"; }
has_part() { grep -qF -- "$2" "$1"; }
lacks_part() { ! grep -qF -- "$2" "$1"; }
status_is() { [[ $status -eq $1 ]]; }
wine_reg() { "$wine_run" reg "$@" >/dev/null 2>&1; }

invoke() {  # invoke ID COMMAND [ARGS_JSON]: a request envelope as the page script posts it
  printf '{"id":%s,"request":{"kind":"invoke","name":"%s","args":%s}}' "$1" "$2" "${3:-{\}}"
}

# read_box: the message box titled "K7R Updater" (a GUI program without a console shows its
# fatal message there), its text into box.txt, then dismissed; box_status 0 when one appeared.
read_box() {
  rm -f box.txt
  "$wine_run" "$box_reader" "K7R Updater" >box.txt 2>/dev/null
  box_status=$?
  sed -i 's/\r$//' box.txt
}

# ---- start-up without a runtime (the SDK's own loader): the fatal message in a box too ----
mkdir no-runtime
cp "$updater" "$sdk_loader" "$hidapi" no-runtime/
during=read_box scenario "no runtime" PROGRAM=no-runtime </dev/null
no_runtime="error while building the application: the WebView2 runtime is not installed: 0x80070002"
check "fatal message on standard error" has_part err.txt "$no_runtime"
check "a message box appeared and was dismissed" test "$box_status" -eq 0
check "the box says what standard error says" has_part box.txt "$no_runtime"
check "and what to install" has box.txt \
  "Install the WebView2 Runtime (Evergreen) from Microsoft, then start the program again."
check "status 1" status_is 1

# ---- start-up and the splash hand-over ----
scenario start-up <<EOF_SCRIPT
splashscreen.html message $(invoke 1 get_version)
index.html message $(invoke 1 close_splashscreen)
index.html wait 200
index.html close
EOF_SCRIPT
check "status 0" status_is 0
check "size line" has out.txt "Setting window size to 800x500 with scale factor 1"
check "hand-over line" has out.txt "Closing splashscreen and showing main window"
check "app scheme registered" has log.txt "scheme app secure 1 authority 1 origins 1 app://localhost"
check "InPrivate" has log.txt "controller in-private 1"
check "user data under LOCALAPPDATA" has_part log.txt 'AppData\Local\com.velmaudio.k7r-updater\WebView2'
check "view settings" bash -c "grep -c -e 'setting AreDevToolsEnabled 0' -e 'setting AreDefaultContextMenusEnabled 0' \
  -e 'setting IsStatusBarEnabled 0' -e 'setting IsZoomControlEnabled 0' -e 'setting IsPinchZoomEnabled 0' \
  -e 'setting IsGeneralAutofillEnabled 0' -e 'setting AreHostObjectsAllowed 0' log.txt | grep -qx 14"
check "WebView2 page script" has log.txt "page script webview2"
check "get_version answered" has log.txt 'reply splashscreen.html {"id":1,"ok":true,"value":"1.0.0 (13308438327.26)"}'
check "main shown at the hand-over" has log.txt "visible index.html 1"
check "main view at 800x500" has log.txt "bounds index.html 800x500"
check "both controllers closed" bash -c "grep -q '^closed index.html' log.txt && grep -q '^closed splashscreen.html' log.txt"

# ---- text scale x display scale on a 1366x768 screen (the stored Text size setting: Wine has
# no UISettings; the display scale is Wine's LogPixels, read when its server starts) ----
# The page's pixel ratio is DPI/96 x text scale while the window holds the enlarged page, and
# the ratio at which the page's 800x500 just fills the window where the window had to stay
# smaller (the largest window, or the screen's work area); the whole window on screen.
restart_wine() { WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -k; WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver -w; }
scaled_right() {  # scaled_right DPI TEXT_PERCENT [INNER]: the geometry line of the main window
  python3 - "$@" <<'EOF_PY'
import re, sys
dpi, text = int(sys.argv[1]), int(sys.argv[2]) / 100
line = next(l for l in open("log.txt") if l.startswith("geometry index.html "))
m = re.match(r"geometry index.html ratio ([0-9.]+) inner (\d+)x(\d+) (.*)$", line.strip())
ratio, width, height, where = float(m[1]), int(m[2]), int(m[3]), m[4]
expected = min(dpi / 96 * text, width / 800, height / 500)
ok = where == "inside the work area" and abs(ratio - expected) < 0.005
if len(sys.argv) > 3: ok = ok and f"{width}x{height}" == sys.argv[3]
print(f"  {line.strip()} (ratio expected {expected:.3f})")
sys.exit(0 if ok else 1)
EOF_PY
}
# DPI TEXT% | the application's size line | the window's client area when it is not shrunk
scale_cases='96 100|Setting window size to 800x500 with scale factor 1|800x500
96 110|Setting window size to 881x550 with scale factor 1.1|881x550
96 150|Setting window size to 1200x750 with scale factor 1.5|
96 200|Setting window size to 1200x750 with scale factor 2|
144 100|Setting window size to 800x500 with scale factor 1|
144 150|Setting window size to 1200x750 with scale factor 1.5|
144 200|Setting window size to 1200x750 with scale factor 2|'
while IFS='|' read -r case size_line inner; do
  read -r dpi percent <<<"$case"
  if [[ $dpi != 96 && $percent == 100 ]]; then
    wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    restart_wine
  fi
  wine_reg add 'HKCU\Software\Microsoft\Accessibility' /v TextScaleFactor /t REG_DWORD /d "$percent" /f
  scenario "$dpi dpi, text scale $percent %" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html wait 100
index.html geometry
index.html close
EOF_SCRIPT
  check "size line" has out.txt "$size_line"
  check "monitor scale detection off" bash -c \
    "grep -q '^monitor scale detection .* 0\$' log.txt && ! grep -q '^monitor scale detection .* 1\$' log.txt"
  check "page ratio, window inside the work area" scaled_right "$dpi" "$percent" $inner
done <<<"$scale_cases"
wine_reg delete 'HKCU\Software\Microsoft\Accessibility' /v TextScaleFactor /f
wine_reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
restart_wine

# ---- the runtime's rules: a closed view hears nothing more, and nobody calls it ----
# The main window closes with a message of its page still on its way; the splash window keeps
# the program running until the message is due.
scenario "late event after the close" <<EOF_SCRIPT
index.html late-message $(invoke 1 get_version)
index.html close
splashscreen.html wait 1500
splashscreen.html close
EOF_SCRIPT
check "the late message dropped" has log.txt "late message index.html dropped: closed"
check "status 0" status_is 0

# ---- every file of the bundle, byte for byte with its type; a missing path ----
(cd "$ui_dist" && find . -type f | sed 's|^\./||' | sort) >files.txt
scenario assets < <(
  while read -r file; do echo "index.html fetch $file"; done <files.txt
  echo "index.html fetch no/such/file.js"
  echo "index.html message $(invoke 1 close_splashscreen)"
  echo "index.html close"
)
served_ok=1
while read -r file; do
  hash=$(python3 -c 'import sys
h=1469598103934665603
for b in open(sys.argv[1],"rb").read(): h=((h^b)*1099511628211)&(2**64-1)
print("%016x"%h)' "$ui_dist/$file")
  size=$(stat -c %s "$ui_dist/$file")
  grep -q "^served app://localhost/$file 200 Content-Type: [^ ]* $size $hash\$" log.txt || {
    echo "  not served as stored: $file"; served_ok=0; }
done <files.txt
check "every asset byte for byte" test $served_ok -eq 1
check "html, script and style types" bash -c "grep -q '^served app://localhost/index.html 200 Content-Type: text/html ' log.txt &&
  grep -q '^served app://localhost/assets/[^ ]*\.js 200 Content-Type: text/javascript ' log.txt &&
  grep -q '^served app://localhost/assets/[^ ]*\.css 200 Content-Type: text/css ' log.txt"
check "missing path falls back to index.html" has_part log.txt \
  "served app://localhost/no/such/file.js 200 Content-Type: text/html $(stat -c %s "$ui_dist/index.html") "

# ---- what the pages may not do ----
scenario refusals <<EOF_SCRIPT
index.html message-from https://example.com/ $(invoke 1 get_version)
index.html message not json
index.html message {"id":2,"request":"get_version"}
index.html message {"id":3,"request":{"kind":"window","query":"setTitle"}}
index.html message {"id":4,"request":{"kind":"open","address":"file:///c:/windows"}}
index.html new-window https://example.com/
index.html navigate https://example.com/
index.html message-from app://elsewhere/index.html $(invoke 6 get_version)
index.html fetch-uri app://elsewhere/index.html
index.html frame-navigate https://example.com/frame.html
index.html frame-navigate app://localhost/frame.html
index.html message $(invoke 5 close_splashscreen)
index.html move
index.html close
EOF_SCRIPT
check "foreign origin refused" has log.txt \
  "reply index.html {\"id\":1,\"ok\":false,\"value\":\"not allowed: the page is not one of the application's own pages\"}"
check "unreadable message dropped, the next answered" has_part log.txt 'reply index.html {"id":2,"ok":false'
check "refused operation" has_part log.txt 'reply index.html {"id":3,"ok":false,"value":"not allowed: the pages may not use window.setTitle"}'
check "address outside the link pattern" has_part log.txt 'reply index.html {"id":4,"ok":false,"value":"not allowed: the address'
check "new window handled without one" has log.txt "new window https://example.com/ handled"
check "off-app navigation cancelled" has log.txt "navigation index.html https://example.com/ cancelled"
check "another host of the app scheme is not the app's" has log.txt \
  "reply index.html {\"id\":6,\"ok\":false,\"value\":\"not allowed: the page is not one of the application's own pages\"}"
check "only the app's origin is filtered" has log.txt "filter app://localhost/* 0"
check "nor served" has log.txt "served app://elsewhere/index.html none: no filter"
check "off-app frame navigation cancelled" has log.txt "frame navigation index.html https://example.com/frame.html cancelled"
check "app frame navigation allowed" has log.txt "frame navigation index.html app://localhost/frame.html allowed"
check "the view told of the window's moves" grep -q '^moved index.html: [1-9][0-9]* position notifications$' log.txt
check "still answering afterwards" has log.txt 'reply index.html {"id":5,"ok":true,"value":null}'
check "status 0" status_is 0

# ---- links: what the link pattern allows opens through Wine's browser and mail program ----
cat >recorder.sh <<EOF_RECORDER
#!/bin/sh
echo "\$1" >>"$work/opened.txt"
EOF_RECORDER
chmod +x recorder.sh
wine_reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$work/recorder.sh" /f
wine_reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /t REG_SZ /d "$work/recorder.sh" /f
open_address() {  # open_address ID ADDRESS: the page's request to open ADDRESS
  printf '{"id":%s,"request":{"kind":"open","address":"%s"}}' "$1" "$2"
}
scenario links <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(open_address 2 https://example.com/manual)
index.html message $(open_address 3 mailto:support@example.com)
index.html message $(open_address 4 ftp://example.com/firmware.bin)
index.html wait-reply 2
index.html wait-reply 3
index.html close
EOF_SCRIPT
opened() {  # opened ADDRESS: the recorder got ADDRESS (it runs apart from the program: waits)
  for _ in $(seq 100); do grep -qxF -- "$1" opened.txt 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
check "web address answered" has log.txt 'reply index.html {"id":2,"ok":true,"value":null}'
check "web address opened" opened https://example.com/manual
check "mail address answered" has log.txt 'reply index.html {"id":3,"ok":true,"value":null}'
check "mail address opened" opened mailto:support@example.com
check "address outside the link pattern refused" has_part log.txt 'reply index.html {"id":4,"ok":false,"value":"not allowed: the address'
check "and not opened" bash -c "! grep -q ftp: opened.txt"
wine_reg delete 'HKCU\Software\Wine\WineBrowser' /f

# ---- hot keys: the guard's combinations held while the main window has the focus ----
logged() {  # logged TEXT: waits (up to 10 s) until the stand-in's log has TEXT
  for _ in $(seq 200); do grep -qF -- "$1" log.txt 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
signal="Z:${work//\//\\}\\keys-sent"
send_keys() {  # once the program holds the keys: a few of them to the main window, then the signal
  rm -f keys-sent
  logged "hot keys $1:" || return
  # The main window: the program's one visible X window of 800x500 (the splash's may linger).
  local window= each
  for _ in $(seq 50); do
    for each in $(xdotool search --onlyvisible --class k7r-updater); do
      xdotool getwindowgeometry "$each" | grep -q 'Geometry: 800x500' && window=$each
    done
    [[ -n $window ]] && break
    sleep 0.1
  done
  timeout 10 xdotool windowfocus --sync "$window"
  shift
  xdotool key --delay 50 "$@"
  touch keys-sent
}
send_browser_keys() { send_keys focused ctrl+r alt+d ctrl+shift+i; }
during=send_browser_keys scenario "hot keys" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html wait 300
index.html hot-keys focused
index.html wait-file $signal
index.html wait-event CmdOrCtrl+Shift+I
index.html activate-other
index.html wait 300
index.html hot-keys unfocused
index.html close
EOF_SCRIPT
check "all 89 combinations held while focused" has log.txt "hot keys focused: 89"
check "the quit keys not held outside an update" lacks_part log.txt "hot key focused 2+0x51"
for key in CmdOrCtrl+R Alt+D CmdOrCtrl+Shift+I; do
  check "$key reaches the page" has_part log.txt "\"event\":\"shortcut-pressed\",\"payload\":\"$key\""
done
check "every combination released when the focus goes" has log.txt "hot keys unfocused: 0"
check "status 0" status_is 0

# ---- the speaker: detect, and an update with the close and exit guards ----
for devices in none speaker 'speaker;speaker'; do
  scenario "detect $devices" PROGRAM=speaker K7R_EMU_DEVICES="$devices" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 detect)
index.html close
EOF_SCRIPT
  case $devices in
    none) check "no speaker" has_part log.txt 'reply index.html {"id":2,"ok":true,"value":[]}' ;;
    speaker) check "one speaker" has_part log.txt 'reply index.html {"id":2,"ok":true,"value":["VELM Audio K7R Speaker"]}' ;;
    *) check "two speakers" has_part log.txt \
      'reply index.html {"id":2,"ok":true,"value":["VELM Audio K7R Speaker","VELM Audio K7R Speaker"]}' ;;
  esac
done

# Without the program's own hidapi.dll, the emulated speaker's planted in the working directory
# and on the PATH is never loaded (it would find the speaker): nothing is found and an update
# fails (the page is told only that; k7r-flash's test reads the library's message).
mkdir -p no-hidapi/resources planted-hidapi
cp "$updater" "$standin" no-hidapi/
cp -r speaker/resources/firmware no-hidapi/resources/
cp "$emulated" planted-hidapi/hidapi.dll
cp "$emulated" hidapi.dll
scenario "no hidapi.dll" PROGRAM=no-hidapi K7R_EMU_DEVICES=speaker \
  "PATH=$work/planted-hidapi:$PATH" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 detect)
index.html message $(invoke 3 update)
index.html wait-reply 3
index.html close
EOF_SCRIPT
rm hidapi.dll
check "no speaker found" has_part log.txt 'reply index.html {"id":2,"ok":false,"value":"No device found"}'
check "the update fails" has_part log.txt 'reply index.html {"id":3,"ok":false,"value":"Update process failed"}' 
check "status 0" status_is 0

scenario update PROGRAM=speaker K7R_EMU_DEVICES=speaker K7R_EMU_DELAY_MS=0.2 K7R_EMU_TIMEOUT_SCALE=0.002 \
  K7R_EMU_IMAGE_OUT="Z:${work//\//\\}\\image.bin" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 update)
index.html close
index.html message {"id":3,"request":{"kind":"exit","code":0}}
index.html wait-event update-progress
index.html query-end-session
index.html wait-reply 2
index.html query-end-session
index.html close
EOF_SCRIPT
check "image received byte for byte" cmp -s image.bin "speaker/resources/firmware/K7R_MCU+DSP_V1_7_RC4.bin"
check "progress to the last byte" has out.txt "Wrote 262144/262144 bytes"
check "checksum lines" bash -c "grep -c '^Checksum: [0-9]* AckChecksum: [0-9]*\$' out.txt | grep -qv '^0\$'"
check "exit refused during the update" has log.txt \
  'reply index.html {"id":3,"ok":false,"value":"not allowed: the application may not exit now"}'
closed_after_update() {  # the main window closed only once the update had answered
  awk '/^reply index.html \{"id":2,"ok":true/ { done = 1 } /^closed index.html/ { print done ? "after" : "during" }' \
    log.txt | grep -qx after
}
check "close refused during the update, allowed after" closed_after_update
check "end of the session refused during the update, allowed after" bash -c \
  "grep '^end of session index.html' log.txt | tr '\n' ' ' | grep -qx 'end of session index.html refused end of session index.html allowed '"
check "status 0" status_is 0

# ---- the quit keys taken during an update ----
send_quit_keys() { send_keys updating ctrl+q; }
during=send_quit_keys scenario "quit keys during an update" PROGRAM=speaker K7R_EMU_DEVICES=speaker \
  K7R_EMU_DELAY_MS=1 K7R_EMU_TIMEOUT_SCALE=0.002 <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 update)
index.html wait 300
index.html hot-keys updating
index.html wait-file $signal
index.html wait 300
index.html wait-reply 2
index.html hot-keys after
index.html close
EOF_SCRIPT
check "Ctrl+Q and Alt+F4 held with the browser keys" bash -c \
  "grep -qx 'hot keys updating: 91' log.txt && grep -qx 'hot key updating 2+0x51' log.txt &&
   grep -qx 'hot key updating 1+0x73' log.txt"
check "Ctrl+Q does nothing: the update runs to its end" has_part log.txt 'reply index.html {"id":2,"ok":true'
check "Ctrl+Q reaches no page" lacks_part log.txt "CmdOrCtrl+Q"
check "the quit keys released after" has log.txt "hot keys after: 89"
check "status 0" status_is 0

# ---- a reply for a page that navigated away is dropped ----
# The update lasts some seconds, so the page has gone well before its end even on a busy machine.
scenario "late reply" PROGRAM=speaker K7R_EMU_DEVICES=speaker K7R_EMU_DELAY_MS=1 \
  K7R_EMU_TIMEOUT_SCALE=0.002 <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 update)
index.html wait 200
index.html navigate app://localhost/elsewhere.html
elsewhere.html retry {"id":3,"request":{"kind":"exit","code":0}}
EOF_SCRIPT
check "the page navigated during the update" has_part log.txt \
  'reply index.html {"id":3,"ok":false,"value":"not allowed: the application may not exit now"}'
check "the update ran to its end" has out.txt "Wrote 262144/262144 bytes"
check "its reply dropped" lacks_part log.txt 'reply index.html {"id":2,'
check "status 0" status_is 0

# ---- faults of the runtime ----
during=read_box scenario controller-fails K7R_WV2_FAIL=controller </dev/null
controller_failure="error while building the application: the window \"main\" cannot be created: its web view cannot be created: 0x80004005"
check "fatal message" has_part err.txt "$controller_failure"
check "the same in a message box, dismissed" bash -c "[[ $box_status -eq 0 ]] && grep -qF -- '$controller_failure' box.txt"
check "no hint to install the runtime" lacks_part box.txt "Install the WebView2 Runtime"
check "status 1" status_is 1

# The browser process gone: the program ends.
scenario "browser process exits" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html fail browser
EOF_SCRIPT
check "message on standard error" has_part err.txt \
  "error while running the application: the web view of the window \"main\" is gone: its browser process exited"
check "status 1" status_is 1

# The other kinds (kind in the stand-in's script | its line on standard error): the program goes
# on; a page whose render process exited is loaded again and answers.
survivable_failures='render-unresponsive|render process unresponsive; the program goes on
frame-render|frame render process exited; the program goes on
utility|utility process exited; the program goes on
sandbox-helper|sandbox helper process exited; the program goes on
gpu|GPU process exited; the program goes on
render|render process exited; its page is loaded again'
scenario "process failures the program survives" < <(
  echo "index.html message $(invoke 1 close_splashscreen)"
  while IFS='|' read -r kind _; do echo "index.html fail $kind"; done <<<"$survivable_failures"
  echo "index.html message $(invoke 2 get_version)"
  echo "index.html close"
)
while IFS='|' read -r kind line; do
  check "$kind: $line" has err.txt "the web view of the window \"main\": its $line"
done <<<"$survivable_failures"
check "the page loaded again, once" bash -c \
  "grep -c '^navigation index.html app://localhost/index.html allowed' log.txt | grep -qx 2"
check "the page loaded again answers" has_part log.txt 'reply index.html {"id":2,"ok":true'
check "status 0" status_is 0

# The browser process gone during an update: the update runs to its end, then the program ends.
scenario "browser process exits during an update" PROGRAM=speaker K7R_EMU_DEVICES=speaker \
  K7R_EMU_DELAY_MS=1 K7R_EMU_TIMEOUT_SCALE=0.002 K7R_EMU_IMAGE_OUT="Z:${work//\//\\}\\image-late.bin" <<EOF_SCRIPT
index.html message $(invoke 1 close_splashscreen)
index.html message $(invoke 2 update)
index.html wait-event update-progress
index.html fail browser
EOF_SCRIPT
check "the update went on after the exit" has_part log.txt "browser gone: event index.html dropped"
check "image received byte for byte" cmp -s image-late.bin "speaker/resources/firmware/K7R_MCU+DSP_V1_7_RC4.bin"
check "progress to the last byte" has out.txt "Wrote 262144/262144 bytes"
check "checksum lines" bash -c "grep -c '^Checksum: [0-9]* AckChecksum: [0-9]*\$' out.txt | grep -qv '^0\$'"
check "held off, then ended with a clear line" bash -c \
  "grep -v ':fixme:' err.txt | grep -A1 -xF 'The program ends when the update in progress is done.' |
   grep -qxF 'The update is done; the program ends as its web view is gone.'"
check "status 1" status_is 1

# The runtime's rules held in every scenario: every call on the thread that made the environment,
# none on a view after its controller's close.
name="every scenario"
check "no call from another thread, none after a close" bash -c \
  "! grep -E '^(wrong thread|call after close): ' all-logs.txt"

exit $((failures > 0))
