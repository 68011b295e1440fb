// Host-side work per packet: building the report and summing it for the acknowledgement.
#include <benchmark/benchmark.h>

#include <vector>

#include "k7r/core/k7r_packet_builder.hpp"

namespace {

void BM_BuildAndChecksumEveryPacket(benchmark::State& state) {
  const std::vector<std::uint8_t> image(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::size_t packets = 0;
  for (auto _ : state) {
    k7r::core::PacketBuilder builder(image, 0);
    k7r::core::Report report;
    std::uint32_t sum = 0;
    for (std::uint32_t n = 3; builder.next_packet(n, report); n += 2) {
      sum += k7r::core::packet_checksum(report);
      ++packets;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Printed as seconds per packet ("25n" is 25 ns).
  state.counters["per_packet"] = benchmark::Counter(
      static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildAndChecksumEveryPacket)->Arg(256 * 1024)->Arg(4 * 1024 * 1024);

}  // namespace
