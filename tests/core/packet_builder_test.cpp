/*
 * Checks how an image is cut into 65-byte reports, each a leading zero byte and a 64-byte packet.
 * A patterned image goes into a builder, next_packet is called with 3, 5, 7 and so on until it
 * gives nothing, and headers, data and zero padding are read back from the raw bytes. The builder
 * keeps its place in the image between calls, so the order of calls decides which bytes a packet
 * gets.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "k7r/core/k7r_packet_builder.hpp"

namespace k7r::core {
namespace {

// The pattern repeats only every 256 bytes, far more than the 56 a packet can hold, so data
// shifted or swapped between neighbouring packets shows.
std::vector<std::uint8_t> image_of(std::size_t len) {
  std::vector<std::uint8_t> image(len);
  for (std::size_t i = 0; i < len; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

// The test reads fields at the loader's documented byte offsets, written out here rather than
// taken from the core's layout, so that a wrong offset there cannot pass unnoticed.
std::uint32_t u32_at(const Report& r, std::size_t packet_offset) {
  const std::uint8_t* p = r.data() + 1 + packet_offset;
  // p[3] is widened first because a byte of 0x80 or more shifted by 24 would not fit the int it is
  // promoted to.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Every data packet of an image, as the update procedure numbers them.
std::vector<Report> all_packets(PacketBuilder& builder) {
  std::vector<Report> packets;
  for (std::uint32_t n = 3; auto r = builder.next_packet(n); n += 2) packets.push_back(*r);
  return packets;
}

TEST(PacketBuilder, HundredByteImageGivesTheWorkedExample) {
  const auto image = image_of(100);
  PacketBuilder builder(image, 0);

  auto first = builder.next_packet(3);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0], 0);
  EXPECT_EQ(u32_at(*first, 0), 0xA0u);
  EXPECT_EQ(u32_at(*first, 4), 3u);
  EXPECT_EQ(u32_at(*first, 8), 0u);
  EXPECT_EQ(u32_at(*first, 12), 100u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 48, first->begin() + 17));
  EXPECT_EQ(builder.cursor(), 48u);

  // The second header is 8 bytes, so the remaining 52 image bytes start at 9 and end at 61,
  // leaving 4 bytes of zeros.
  auto second = builder.next_packet(5);
  ASSERT_TRUE(second);
  EXPECT_EQ(u32_at(*second, 0), 0u);
  EXPECT_EQ(u32_at(*second, 4), 5u);
  EXPECT_TRUE(std::equal(image.begin() + 48, image.end(), second->begin() + 9));
  EXPECT_TRUE(std::all_of(second->begin() + 61, second->end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(builder.cursor(), 100u);

  EXPECT_FALSE(builder.next_packet(7));
  EXPECT_FALSE(builder.next_packet(9));
  EXPECT_EQ(builder.cursor(), 100u);
}

struct SizeCase {
  std::size_t len;
  std::size_t packets;
  std::size_t last_packet_data;  // image bytes in the last packet
};

class PacketBuilderSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PacketBuilderSizes, CutsTheImageIntoPacketsThatReassembleIt) {
  const auto [len, expected_packets, last_data] = GetParam();
  const auto image = image_of(len);
  PacketBuilder builder(image, 0);
  const auto packets = all_packets(builder);
  ASSERT_EQ(packets.size(), expected_packets);
  EXPECT_EQ(builder.cursor(), len);

  std::vector<std::uint8_t> rebuilt;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Report& r = packets[i];
    // The first header also carries the start address and the image length, leaving 48 bytes for
    // data against 56 later.
    const std::size_t header = i == 0 ? 16 : 8;
    const std::size_t data = i + 1 == packets.size() ? last_data : 64 - header;
    EXPECT_EQ(u32_at(r, 0), i == 0 ? 0xA0u : 0u);
    EXPECT_EQ(u32_at(r, 4), 3 + 2 * i);
    rebuilt.insert(rebuilt.end(), r.begin() + 1 + header, r.begin() + 1 + header + data);
    EXPECT_TRUE(std::all_of(r.begin() + 1 + header + data, r.end(), [](auto b) { return b == 0; }))
        << "padding after the image in packet " << i;
  }
  EXPECT_EQ(rebuilt, image);
}

// 48 fills the first packet and 104 = 48 + 56 the second, so 49 and 105 each spill one byte into
// another. For 262144, 262096 bytes follow the first packet: 4680 full packets and 16 bytes over,
// 4682 packets in all.
INSTANTIATE_TEST_SUITE_P(Boundaries, PacketBuilderSizes,
                         testing::Values(SizeCase{0, 0, 0}, SizeCase{1, 1, 1}, SizeCase{47, 1, 47},
                                         SizeCase{48, 1, 48}, SizeCase{49, 2, 1},
                                         SizeCase{103, 2, 55}, SizeCase{104, 2, 56},
                                         SizeCase{105, 3, 1},
                                         SizeCase{262144, 1 + (262144 - 48 + 55) / 56,
                                                  (262144 - 48) % 56 ? (262144 - 48) % 56 : 56}));

TEST(PacketBuilder, FirstPacketCarriesTheStartAddressGiven) {
  const auto image = image_of(10);
  PacketBuilder builder(image, 0x12345678);
  EXPECT_EQ(u32_at(*builder.next_packet(3), 8), 0x12345678u);
}

TEST(PacketChecksum, SumsAllReportBytes) {
  // 0xA6 + 1 + 1 = 166 + 2.
  EXPECT_EQ(packet_checksum(sync_packno_report()), 168u);
  Report full;
  full.fill(0xFF);
  full[0] = 0;
  // 64 * 255, so the sum is not cut to one byte.
  EXPECT_EQ(packet_checksum(full), 16320u);
  const Report sync = sync_packno_report();
  const std::uint8_t expected[12] = {0, 0xA6, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), sync.begin()));
  EXPECT_TRUE(std::all_of(sync.begin() + 12, sync.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace k7r::core
