#!/usr/bin/env bash
# command_line_test.sh UPDATER REAPER
# The program reads no command-line arguments: the toolkit's own options (here --display)
# change nothing. With no DISPLAY it ends with the fatal start-up line and status 1, even when
# an argument names a display that exists; with a DISPLAY it starts, whatever an argument says.
set -euo pipefail
updater=$1 reaper=$2

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "--- output" >&2
  cat "$work/out" >&2 2>/dev/null || true
  echo "--- errors" >&2
  grep -v '^$' "$work/err" >&2 2>/dev/null || true
  exit 1
}

source "$(dirname "$0")/../../scripts/desktop/xvfb.sh"
start_xvfb "$work" 2>"$work/err" || fail "no X server"
pids+=("$XVFB_PID")
display=$XVFB_DISPLAY

export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

# ---- no DISPLAY, a display named by an argument ----
status=0
env -u DISPLAY timeout 60 "$reaper" reap "$updater" --display="$display" \
  >"$work/out" 2>"$work/err" || status=$?
[[ $status == 1 ]] || fail "exit status $status without a display, expected 1"
grep -qxF 'error while building the application: the display cannot be opened' "$work/err" ||
  fail "no fatal line"
[[ ! -s "$work/out" ]] || fail "it started on the display named by the argument"

# ---- a DISPLAY, an argument naming a display that does not exist ----
DISPLAY=$display "$reaper" reap "$updater" --display=:9999 --name=other >"$work/out" 2>"$work/err" &
reaper_pid=$!
pids+=("$reaper_pid")
deadline=$((SECONDS + 60))
# The main window's size written out, as a check of app/program_facts.env.
until grep -qxF 'Setting window size to 800x500 with scale factor 1' "$work/out"; do
  kill -0 "$reaper_pid" 2>/dev/null || fail "it did not start on DISPLAY"
  ((SECONDS < deadline)) || fail "no start-up line in time"
  sleep 0.1
done
# The program itself (the reaper's only child) is ended; the reaper waits for its helpers.
kill "$(pgrep -P "$reaper_pid")"
wait "$reaper_pid" || true
echo ok
