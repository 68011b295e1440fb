/*
 * Turns raw setting strings into a Config. load_config gathers the strings, environment first and
 * the optional file's lines over them, and parse_config converts them with the help of
 * parse_devices and parse_faults. Input that cannot be understood does not stop the parse: it
 * leaves a text in errors and the remaining settings still apply. Creating node files is left to
 * load_config, so parse_config by itself does not touch the file system.
 */
#include "config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "k7r/emu/setting_text.hpp"
#include "k7r/emu/settings.hpp"

namespace k7r::emu {

namespace {

std::optional<double> parse_non_negative(std::string_view s) {
  const std::string text(s);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text, so "5ms" fails because end stops at the m. errno was
  // cleared beforehand because strtod sets it only on failure, as for 1e999. Writing !(value >= 0)
  // instead of value < 0 also rejects NaN.
  if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !(value >= 0)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

void log_line(const Config& config, const std::string& text) {
  if (config.log) std::fprintf(stderr, "k7r-emulated-speaker: %s\n", text.c_str());
}

bool Config::has_fault(LibraryFault fault) const {
  return std::find(library_faults.begin(), library_faults.end(), fault) != library_faults.end();
}

// Appends to the lists in config, so duplicates are kept and the order of the text is preserved.
// Names of library faults are tried first; any other item goes to the loader's parser.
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
  for (const auto item : split_items(text, ",;")) {
    if (item.empty()) continue;
    const auto* library = std::find_if(std::begin(LIBRARY_FAULTS), std::end(LIBRARY_FAULTS),
                                       [&](const Name& n) { return n.name == item; });
    LoaderFault fault;
    if (library != std::end(LIBRARY_FAULTS)) {
      config.library_faults.push_back(library->fault);
    } else if (parse_loader_fault(item, fault) == FaultParse::Parsed) {
      config.loader_faults.push_back(fault);
    } else {
      config.errors.push_back(std::string(setting::FAULT) + ": cannot understand \"" +
                              std::string(item) + "\"");
    }
  }
}

Config parse_config(const std::map<std::string, std::string>& values) {
  Config config;
  const auto get = [&](std::string_view key) -> const std::string* {
    const auto it = values.find(std::string(key));
    return it == values.end() ? nullptr : &it->second;
  };
  // Absent and empty differ here: without the key there is one speaker, while an empty value gives
  // no devices at all.
  if (const auto* devices = get(setting::DEVICES)) {
    config.devices = parse_devices(*devices, config.errors);
  } else {
    config.devices = parse_devices("speaker", config.errors);
  }
  if (const auto* nodes = get(setting::NODES); nodes != nullptr && !trim(*nodes).empty()) {
    config.nodes_dir = std::string(trim(*nodes));
    // Replaces the per-process paths that parse_devices assigned. The index counts accepted
    // devices only, so it matches the position in the enumeration.
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
      config.devices[i].path = node_path(config.nodes_dir, i);
    }
  }
  if (const auto* faults = get(setting::FAULT)) parse_faults(*faults, config);
  // A blank value keeps the default silently; a malformed one keeps it too but is reported.
  const auto number = [&](std::string_view key, auto apply) {
    const auto* text = get(key);
    if (text == nullptr || trim(*text).empty()) return;
    if (const auto value = parse_non_negative(trim(*text))) {
      apply(*value);
    } else {
      config.errors.push_back(std::string(key) + ": not a non-negative number: \"" + *text + "\"");
    }
  };
  number(setting::DELAY_MS, [&](double v) { config.delay_ms = v; });
  number(setting::TIMEOUT_SCALE, [&](double v) { config.timeout_scale = v; });
  number(setting::MAX_WAIT_MS, [&](double v) { config.max_wait_ms = v; });
  if (const auto* path = get(setting::REPORT)) config.report_path = std::string(trim(*path));
  if (const auto* path = get(setting::IMAGE_OUT)) config.image_out_path = std::string(trim(*path));
  if (const auto* log = get(setting::LOG)) {
    const auto v = trim(*log);
    // Any non-empty text except "0" turns the log on, even "false".
    config.log = !v.empty() && v != "0";
  }
  return config;
}

Config load_config() {
  std::map<std::string, std::string> values;
  for (const auto key : SETTING_KEYS) {
    if (const char* value = std::getenv(std::string(key).c_str())) values[std::string(key)] = value;
  }
  std::vector<std::string> errors;
  if (const char* path = std::getenv(std::string(setting::CONFIG).c_str());
      path != nullptr && *path != '\0') {
    // A missing file is not an error: a test may create it only when it plugs a speaker in.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      const auto text = trim(line);
      if (text.empty() || text.front() == '#') continue;
      const auto eq = text.find('=');
      // Without '=' the whole line becomes the key, and the npos test below rejects it before eq +
      // 1 could wrap to 0. The prefix is optional: "DEVICES = mouse" sets K7R_EMU_DEVICES to
      // "mouse". Only the first '=' splits, so a value may contain more.
      std::string key(trim(text.substr(0, eq)));
      if (key.rfind(SETTING_PREFIX, 0) != 0) key.insert(0, SETTING_PREFIX);
      if (eq == std::string_view::npos ||
          std::find(std::begin(SETTING_KEYS), std::end(SETTING_KEYS), key) ==
              std::end(SETTING_KEYS)) {
        errors.push_back(std::string(path) + ": cannot understand \"" + std::string(text) + "\"");
        continue;
      }
      values[key] = std::string(trim(text.substr(eq + 1)));
    }
  }
  Config config = parse_config(values);
  // parse_config starts a fresh Config, so the file's errors are kept apart until now and placed
  // ahead of those about values.
  config.errors.insert(config.errors.begin(), errors.begin(), errors.end());
  // Only with a nodes folder are the device paths meant to be real files.
  if (!config.nodes_dir.empty()) make_node_files(config.devices);
  return config;
}

}  // namespace k7r::emu
