/*
 * Gives a test two views of the same library state: a table of C functions for one in the same
 * process, and a key=value text for one that reads a file. The table's functions each lock the
 * mutex for one call and copy results into the caller's buffer, so two successive calls may see
 * different moments. The report builder locks nothing, because hid_close calls it with the mutex
 * already held.
 */
#include "introspection.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace k7r::emu {

namespace {

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) {
    // The comma goes before each value except the first, so 100 and -1 give "100,-1" and an empty
    // list gives an empty text.
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

size_t copy_text(const std::string& text, char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) {
    // With size 4, a ten-character text leaves three characters and a terminator in the buffer,
    // yet the return value is 10. A caller can thus detect truncation, or pass null to learn the
    // length first.
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

void emu_reset(void) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  s.counters = {};
  s.first_violation.clear();
  // Open handles, the configuration and its printed errors survive a reset. The image functions
  // report nothing until another speaker is opened, even if one is open now.
  s.last_session.reset();
  s.read_timeouts.clear();
  s.achieved = {};
}

void emu_counters(k7r_emu_counters* out) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (out != nullptr) *out = s.counters;
}

int emu_violated(void) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  return s.first_violation.empty() ? 0 : 1;
}

size_t emu_violation(char* buffer, size_t size) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  return copy_text(s.first_violation, buffer, size);
}

size_t emu_image_size(void) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  return s.last_session ? s.last_session->image.size() : 0;
}

size_t emu_image(unsigned char* buffer, size_t size) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!s.last_session || buffer == nullptr) return 0;
  const size_t n = std::min(size, s.last_session->image.size());
  if (n > 0) std::memcpy(buffer, s.last_session->image.data(), n);
  return n;
}

long long emu_image_declared_length(void) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  // -1 stands both for no session and for a session without a declared length, which keeps a
  // declared length of 0 distinct.
  if (!s.last_session || !s.last_session->declared_length) return -1;
  return *s.last_session->declared_length;
}

int emu_image_complete(void) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  return s.last_session && s.last_session->complete ? 1 : 0;
}

size_t emu_read_timeouts(int* out, size_t size) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (out != nullptr)
    std::copy_n(s.read_timeouts.begin(), std::min(size, s.read_timeouts.size()), out);
  // Returns how many are held, not how many were copied: with five held and room for two, two are
  // written and 5 is returned.
  return s.read_timeouts.size();
}

size_t emu_config_errors(char* buffer, size_t size) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  return copy_text(s.printed_config_errors, buffer, size);
}

}  // namespace

std::string mean_delay_text(const AchievedDelay& achieved) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", achieved.mean_ms());
  return text;
}

std::string spun_text(const AchievedDelay& achieved) {
  char text[32];
  // Nanoseconds divided by 1e6 are milliseconds, so 2500000 gives "2.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(achieved.spun_ns) / 1e6);
  return text;
}

std::string session_report(const LibraryState& s, const Session& session) {
  const auto& c = s.counters;
  // The array fixes the order of the report's lines. A length that was never declared leaves its
  // value empty, unlike a declared 0.
  const std::pair<const char*, std::string> fields[] = {
      {"opens", std::to_string(c.opens)},
      {"closes", std::to_string(c.closes)},
      {"writes", std::to_string(c.writes)},
      {"reads", std::to_string(c.reads)},
      {"read_timeouts", joined(s.read_timeouts)},
      {"violated", s.first_violation.empty() ? "0" : "1"},
      {"violation", s.first_violation},
      {"bytes_received", std::to_string(session.image.size())},
      {"declared_length",
       session.declared_length ? std::to_string(*session.declared_length) : std::string()},
      {"completed", session.complete ? "1" : "0"},
      {"delayed_answers", std::to_string(s.achieved.answers)},
      {"mean_delay_ms", mean_delay_text(s.achieved)},
      {"spun_ms", spun_text(s.achieved)},
  };
  std::string report;
  for (const auto& [key, value] : fields) {
    report += key;
    report += '=';
    report += value;
    report += '\n';
  }
  return report;
}

}  // namespace k7r::emu

extern "C" const struct k7r_emu_interface* k7r_emu_get_interface(void) {
  using namespace k7r::emu;
  // The initialisers are matched by position and must follow the struct's member order. Several
  // functions share a signature, so swapping two of those would still compile.
  static const k7r_emu_interface api{K7R_EMU_INTERFACE_VERSION,
                                     emu_reset,
                                     emu_counters,
                                     emu_violated,
                                     emu_violation,
                                     emu_image_size,
                                     emu_image,
                                     emu_image_declared_length,
                                     emu_image_complete,
                                     emu_config_errors,
                                     emu_read_timeouts};
  return &api;
}
