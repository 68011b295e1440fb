/*
 * Builds the emulator's Config from text settings. load_config collects the environment variables,
 * lays the lines of the optional file over them and hands the merged map to parse_config, which
 * sends the device and fault lists to their own parsers and converts the remaining values itself.
 * Nothing here stops at a bad setting: it is skipped or keeps its default, and a message goes to
 * the errors list for the caller to show.
 */
#include "config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "k7r/emu/setting_text.hpp"

namespace k7r::emu {

namespace {

constexpr std::string_view PREFIX = "K7R_EMU_";
// The names that are read from the environment and accepted in the file. A new setting needs an
// entry here as well as its handling in parse_config.
constexpr std::string_view KEYS[] = {
    "K7R_EMU_DEVICES",     "K7R_EMU_FAULT",  "K7R_EMU_DELAY_MS",  "K7R_EMU_TIMEOUT_SCALE",
    "K7R_EMU_MAX_WAIT_MS", "K7R_EMU_REPORT", "K7R_EMU_IMAGE_OUT", "K7R_EMU_LOG",
};

// Empty items stay in the result, so callers skip them themselves.
std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find_first_of(separators);
    parts.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Copies the view because strtod needs a terminated string. The whole text must be used up, and
// overflow is refused through errno.
std::optional<double> parse_non_negative(std::string_view s) {
  const std::string text(s);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Written as !(value >= 0) so that NaN, which fails every comparison, is rejected together with
  // negative numbers.
  if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !(value >= 0)) {
    return std::nullopt;
  }
  return value;
}

// Appends a code value as wchar_t text: UTF-32 on Linux; UTF-16 on Windows, where a value
// beyond the BMP takes a surrogate pair and one beyond Unicode has no form (false).
bool append_wide(std::wstring& out, std::uint32_t value) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (value > 0x10FFFF) return false;
    if (value >= 0x10000) {
      // Example: 0x1F50A less 0x10000 is 0xF50A; its upper bits 0x3D give 0xD83D and its lower ten
      // bits 0x10A give 0xDD0A.
      out.push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
      return true;
    }
  }
  out.push_back(static_cast<wchar_t>(value));
  return true;
}

// UTF-8 to wchar_t text, with \u{HEX} standing for any code value (even ones that are not valid
// text, such as lone surrogates or values above 0x10FFFF) and \\ for a backslash.
std::optional<std::wstring> decode_text(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte == '\\') {
      if (s.substr(i, 2) == "\\\\") {
        out.push_back(L'\\');
        i += 2;
        continue;
      }
      const auto close = s.find('}', i);
      // Also catches a lone backslash at the end and any other escape; a literal backslash has to
      // be doubled.
      if (s.substr(i, 3) != "\\u{" || close == std::string_view::npos) return std::nullopt;
      const auto value = parse_u32(s.substr(i + 3, close - i - 3), 16);
      if (!value || !append_wide(out, *value)) return std::nullopt;
      i = close + 1;
      continue;
    }
    // The lead byte tells how many continuation bytes follow and supplies the top bits of the
    // code.
    int extra = 0;
    std::uint32_t code = byte;
    if (byte >= 0xF0 && byte < 0xF8) {
      extra = 3;
      code = byte & 0x07u;
    } else if (byte >= 0xE0) {
      extra = 2;
      code = byte & 0x0Fu;
    } else if (byte >= 0xC0) {
      extra = 1;
      code = byte & 0x1Fu;
    } else if (byte >= 0x80) {
      return std::nullopt;
    }
    // Keeps the loop below from reading past the end when the text stops in the middle of a
    // character.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3 and becomes 3 << 6 | 0x29 =
      // 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    if (!append_wide(out, code)) return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Fills in everything except path and serial, which depend on the position in the list and are set
