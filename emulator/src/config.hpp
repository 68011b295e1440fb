// Configuration of the emulated speaker: which devices are plugged in, which faults to inject,
// how long answers take, and where to write reports. Read from K7R_EMU_* environment variables
// and, when K7R_EMU_CONFIG names a file, from that file's KEY=VALUE lines, which take precedence.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/emu/loader_fault.hpp"

namespace k7r::emu {

inline constexpr std::uint16_t SPEAKER_VENDOR_ID = 0x0416;
inline constexpr std::uint16_t SPEAKER_PRODUCT_ID = 0x3F00;

struct DeviceEntry {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::wstring> product;  // nullopt: the device reports no product string
  std::wstring manufacturer;
  std::wstring serial;
  std::string path;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;

  bool is_speaker() const {
    return vendor_id == SPEAKER_VENDOR_ID && product_id == SPEAKER_PRODUCT_ID;
  }
};

// Faults of the HID library itself. The faults of one exchange belong to the loader model
// (k7r/emu/loader_fault.hpp), which applies them whatever the transport.
enum class LibraryFault {
  Init,       // hid_init fails
  Enumerate,  // hid_enumerate fails
  Open,       // hid_open / hid_open_path fail
};

struct Config {
  std::vector<DeviceEntry> devices;
  std::vector<LibraryFault> library_faults;
  std::vector<LoaderFault> loader_faults;  // given to every opened speaker's loader
  double delay_ms = 0;                     // time from a write until its answer can be read
  double timeout_scale = 1;                // applied to every read time-out the host asks for
  std::optional<double> max_wait_ms;       // upper bound for any wait, including blocking reads
  std::string report_path;                 // key=value report rewritten at every hid_close
  std::string image_out_path;       // received image, written when the last packet is acknowledged
  bool log = false;                 // one line on standard error per notable event
  std::vector<std::string> errors;  // configuration items that could not be understood

  bool has_fault(LibraryFault fault) const;
};

// The configuration as the environment and the optional file give it right now.
Config load_config();

// Builds a configuration from KEY=VALUE pairs whose keys carry the K7R_EMU_ prefix; a key that
// is absent keeps its default (one speaker, no faults, no delay, real time-outs).
Config parse_config(const std::map<std::string, std::string>& values);

std::vector<DeviceEntry> parse_devices(std::string_view text, std::vector<std::string>& errors);
// Library faults and loader faults, separated by ',' or ';'.
void parse_faults(std::string_view text, Config& config);

}  // namespace k7r::emu
