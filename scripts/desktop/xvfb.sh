#!/usr/bin/env bash
# An X server of the caller's own: Xvfb on a display number it picks itself (so parallel runs
# never clash), one screen at 24 bits (1280x1024 unless a size is given), no TCP. The one way every test, the demo and
# the end-to-end driver start one.
#
# Sourced:  source scripts/desktop/xvfb.sh; start_xvfb WORK_DIR [WIDTHxHEIGHT]
#   starts Xvfb in the background and sets XVFB_DISPLAY (":N") and XVFB_PID. If it is not up
#   within XVFB_START_SECONDS, it is ended, its own messages go to standard error and the
#   function returns 1.
# Run:      scripts/desktop/xvfb.sh WORK_DIR [WIDTHxHEIGHT]
#   the same; prints the display on a line of its own once it is up, then runs until it is sent
#   SIGTERM, which ends Xvfb too. For callers that are not shell scripts (the Node driver).

XVFB_START_SECONDS=10

start_xvfb() {
  local work=$1 size=${2:-1280x1024} i
  rm -f "$work/display"
  # -displayfd: Xvfb writes the display number it chose to that descriptor once it listens.
  Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
  XVFB_PID=$!
  for ((i = 0; i < XVFB_START_SECONDS * 10; i++)); do
    [[ -s $work/display ]] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $work/display ]]; then
    kill "$XVFB_PID" 2>/dev/null
    echo "Xvfb did not start within ${XVFB_START_SECONDS} s: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  XVFB_DISPLAY=":$(head -n1 "$work/display")"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  start_xvfb "${1:?usage: xvfb.sh WORK_DIR [WIDTHxHEIGHT]}" "${2:-}" || exit 1
  trap 'kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID"; exit 0' TERM INT
  echo "$XVFB_DISPLAY"
  wait "$XVFB_PID"
fi
