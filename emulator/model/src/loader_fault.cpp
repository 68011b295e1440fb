/*
 * Turns fault settings such as "checksum@3:7" into LoaderFault values. One function reads a single
 * item against a fixed table of names; the other splits a list and feeds it through item by item.
 * An item that does not parse becomes an error text, and the rest of the list is still read.
 */
#include "k7r/emu/loader_fault.hpp"

#include <algorithm>

#include "k7r/emu/setting_text.hpp"

namespace k7r::emu {

namespace {

struct Name {
  std::string_view name;
  LoaderFaultKind kind;
  bool needs_arg;
};

constexpr Name NAMES[] = {
    {"write", LoaderFaultKind::Write, false},       {"read", LoaderFaultKind::Read, false},
    {"timeout", LoaderFaultKind::Timeout, false},   {"short", LoaderFaultKind::Short, true},
    {"checksum", LoaderFaultKind::Checksum, false}, {"packno", LoaderFaultKind::PacketNo, false},
};

}  // namespace

FaultParse parse_loader_fault(std::string_view item, LoaderFault& fault) {
  item = trim(item);
  const auto at = item.find('@');
  // The colon is looked for from the '@' on, so "short@2:8" gives the name short, exchange 2 and
  // argument 8.
  const auto colon = item.find(':', at == std::string_view::npos ? 0 : at);
  const auto name = item.substr(0, std::min(at, colon));
  const auto* entry = std::find_if(std::begin(NAMES), std::end(NAMES),
                                   [&](const Name& n) { return n.name == name; });
  if (entry == std::end(NAMES)) return FaultParse::NotALoaderFault;
  if (at == std::string_view::npos) return FaultParse::Malformed;
  const auto exchange = parse_u32(item.substr(at + 1, colon - at - 1));
  if (!exchange) return FaultParse::Malformed;
  // Filled in before the argument is checked, so a caller may use fault only when the result is
  // Parsed.
  fault = LoaderFault{entry->kind, *exchange, std::nullopt};
  if (colon != std::string_view::npos) {
    fault.arg = parse_u32(item.substr(colon + 1));
    if (!fault.arg) return FaultParse::Malformed;
  }
  // LoaderModel::receive dereferences the argument of short unchecked and uses it as the answer
  // length, so it must be present and within the 64 answer bytes.
  if (entry->needs_arg && (!fault.arg || *fault.arg > 64)) return FaultParse::Malformed;
  return FaultParse::Parsed;
}

std::vector<LoaderFault> parse_loader_faults(std::string_view text, std::string_view source,
                                             std::vector<std::string>& errors) {
  std::vector<LoaderFault> faults;
  for (const auto item : split_items(text, ",;")) {
    if (item.empty()) continue;
    LoaderFault fault;
    if (parse_loader_fault(item, fault) == FaultParse::Parsed) {
      faults.push_back(fault);
    } else {
      errors.push_back(std::string(source) + ": cannot understand \"" + std::string(item) + "\"");
    }
  }
  return faults;
}

}  // namespace k7r::emu
