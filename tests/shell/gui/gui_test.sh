#!/usr/bin/env bash
# gui_test.sh FIXTURE HELPER SCENARIO
# Runs one scenario of the shell fixture on an X server of its own (no display is needed from
# outside) and checks what the fixture printed, the windows on screen and how it ended.
set -euo pipefail
fixture=$1 helper=$2 scenario=$3

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED ($scenario): $*" >&2
  echo "--- fixture output" >&2
  cat "$work/out" >&2 2>/dev/null || true
  echo "--- fixture errors" >&2
  grep -v '^$' "$work/err" >&2 2>/dev/null || true
  exit 1
}

# ---- an X server of our own ----
source "$(dirname "$0")/../../../scripts/desktop/xvfb.sh"
start_xvfb "$work" 2>"$work/err" || fail "no X server"
pids+=("$XVFB_PID")
export DISPLAY=$XVFB_DISPLAY

# Nothing from the user's session: no D-Bus (GLib would start one), settings and data in
# the work directory only.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# ---- the fixture ----
start() {
  mkfifo "$work/in"
  "$helper" reap "$fixture" "${1:-$scenario}" <"$work/in" >"$work/out" 2>"$work/err" &
  fixture_pid=$!
  pids+=("$fixture_pid")
  exec 3>"$work/in"
}

# wait_for PATTERN [SECONDS]: until a line of the fixture's output matches.
wait_for() {
  local deadline=$((SECONDS + ${2:-30}))
  until grep -qE -- "$1" "$work/out"; do
    kill -0 "$fixture_pid" 2>/dev/null || fail "the fixture ended before printing /$1/"
    ((SECONDS < deadline)) || fail "no line /$1/ in time"
    sleep 0.1
  done
}

# expect_exit STATUS: the fixture ends by itself with STATUS.
expect_exit() {
  local deadline=$((SECONDS + 30)) status=0
  while kill -0 "$fixture_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the fixture did not end"
    sleep 0.1
  done
  wait "$fixture_pid" || status=$?
  [[ $status == "$1" ]] || fail "exit status $status, expected $1"
}

has_line() { grep -qxF -- "$1" "$work/out" || fail "no line: $1"; }
no_line() { ! grep -qE -- "$1" "$work/out" || fail "unexpected line: $(grep -E -- "$1" "$work/out")"; }

# geometry TITLE: "X Y WIDTH HEIGHT" of the client area of the shown window titled TITLE.
geometry() {
  local id
  id=$(xdotool search --onlyvisible --name "^$1\$" | head -n1)
  [[ -n $id ]] || fail "no window titled $1 on screen"
  xwininfo -id "$id" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}

emit() { echo "emit $1" >&3; }

case "$scenario" in
  windows)
    start
    wait_for '^report: checks done$' 60
    no_line 'FAIL'
    [[ $(grep -c '^report: check .*: ok$' "$work/out") == 15 ]] || fail "not all checks reported ok"
    # The first window was created at 640x360 and sized to 720x450 by the setup hook; the
    # second is centred, without frame, under the default title (the product name).
    read -r _ _ w h <<<"$(geometry 'Fixture main')"
    [[ "$w x $h" == "720 x 450" ]] || fail "main window is $w x $h"
    read -r x y w h <<<"$(geometry 'Shell Fixture')"
    [[ "$x $y $w $h" == "490 412 300 200" ]] || fail "second window is at $x,$y, $w x $h"
    emit finish
    expect_exit 7
    has_line 'emitted finish'
    has_line 'exit requested: refused'
    has_line 'report: exit refused: {"rejected":"not allowed: the application may not exit now","isError":false}'
    has_line 'exit requested: allowed'
    ;;

  close)
    start
    wait_for '^setup done$'
    id=$(xdotool search --sync --name '^Close me$' | head -n1)
    "$helper" delete "$id"
    wait_for '^close requested main: refused$'
    sleep 0.5
    xwininfo -id "$id" | grep -q 'IsViewable' || fail "the refused close closed the window"
    "$helper" delete "$id"
    expect_exit 0
    diff <(grep -v '^emitted' "$work/out") - <<'EOF' || fail "unexpected sequence"
