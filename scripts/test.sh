#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan, warnings as errors, and runs every test:
# the native tests through CTest (unit, emulated speaker, GUI under Xvfb), the pages' tests,
# and the Debian package's; the Windows cross build's tests under Wine, its zip and its MSI;
# then runs the native tests again under ThreadSanitizer, and fuzzes each libFuzzer target for
# a minute.
#
# The other configurations (the Debian package's builds, windows-cross, tsan, fuzz) are
# compiled one after another in the background, at the lowest CPU priority, from the moment
# the ci build is done: they take the CPU that the tests leave idle while they wait on
# windows, the VM and Wine, and a test never waits for them. Each phase that needs one of them
# waits for it first. At the end, passed or failed, a table gives each phase's seconds (and
# its background build's), how busy the processors were meanwhile, and the total.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- Timing ----
timing=$(mktemp -d "${TMPDIR:-/tmp}/k7r-ci-timing.XXXXXX")
phase=""
phase_start=0
phase_cpu=""
cpu_ticks() {  # the machine's busy and total processor ticks so far: "BUSY TOTAL"
  local _cpu user nice system idle iowait rest t
  read -r _cpu user nice system idle iowait rest </proc/stat
  local total=$((user + nice + system + idle + iowait))
  for t in $rest; do total=$((total + t)); done
  echo "$((total - idle - iowait)) $total"
}
busy_share() {  # busy_share "BUSY TOTAL" (at a phase's start): the share of the processors busy since
  local busy0 total0 busy1 total1
  read -r busy0 total0 <<<"$1"
  read -r busy1 total1 <<<"$(cpu_ticks)"
  ((total1 > total0)) && echo "$((100 * (busy1 - busy0) / (total1 - total0)))%" || echo "-"
}
record_phase() {  # record_phase NOTE: the running phase's line in the table
  echo "$phase|$((SECONDS - phase_start))|$1|$(busy_share "$phase_cpu")" >>"$timing/phases"
}
phase_end() {
  if [[ -n $phase ]]; then record_phase ""; fi
  phase=""
}
phase() {  # phase NAME: the phase that runs from now on
  phase_end
  phase=$1 phase_start=$SECONDS phase_cpu=$(cpu_ticks)
}
run_cpu=$(cpu_ticks)
builds_pid=""
timing_table() {
  local status=$?
  if [[ -n $phase ]]; then record_phase failed; fi
  if [[ -n $builds_pid ]] && kill -0 "$builds_pid" 2>/dev/null; then
    kill -- -"$builds_pid" 2>/dev/null || true
  fi
  echo
  printf '%-10s %12s %5s  %s\n' phase seconds CPU "background build (seconds, from the run's second)"
  local name seconds note busy build
  while IFS='|' read -r name seconds note busy; do
    build=""
    if [[ -f $timing/build-$name ]]; then
      read -r build_seconds build_status build_start <"$timing/build-$name"
      build="$build_seconds s from $build_start s"
      ((build_status == 0)) || build+=", failed"
    fi
    printf '%-10s %12s %5s  %s\n' "$name" "$seconds${note:+ ($note)}" "$busy" "$build"
  done <"$timing/phases"
  printf '%-10s %12s %5s\n' total "$SECONDS" "$(busy_share "$run_cpu")"
  echo "(CPU: the share of the machine's processors busy during the phase, its background build's included)"
  rm -rf "$timing"
  exit "$status"
}
trap timing_table EXIT
trap 'exit 130' INT
trap 'exit 143' TERM  # the table, and the end of the background builds, on a cancelled run too

# ---- Builds in the background ----
builds=build/ci-background
background_build() {  # background_build PHASE COMMAND...: one build; its log in $builds/PHASE.log
  local name=$1 t=$SECONDS start=$SECONDS status=0
  shift
  "$@" >"$builds/$name.log" 2>&1 || status=$?
  echo "$((SECONDS - t)) $status $start" >"$timing/build-$name"
}
background_builds() {
  renice -n 19 -p "$BASHPID" >/dev/null
  background_build package tests/packaging/build_packages.sh build/ci/package-test
  background_build Windows sh -c \
    'cmake --preset windows-cross && cmake --build --preset windows-cross -j "$0"' "$jobs"
  background_build tsan sh -c 'cmake --preset tsan && cmake --build --preset tsan -j "$0"' "$jobs"
  background_build fuzz sh -c 'cmake --preset fuzz && cmake --build --preset fuzz -j "$0"' "$jobs"
}
await_build() {  # await_build PHASE: waits for the background build of PHASE; its log if it failed
  local result=$timing/build-$1 build_seconds build_status build_start
  while [[ ! -f $result ]] && kill -0 "$builds_pid" 2>/dev/null; do sleep 1; done
  [[ -f $result ]] || { echo "the background builds ended before the $1 build" >&2; return 1; }
  read -r build_seconds build_status build_start <"$result"
  if ((build_status != 0)); then
    tail -n 60 "$builds/$1.log" >&2
    echo "the $1 build failed (exit status $build_status); its log: $builds/$1.log" >&2
    return 1
  fi
}

phase packages
scripts/install-deps.sh
if [[ -f ui/package.json ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

phase format
scripts/check-format.sh

phase "ci build"
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"

rm -rf "$builds" && mkdir -p "$builds"
set -m  # the background builds in a process group of their own, so that one signal ends them
background_builds &
builds_pid=$!
set +m

phase CTest
ctest --preset ci -j "$jobs"

phase pages
if [[ -f ui/package.json ]]; then
  (cd ui && npm test)
  if grep -q '"test:browser"' ui/package.json; then
    (cd ui && npm run test:browser)
  fi
fi

# The Debian package: built twice (identical) and once as a release, checked, installed, run
# and purged.
phase package
await_build package
node tests/packaging/package.test.mjs build/ci/emulator/libk7r-emulated-speaker.so \
  build/ci/package-test
# The signed apt repository, from that test's first .deb.
node tests/packaging/apt_repository.test.mjs "$(cat build/ci/package-test/one.deb)" \
  build/ci/apt-repository-test

# Windows: the cross build (mingw-w64), its tests under Wine (declared with each subsystem's
# own, the installer's among them), and the zip and the MSI for Windows users: no release
# without the maker's image; a development build made twice (the same bytes), checked for its
# files and entries. Then the signed release (a throwaway CA, a SoftHSM2 token and a PKCS#12
# file), from that build's programs.
phase Windows
await_build Windows
ctest --preset windows-cross -j "$jobs"
node tests/packaging/windows_packages.test.mjs build/package-windows
node tests/packaging/signing.test.mjs build/windows-cross build/windows-cross/signing-test

# The native tests again under ThreadSanitizer: those whose code runs threads in our own
# process (the tsan test preset says which are left out, and why; suppressions and options:
# tests/tsan.supp and the same preset). Before the fuzzers: these tests spend much of their
# time waiting on windows, and the fuzz build takes the CPU they leave; the fuzzers take both
# cores for their minutes, so nothing runs beside them.
phase tsan
await_build tsan
ctest --preset tsan -j "$jobs"

# The libFuzzer targets (clang, ASan + UBSan): every corpus input replayed, then each target
# fuzzed for a minute, two at a time. A finding fails here; its input is kept in
# build/fuzz/fuzz/<target>/findings/ and the fuzzer's log in build/fuzz/fuzz/<target>/run.log.
phase fuzz
await_build fuzz
ctest --preset fuzz -j 2
cat build/fuzz/fuzz/*/summary.txt
phase_end
