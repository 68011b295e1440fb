// What the library tells about the host beyond hidapi's functions: the k7r_emu_interface of
// k7r/emulated_speaker.h for a test in the same process, and the K7R_EMU_REPORT file for one
// in another.
#pragma once

#include <string>

#include "library_state.hpp"

namespace k7r::emu {

// The mean achieved delay in ms, as the report and the log give it.
std::string mean_delay_text(const AchievedDelay& achieved);
// How long the reads read the clock waiting for answers, in ms, as the report gives it.
std::string spun_text(const AchievedDelay& achieved);

// The K7R_EMU_REPORT text at a close: the counters since the last reset and the closed
// speaker's session. Wants the mutex held.
std::string session_report(const LibraryState& s, const Session& session);

}  // namespace k7r::emu
