#!/usr/bin/env bash
# run_target.sh <fuzz binary> <seed corpus> <work dir> <seconds> [libFuzzer flags...]
#
# 0 seconds: runs every input of the seed corpus once. Otherwise fuzzes for that long, starting
# from the seed corpus and the inputs earlier runs kept in <work dir>/corpus; new inputs go
# there, never into the source tree. A finding fails with its input saved in
# <work dir>/findings/ and the fuzzer's log shown. Standard output of the code under test is
# closed (progress lines). Logs: <work dir>/replay.log and run.log; the run's one-line
# summary goes to <work dir>/summary.txt.
set -uo pipefail
bin=$1 seeds=$2 work=$3 seconds=$4
shift 4

mkdir -p "$work/corpus" "$work/findings"
if [[ $seconds == 0 ]]; then
  log=$work/replay.log
  "$bin" -runs=0 -close_fd_mask=1 -artifact_prefix="$work/findings/" "$@" "$seeds" >"$log" 2>&1
else
  log=$work/run.log
  rm -f "$work/summary.txt"
  "$bin" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1
fi
rc=$?

name=$(basename "$bin")
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
if [[ $rc -ne 0 ]]; then
  echo "$name: FAILED (exit $rc); log $log" | tee -a "$work/summary.txt"
  tail -n 60 "$log"
  ls -l "$work/findings/" 2>/dev/null
  exit 1
fi
if [[ $seconds != 0 ]]; then
  echo "$name: $runs executions in ${seconds} s ($rate/s), corpus $(ls "$work/corpus" | wc -l) + $(ls "$seeds" | wc -l) seeds, no finding" |
    tee "$work/summary.txt"
fi
