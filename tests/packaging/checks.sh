# Sourced by the packaging tests: one result line per check, and the closing count line.
# Each check's output goes to $work/check.out (shown when it fails) and is kept in
# $work/checks.log, which the tests search for what must never be written.
passes=0
failures=0
check() {  # check NAME COMMAND...: one result line; the command's output only on failure
  local name=$1; shift
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok: $name"; passes=$((passes + 1))
  else
    echo "FAILED: $name"; failures=$((failures + 1)); sed 's/^/  /' "$work/check.out" | tail -30
  fi
  cat "$work/check.out" >>"$work/checks.log"
}
finish() {
  echo "$passes passed, $failures failed"
  ((failures == 0))
  exit
}
