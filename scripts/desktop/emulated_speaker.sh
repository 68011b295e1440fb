#!/usr/bin/env bash
# The emulated speaker's settings for a shell script, from their one list
# (emulator/hidapi/settings.txt), so that none of the caller's shell leaks into a run.
#
# Sourced:  source scripts/desktop/emulated_speaker.sh
#           env "${EMULATED_SPEAKER_CLEARED[@]}" LD_PRELOAD=... [K7R_EMU_...=...] PROGRAM
#   EMULATED_SPEAKER_CLEARED holds one env(1) option per setting that unsets it. Returns 1, with
#   the reason on standard error, when the list cannot be read.

EMULATED_SPEAKER_CLEARED=()
while read -r name _; do
  if [[ $name == K7R_EMU_* ]]; then EMULATED_SPEAKER_CLEARED+=("--unset=$name"); fi
done <"$(dirname "${BASH_SOURCE[0]}")/../../emulator/hidapi/settings.txt" || true
if ((${#EMULATED_SPEAKER_CLEARED[@]} == 0)); then
  echo "emulated_speaker.sh: no setting read from emulator/hidapi/settings.txt" >&2
  return 1
fi
