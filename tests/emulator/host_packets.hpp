// The packets a correct host sends, written here from the packet format rather than taken from
// the loader model's own layout, so that the tests check the model instead of repeating it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace k7r::emu::test {

// One output packet without the report ID.
using Packet = std::array<std::uint8_t, 64>;

inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// `p` with a little-endian u32 at packet byte `at`.
inline Packet with(Packet p, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return p;
}

inline std::uint32_t checksum(const Packet& p) {
  std::uint32_t sum = 0;
  for (const auto b : p) sum += b;
  return sum;
}

inline std::vector<std::uint8_t> make_image(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

// SYNC_PACKNO: command 0xA6, packet number 1, value 1.
inline Packet sync_packet() { return with(with(with(Packet{}, 0, 0xA6), 4, 1), 8, 1); }

// The data packets for the image, numbered 3, 5, 7...: CMD_UPDATE_APROM (0xA0, start address
// 0, the image's length, 48 image bytes) first, then 56 image bytes each.
inline std::vector<Packet> data_packets(const std::vector<std::uint8_t>& image) {
  std::vector<Packet> packets;
  for (std::size_t at = 0; at < image.size();) {
    Packet p{};
    std::size_t data = 8;
    if (at == 0) {
      p = with(with(p, 0, 0xA0), 12, static_cast<std::uint32_t>(image.size()));
      data = 16;
    }
    p = with(p, 4, static_cast<std::uint32_t>(3 + 2 * packets.size()));
    const std::size_t chunk = std::min(p.size() - data, image.size() - at);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), chunk,
                p.begin() + static_cast<std::ptrdiff_t>(data));
    at += chunk;
    packets.push_back(p);
  }
  return packets;
}

// SYNC_PACKNO, then the data packets.
inline std::vector<Packet> update_packets(const std::vector<std::uint8_t>& image) {
  std::vector<Packet> packets{sync_packet()};
  for (const auto& p : data_packets(image)) packets.push_back(p);
  return packets;
}

}  // namespace k7r::emu::test
