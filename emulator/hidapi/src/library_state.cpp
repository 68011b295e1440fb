/*
 * Keeps the state shared by the whole process and the rules for reaching it. refresh_config and
 * set_global_error lock the mutex themselves and must be entered without it, while the helpers
 * that take a LibraryState rely on the caller's lock.
 */
#include "library_state.hpp"

#include <algorithm>
#include <cstdio>

namespace k7r::emu {

LibraryState& library() {
  static LibraryState* s = new LibraryState;
  return *s;
}

GlobalErrorText& global_error() {
  static GlobalErrorText* text = new GlobalErrorText;
  return *text;
}

std::shared_ptr<const Config> refresh_config() {
  auto fresh = std::make_shared<const Config>(load_config());
  std::string errors;
  for (const auto& e : fresh->errors) errors += e + "\n";
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  // Unchanged errors are not printed again, but a clean configuration in between empties the
  // stored text, so the same mistake is then reported anew.
  if (errors != s.printed_config_errors) {
    // A misspelt fault would otherwise let a test pass without the fault ever happening.
    if (!errors.empty()) std::fprintf(stderr, "k7r-emulated-speaker: %s", errors.c_str());
    s.printed_config_errors = errors;
  }
  s.config = fresh;
  return fresh;
}

bool is_open(const LibraryState& s, const hid_device* dev) {
  // Compares addresses without dereferencing, so a handle already deleted can be looked up.
  return dev != nullptr && std::find(s.open.begin(), s.open.end(), dev) != s.open.end();
}

void record_violation(LibraryState& s, const Config& config, const std::string& text) {
  log_line(config, "host violated the protocol: " + text);
  if (s.first_violation.empty()) s.first_violation = text;
}

bool check_handle(LibraryState& s, hid_device* dev, const char* function) {
  if (is_open(s, dev)) return true;
  record_violation(s, *s.config, std::string(function) + " on a device handle that is not open");
  const std::string name(function);
  // Uses the plain rewrite because the caller holds the mutex, which set_global_error could try to
  // lock again after its sleep.
  global_error().rewrite(std::wstring(name.begin(), name.end()) + L": invalid device handle");
  return false;
}

void note_read_timeout(LibraryState& s, int milliseconds) {
  if (s.read_timeouts.size() < MAX_READ_TIMEOUTS &&
      std::find(s.read_timeouts.begin(), s.read_timeouts.end(), milliseconds) ==
          s.read_timeouts.end()) {
    s.read_timeouts.push_back(milliseconds);
  }
}

void set_global_error(const char* function, std::wstring_view text) {
  // The hold runs before the lock below, so other calls can proceed during it.
  if (global_error().rewrite_and_hold(text)) return;
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  record_violation(s, *s.config,
                   std::string(function) +
                       " overlapped another thread's use of the global error text (hid_init, "
                       "hid_exit, hid_enumerate, hid_open, hid_open_path and hid_error(NULL) "
                       "must not run concurrently)");
}

}  // namespace k7r::emu
