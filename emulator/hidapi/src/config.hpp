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

#include "device_table.hpp"
#include "k7r/emu/loader_fault.hpp"

namespace k7r::emu {

// Faults of the HID library itself. The faults of one exchange belong to the loader model
// (k7r/emu/loader_fault.hpp), which applies them whatever the transport.
enum class LibraryFault {
  Init,       // hid_init fails
  Enumerate,  // hid_enumerate fails
  Open,       // hid_open / hid_open_path fail
};

struct Config {
  std::vector<DeviceEntry> devices;
  std::string nodes_dir;  // when set, device i's path is the file <nodes_dir>/hidraw<i>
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

// Library faults and loader faults, separated by ',' or ';'.
void parse_faults(std::string_view text, Config& config);

// One line "k7r-emulated-speaker: TEXT" on standard error, when the configuration asks for a log.
void log_line(const Config& config, const std::string& text);

}  // namespace k7r::emu
