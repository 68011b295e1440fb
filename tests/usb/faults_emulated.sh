#!/usr/bin/env bash
# The fault table (faults.txt) through the emulated speaker: k7r-flash with the stand-in for
# hidapi preloaded, one update of a 100-byte image per row. The VM runs the same rows through
# the kernel's hidraw.
# Usage: faults_emulated.sh K7R_FLASH EMULATED_SPEAKER_LIB FAULT_TABLE
set -uo pipefail
flash=$1
lib=$2
table=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 100 /dev/urandom >"$work/image.bin"
passes=0
failures=0

# The fourth column (what the kernel's hidraw makes of the fault) is the VM's.
while IFS='|' read -r fault expected pattern _; do
  [[ $fault == '#'* || -z $fault ]] && continue
  fault_arg=$fault
  [[ $fault == none ]] && fault_arg=""
  rm -f "$work/report"
  env -u K7R_EMU_CONFIG -u K7R_EMU_DEVICES -u K7R_EMU_DELAY_MS -u K7R_EMU_MAX_WAIT_MS \
    -u K7R_EMU_IMAGE_OUT -u K7R_EMU_LOG \
    K7R_EMU_FAULT="$fault_arg" K7R_EMU_TIMEOUT_SCALE=0.002 K7R_EMU_REPORT="$work/report" \
    LD_PRELOAD="$lib" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$flash" "$work/image.bin" >"$work/out" 2>"$work/err"
  status=$?
  problems=()
  [[ $status -eq $expected ]] || problems+=("exit status $status, expected $expected")
  if [[ -n $pattern ]]; then
    if [[ $(wc -l <"$work/err") -ne 1 ]] || ! grep -Eqx "$pattern" "$work/err"; then
      problems+=("standard error: $(head -c 300 "$work/err")")
    fi
  elif [[ -s $work/err ]]; then
    problems+=("standard error: $(head -c 300 "$work/err")")
  fi
  grep -qx 'violated=0' "$work/report" 2>/dev/null || problems+=("report: $(tr '\n' ' ' <"$work/report" 2>/dev/null)")
  grep -qx 'closes=1' "$work/report" 2>/dev/null || problems+=("the speaker was not closed once")
  if ((${#problems[@]})); then
    echo "FAILED: $fault: ${problems[*]}"
    failures=$((failures + 1))
  else
    echo "ok: $fault"
    passes=$((passes + 1))
  fi
done <"$table"

echo "$passes passed, $failures failed"
((passes > 0 && failures == 0))