// by parse_devices. When known comes back false the entry must not be used.
DeviceEntry kind_defaults(std::string_view kind, bool& known) {
  DeviceEntry d;
  known = true;
  if (kind == "speaker") {
    d.vendor_id = SPEAKER_VENDOR_ID;
    d.product_id = SPEAKER_PRODUCT_ID;
    d.product = L"K7R ISP";
    d.manufacturer = L"VELM Audio";
    d.usage_page = 0xFF00;
    d.usage = 0x01;
  } else if (kind == "keyboard") {
    d.vendor_id = 0x1A2B;
    d.product_id = 0x0001;
    d.product = L"USB Keyboard";
    d.manufacturer = L"Generic";
    d.usage_page = 0x01;
    d.usage = 0x06;
  } else if (kind == "mouse") {
    d.vendor_id = 0x1A2B;
    d.product_id = 0x0002;
    d.product = L"USB Optical Mouse";
    d.manufacturer = L"Generic";
    d.usage_page = 0x01;
    d.usage = 0x02;
  } else {
    // VVVV:PPPP in hexadecimal.
    const auto colon = kind.find(':');
    // With an explicit base parse_u32 strips no prefix, so the IDs are written as bare digits, and
    // "0x1A2B:0x0001" is refused.
    const auto vid = parse_u32(kind.substr(0, colon), 16);
    const auto pid =
        colon == std::string_view::npos ? std::nullopt : parse_u32(kind.substr(colon + 1), 16);
    // The range check has to precede the casts, which would silently cut a larger number to 16
    // bits.
    if (!vid || !pid || *vid > 0xFFFF || *pid > 0xFFFF) {
      known = false;
      return d;
    }
    d.vendor_id = static_cast<std::uint16_t>(*vid);
    d.product_id = static_cast<std::uint16_t>(*pid);
    d.product = L"HID Device";
    d.manufacturer = L"Generic";
    // The speaker's IDs given as numbers yield the same entry as the word "speaker". The recursion
    // ends there, as that name has its own branch.
    if (d.is_speaker()) {
      d = kind_defaults("speaker", known);
    } else {
      d.usage_page = 0xFF00;
      d.usage = 0x01;
    }
  }
  return d;
}

}  // namespace

bool Config::has_fault(LibraryFault fault) const {
  return std::find(library_faults.begin(), library_faults.end(), fault) != library_faults.end();
}

std::vector<DeviceEntry> parse_devices(std::string_view text, std::vector<std::string>& errors) {
  std::vector<DeviceEntry> devices;
  text = trim(text);
  if (text.empty() || text == "none") return devices;
  for (const auto item : split(text, ";")) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const auto kind = trim(item.substr(0, eq));
    bool known = false;
    DeviceEntry d = kind_defaults(kind, known);
    if (!known) {
      errors.push_back("K7R_EMU_DEVICES: unknown device \"" + std::string(kind) + "\"");
      continue;
    }
    // Without '=' the default product name stays. "speaker=" sets an empty name, which differs
    // from "@null", where the device has no product string at all.
    if (eq != std::string_view::npos) {
      const auto product = item.substr(eq + 1);
      if (product == "@null") {
        d.product.reset();
      } else if (auto decoded = decode_text(product)) {
        d.product = std::move(*decoded);
      } else {
        errors.push_back("K7R_EMU_DEVICES: cannot decode product string \"" + std::string(product) +
                         "\"");
        continue;
      }
    }
    // Counts accepted entries only, so a rejected one leaves no gap in the paths and serials.
    const auto index = devices.size();
    d.path = "k7r-emu:hidraw" + std::to_string(index);
    // Adding 1000 and dropping the first digit pads with zeros: index 12 becomes 1012 and then
    // EMU012.
    d.serial = L"EMU" + std::to_wstring(1000 + index).substr(1);
    devices.push_back(std::move(d));
  }
  return devices;
}

