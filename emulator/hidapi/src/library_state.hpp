// What the emulated library keeps for the whole process: the configuration last read, the open
// handles, the counters and the first violation that the introspection reports, and hidapi's
// one error text. One mutex guards everything but the error text (unguarded, as in hidapi); it
// is never held while a read waits, nor while a call holds the error text.
#pragma once

#include <hidapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "device_table.hpp"
#include "emulated_link.hpp"
#include "global_error_text.hpp"
#include "k7r/emu/answer_timer.hpp"
#include "k7r/emu/loader_model.hpp"
#include "k7r/emulated_speaker.h"

// hidapi's opaque handle: one open device.
struct hid_device_ {
  hid_device_(std::shared_ptr<const k7r::emu::Config> config, const k7r::emu::DeviceEntry& device)
      : entry(device), link(std::move(config), device) {}
  hid_device_(const hid_device_&) = delete;
  hid_device_& operator=(const hid_device_&) = delete;
  ~hid_device_() { k7r::emu::free_device_info(info); }

  k7r::emu::DeviceEntry entry;
  hid_device_info* info = k7r::emu::make_device_info(entry);
  k7r::emu::EmulatedLink link;
  bool nonblocking = false;
};

namespace k7r::emu {

struct LibraryState {
  std::mutex mutex;
  std::shared_ptr<const Config> config = std::make_shared<Config>();
  std::string printed_config_errors;
  k7r_emu_counters counters{};
  std::string first_violation;
  std::shared_ptr<Session> last_session;  // of the speaker opened last
  std::vector<hid_device*> open;
  std::vector<int> read_timeouts;  // distinct, in the order first asked
  AchievedDelay achieved;          // of every delayed answer delivered
};

// Never destroyed: a program may still call in while static destructors run.
LibraryState& library();
// hid_error(NULL)'s text, never destroyed either.
GlobalErrorText& global_error();

// Reads the configuration again and prints what it cannot understand, once per new text.
std::shared_ptr<const Config> refresh_config();

// The rest want the mutex held.
bool is_open(const LibraryState& s, const hid_device* dev);
// Keeps the first violation; `config` decides whether it is logged.
void record_violation(LibraryState& s, const Config& config, const std::string& text);
// Shared start of every call on a device handle: a handle that is not open is a host fault.
// Returns false (and has recorded it) when the handle is not usable.
bool check_handle(LibraryState& s, hid_device* dev, const char* function);
// Keeps a read's time-out as the host asked for it (the first MAX_READ_TIMEOUTS distinct ones).
void note_read_timeout(LibraryState& s, int milliseconds);

// Enough for any sane host; a host that computes a fresh time-out per read fills it quickly.
inline constexpr std::size_t MAX_READ_TIMEOUTS = 16;

// The end of every call that rewrites the global error text: writes `text` (empty: none) and
// holds it; a call on another thread that touched the text meanwhile is a host fault. Takes
// the mutex itself; call it without.
void set_global_error(const char* function, std::wstring_view text);

}  // namespace k7r::emu
