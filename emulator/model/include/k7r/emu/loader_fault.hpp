// Faults the loader model can inject into one exchange: exchange 0 answers SYNC_PACKNO,
// exchange k > 0 the k-th data packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7r::emu {

enum class LoaderFaultKind {
  Write,     // the speaker is gone before exchange k's packet arrives
  Read,      // the speaker takes exchange k's packet and is gone before it answers
  Timeout,   // exchange k is never answered; the loader takes the next packet as usual
  Short,     // exchange k's answer has only `arg` bytes (0..64)
  Checksum,  // exchange k's answer carries checksum `arg` (default: the right one + 1)
  PacketNo,  // exchange k's answer carries packet number `arg` (default: the right one + 2)
};

struct LoaderFault {
  LoaderFaultKind kind = LoaderFaultKind::Timeout;
  std::uint32_t exchange = 0;
  std::optional<std::uint32_t> arg;
};

enum class FaultParse { Parsed, NotALoaderFault, Malformed };

// One item of a fault list, "NAME@K" or "NAME@K:N" (decimal or 0x hex numbers).
FaultParse parse_loader_fault(std::string_view item, LoaderFault& fault);

// A whole list separated by ',' or ';'; items that are not understood go to `errors` as
// "<source>: cannot understand \"ITEM\"".
std::vector<LoaderFault> parse_loader_faults(std::string_view text, std::string_view source,
                                             std::vector<std::string>& errors);

}  // namespace k7r::emu