setup done
close requested main: refused
close requested main: allowed
destroyed main
exit requested
run returned 0
EOF
    ;;

  throwing)
    # What the application's hook or handler throws is told on one line of standard error and
    # goes no further; a close the hook did not decide is refused.
    start
    wait_for '^setup done$'
    id=$(xdotool search --sync --name '^Throwing$' | head -n1)
    xdotool windowfocus --sync "$id"
    wait_for '^focus gained$'
    xdotool key --delay 200 ctrl+q ctrl+q
    wait_for '^handler ran 2$'
    "$helper" delete "$id"
    wait_for '^close requested 1$'
    sleep 0.5
    xwininfo -id "$id" | grep -q 'IsViewable' || fail "the close whose hook threw closed the window"
    "$helper" delete "$id"
    expect_exit 0
    has_line 'destroyed'
    for line in "the window-event hook ended with an exception: focus" \
      "a shortcut's handler ended with an exception: pressed" \
      "the window-event hook ended with an exception: close"; do
      [[ $(grep -cxF -- "$line" "$work/err") == 1 ]] || fail "not once on standard error: $line"
    done
    ;;

  keys)
    # Another application holds Ctrl+G before the fixture starts.
    "$helper" grab g >"$work/grab" &
    pids+=($!)
    for _ in $(seq 50); do grep -q grabbed "$work/grab" && break; sleep 0.1; done
    start
    wait_for '^report: ready$'
    id=$(xdotool search --sync --name '^Keys$' | head -n1)
    xdotool windowfocus --sync "$id"
    wait_for '^focus gained$'
    xdotool key --delay 100 ctrl+f shift+Tab Next alt+Left ctrl+bracketleft F5 shift+space x
    wait_for '^report: page key: x$'
    sleep 0.5
    for combination in CmdOrCtrl+F Shift+Tab PageDown Alt+ArrowLeft CmdOrCtrl+[ F5 Shift+Space; do
      [[ $(grep -cxF "handler: $combination" "$work/out") == 1 ]] || fail "handler of $combination"
      wait_for "^report: page event: $(sed 's/[][+]/\\&/g' <<<"$combination")\$"
    done
    has_line 'register CmdOrCtrl+G: the combination is already taken by another application'
    # The refusal is reported once, by us on standard output; the key-grab library's own
    # warning about it is not shown.
    ! grep -qi 'binding' "$work/err" || fail "the key-grab library's warning: $(grep -i binding "$work/err")"
    # Only the free key reached the page.
    [[ $(grep -c '^report: page key:' "$work/out") == 1 ]] || fail "blocked keys reached the page"
    emit finish
    expect_exit 0
    ;;

  links)
    # A default handler for web, mail and telephone addresses that only writes them down.
    mkdir -p "$XDG_DATA_HOME/applications"
    cat >"$work/open.sh" <<EOF
#!/bin/sh
echo "\$1" >>"$work/opened"
EOF
    chmod +x "$work/open.sh"
    cat >"$XDG_DATA_HOME/applications/fake-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Fake browser
Exec=$work/open.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
EOF
    cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
x-scheme-handler/mailto=fake-browser.desktop
x-scheme-handler/tel=fake-browser.desktop
EOF
    start
    wait_for '^report: links done$'
    has_line 'report: still at app://localhost/links.html'
    sleep 0.5
    sort "$work/opened" | diff - <(printf '%s\n' https://example.com/direct https://example.com/manual \
      https://example.org/base mailto:someone@example.com) || fail "opened addresses differ"
    emit finish
    expect_exit 0
    ;;

  foreign)
    start
    expect_exit 0
    refused='not allowed: the page is not one of the application'"'"'s own pages'
    has_line "foreign page at about:blank: done [\"rejected: $refused\",\"rejected: $refused\"]"
    no_line 'got through'
    ;;

  text-scale)
    # Unset, the text scale is 1; it is the font resolution GTK renders with, published over
    # XSETTINGS (Xft/DPI, in 1024ths of a dpi) as a desktop session does. GNOME's GSettings
    # key alone, which GTK on X11 does not render with, leaves it at 1.
    # A failing setup hook ends start-up with the fatal line and status 1.
    export GSETTINGS_BACKEND=keyfile
    gsettings set org.gnome.desktop.interface text-scaling-factor 1.5
    start setup-fails
    expect_exit 1
    has_line 'text scale: 1'
    has_line "resource dir: $(dirname "$(readlink -f "$fixture")")"
    grep -qxF 'error while building the application: stopped on purpose' "$work/err" ||
      fail "no fatal line"
    rm -f "$work/in"
    echo "Xft/DPI $((96 * 1024 * 3 / 2))" >"$work/xsettingsd.conf"
    xsettingsd -c "$work/xsettingsd.conf" 2>"$work/xsettingsd.log" &
    pids+=("$!")
    deadline=$((SECONDS + 10))
    until grep -q 'Took ownership' "$work/xsettingsd.log"; do
      ((SECONDS < deadline)) || fail "xsettingsd did not start"
      sleep 0.1
    done
    : >"$work/out"
    start setup-fails
    expect_exit 1
    has_line 'text scale: 1.5'
    ;;

  *)
    fail "unknown scenario"
    ;;
esac
echo "ok ($scenario)"