void parse_faults(std::string_view text, Config& config) {
  struct Name {
    std::string_view name;
    LibraryFault fault;
  };
  static constexpr Name LIBRARY_FAULTS[] = {
      {"init", LibraryFault::Init},
      {"enumerate", LibraryFault::Enumerate},
      {"open", LibraryFault::Open},
  };
  for (const auto item : split(text, ",;")) {
    if (item.empty()) continue;
    const auto* library = std::find_if(std::begin(LIBRARY_FAULTS), std::end(LIBRARY_FAULTS),
                                       [&](const Name& n) { return n.name == item; });
    LoaderFault fault;
    // Library faults must match by their bare name; anything else is tried as a loader fault,
    // which needs an '@' and an exchange number.
    if (library != std::end(LIBRARY_FAULTS)) {
      config.library_faults.push_back(library->fault);
    } else if (parse_loader_fault(item, fault) == FaultParse::Parsed) {
      config.loader_faults.push_back(fault);
    } else {
      config.errors.push_back("K7R_EMU_FAULT: cannot understand \"" + std::string(item) + "\"");
    }
  }
}

Config parse_config(const std::map<std::string, std::string>& values) {
  Config config;
  const auto get = [&](std::string_view key) -> const std::string* {
    const auto it = values.find(std::string(key));
    return it == values.end() ? nullptr : &it->second;
  };
  // Absent and empty differ here: without the key one speaker is plugged in, with an empty value
  // none.
  if (const auto* devices = get("K7R_EMU_DEVICES")) {
    config.devices = parse_devices(*devices, config.errors);
  } else {
    config.devices = parse_devices("speaker", config.errors);
  }
  if (const auto* faults = get("K7R_EMU_FAULT")) parse_faults(*faults, config);
  // A blank or unreadable value leaves the default in place, and only the unreadable one is
  // reported.
  const auto number = [&](std::string_view key, auto apply) {
    const auto* text = get(key);
    if (text == nullptr || trim(*text).empty()) return;
    if (const auto value = parse_non_negative(trim(*text))) {
      apply(*value);
    } else {
      config.errors.push_back(std::string(key) + ": not a non-negative number: \"" + *text + "\"");
    }
  };
  number("K7R_EMU_DELAY_MS", [&](double v) { config.delay_ms = v; });
  number("K7R_EMU_TIMEOUT_SCALE", [&](double v) { config.timeout_scale = v; });
  number("K7R_EMU_MAX_WAIT_MS", [&](double v) { config.max_wait_ms = v; });
  if (const auto* path = get("K7R_EMU_REPORT")) config.report_path = std::string(trim(*path));
  if (const auto* path = get("K7R_EMU_IMAGE_OUT")) config.image_out_path = std::string(trim(*path));
  if (const auto* log = get("K7R_EMU_LOG")) {
    const auto v = trim(*log);
    // Any text other than a blank or "0" turns logging on, even "no".
    config.log = !v.empty() && v != "0";
  }
  return config;
}

Config load_config() {
  std::map<std::string, std::string> values;
  for (const auto key : KEYS) {
    if (const char* value = std::getenv(std::string(key).c_str())) values[std::string(key)] = value;
  }
  std::vector<std::string> errors;
  // This variable is not among KEYS, so a file cannot name a further file.
  if (const char* path = std::getenv("K7R_EMU_CONFIG"); path != nullptr && *path != '\0') {
    // A missing file is not an error: a test may create it only when it plugs a speaker in.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      const auto text = trim(line);
      if (text.empty() || text.front() == '#') continue;
      const auto eq = text.find('=');
      std::string key(trim(text.substr(0, eq)));
      // File lines may leave the prefix out: DELAY_MS=5 sets K7R_EMU_DELAY_MS.
      if (key.rfind(PREFIX, 0) != 0) key.insert(0, PREFIX);
      if (eq == std::string_view::npos ||
          std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS)) {
        errors.push_back(std::string(path) + ": cannot understand \"" + std::string(text) + "\"");
        continue;
      }
      // Replaces the value from the environment, and of two lines with the same key the later one
      // wins.
      values[key] = std::string(trim(text.substr(eq + 1)));
    }
  }
  Config config = parse_config(values);
  // Puts complaints about the file's lines ahead of those about the values.
  config.errors.insert(config.errors.begin(), errors.begin(), errors.end());
  return config;
}

}  // namespace k7r::emu
