// The loader model's rules, run directly against the model: what it takes from a host, what it
// refuses, and where each injected exchange fault lands. Every transport carries these
// decisions out; their own tests show only how (emulated_speaker_test.cpp for hidapi).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_packets.hpp"
#include "k7r/emu/loader_fault.hpp"
#include "k7r/emu/loader_model.hpp"

namespace k7r::emu {
namespace {

using Action = Outcome::Action;
using test::checksum;
using test::data_packets;
using test::get32;
using test::make_image;
using test::Packet;
using test::sync_packet;
using test::update_packets;
using test::with;

TEST(LoaderModel, AnswersEachPacketAndKeepsTheImage) {
  for (const std::size_t size : {1, 48, 49, 100, 104, 5000}) {
    SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
    const auto image = make_image(size);
    const auto packets = update_packets(image);
    LoaderModel model;
    for (std::uint32_t k = 0; k < packets.size(); ++k) {
      const Outcome out = model.receive(packets[k]);
      ASSERT_EQ(out.action, Action::Answer) << "exchange " << k << ": " << out.violation;
      EXPECT_EQ(out.exchange, k);
      EXPECT_EQ(out.length, ANSWER_LEN);
      EXPECT_EQ(get32(out.answer.data()), checksum(packets[k]));
      EXPECT_EQ(get32(out.answer.data() + 4), 2 * k + 2);
      EXPECT_EQ(out.last, k + 1 == packets.size());
      EXPECT_FALSE(out.vanish_after);
    }
    EXPECT_EQ(model.session()->image, image);
    EXPECT_EQ(model.session()->declared_length, size);
  }
}

// Each mistake in a packet is the first violation, and the loader then takes packets without
// answering them.
TEST(LoaderModel, PacketMistakesAreViolationsThatSilenceTheLoader) {
  const auto data = data_packets(make_image(100));  // 0xA0 with 48 bytes, then 52 bytes
  const Packet short_image = data_packets(make_image(10))[0];
  struct Mistake {
    const char* name;
    std::vector<Packet> before;  // accepted first
    Packet packet;
    std::string expected;
  };
  const Mistake mistakes[] = {
      {"SYNC_PACKNO numbered 3",
       {},
       with(sync_packet(), 4, 3),
       "exchange 0: packet number 3, expected 1"},
      {"data before SYNC_PACKNO", {}, data[0], "exchange 0: packet number 3, expected 1"},
      {"SYNC_PACKNO value 0",
       {},
       with(sync_packet(), 8, 0),
       "exchange 0: SYNC_PACKNO value 0, expected 1"},
      {"SYNC_PACKNO with trailing data",
       {},
       with(sync_packet(), 20, 9),
       "exchange 0: packet byte 20 of SYNC_PACKNO is 0x9, expected 0"},
      {"even packet number",
       {sync_packet()},
       with(data[0], 4, 4),
       "exchange 1: packet number 4, expected 3"},
      {"packet number skipped",
       {sync_packet(), data[0]},
       with(data[1], 4, 7),
       "exchange 2: packet number 7, expected 5"},
      {"first data packet without CMD_UPDATE_APROM",
       {sync_packet()},
       with(data[0], 0, 0),
       "exchange 1: command 0x0, expected 0xA0"},
      {"CMD_UPDATE_APROM again",
       {sync_packet(), data[0]},
       with(data[1], 0, 0xA0),
       "exchange 2: command 0xA0, expected 0x0"},
      {"start address not 0",
       {sync_packet()},
       with(data[0], 8, 0x100),
       "exchange 1: start address 0x100, expected 0"},
      {"image length 0",
       {sync_packet()},
       with(data[0], 12, 0),
       "exchange 1: image length 0 in CMD_UPDATE_APROM"},
      {"garbage after a short image's end",
       {sync_packet()},
       with(short_image, 26, 0xEE),
       "exchange 1: packet byte 26 after the end of the image is 0xEE, expected 0"},
      {"garbage after the last packet's data",
       {sync_packet(), data[0]},
       with(data[1], 60, 1),
       "exchange 2: packet byte 60 after the end of the image is 0x1, expected 0"},
      {"packet after the last",
       {sync_packet(), data[0], data[1]},
       with(data[1], 4, 7),
       "exchange 3: packet after the last data packet"},
  };
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.name);
    LoaderModel model;
    for (const auto& p : mistake.before) ASSERT_EQ(model.receive(p).action, Action::Answer);
    const Outcome out = model.receive(mistake.packet);
    EXPECT_EQ(out.action, Action::Violation);
    EXPECT_EQ(out.violation, mistake.expected);
    EXPECT_TRUE(model.stopped());
    // Whatever comes next, a confused loader says nothing.
    EXPECT_EQ(model.receive(sync_packet()).action, Action::Ignore);
  }
  // The link hands over what it got; a packet that lost a byte on the way is refused too.
  LoaderModel model;
  const Packet sync = sync_packet();
  const Outcome out = model.receive(std::span(sync).first(PACKET_LEN - 1));
  EXPECT_EQ(out.violation, "exchange 0: packet of 63 bytes, expected 64");
}

// Where a host that checks every answer stops.
struct Stop {
  enum Kind { Done, Gone, GoneBeforeAnswer, NoAnswer, ShortAnswer, BadChecksum, BadPacketNo };
  Kind kind = Done;
  std::uint32_t exchange = 0;
  std::uint32_t value = 0;  // bytes answered, or the wrong field's value
  bool operator==(const Stop&) const = default;
};

void PrintTo(const Stop& s, std::ostream* os) {
  static const char* const NAMES[] = {"Done",        "Gone",        "GoneBeforeAnswer", "NoAnswer",
                                      "ShortAnswer", "BadChecksum", "BadPacketNo"};
  *os << NAMES[s.kind] << "@" << s.exchange << " value " << s.value;
}

// Runs a correct host's packets for the image through the model, reading 8 bytes of each answer
// (12 after the last data packet). `vanished_after` gets the exchange whose answer announced
// that the speaker goes right after it.
Stop run_update(LoaderModel& model, const std::vector<std::uint8_t>& image,
                std::optional<std::uint32_t>& vanished_after) {
  const auto packets = update_packets(image);
  for (std::uint32_t k = 0; k < packets.size(); ++k) {
    const Outcome out = model.receive(packets[k]);
    switch (out.action) {
      case Action::Vanish:
        return {out.accepted ? Stop::GoneBeforeAnswer : Stop::Gone, k, 0};
      case Action::Silent:
        return {Stop::NoAnswer, k, 0};
      case Action::Violation:
      case Action::Ignore:
        ADD_FAILURE() << "exchange " << k << ": " << out.violation;
        return {};
      case Action::Answer:
        break;
    }
    if (out.vanish_after) vanished_after = k;
    const std::size_t m = k > 0 && k + 1 == packets.size() ? 12 : 8;
    if (out.length < m) return {Stop::ShortAnswer, k, static_cast<std::uint32_t>(out.length)};
    if (get32(out.answer.data()) != checksum(packets[k])) {
      return {Stop::BadChecksum, k, get32(out.answer.data())};
    }
    if (get32(out.answer.data() + 4) != 2 * k + 2) {
      return {Stop::BadPacketNo, k, get32(out.answer.data() + 4)};
    }
  }
  return {};
}

TEST(LoaderModel, ExchangeFaultsLandWhereAsked) {
  // 100 bytes: exchange 0 is SYNC_PACKNO, 1 and 2 the data packets (2 answered in 12 bytes).
  struct Case {
    const char* faults;
    Stop expected;
    std::optional<std::uint32_t> vanished_after = std::nullopt;
  };
  const Case cases[] = {
      {"timeout@0", {Stop::NoAnswer, 0, 0}},
      {"timeout@2", {Stop::NoAnswer, 2, 0}},
      {"short@1:5", {Stop::ShortAnswer, 1, 5}},
      {"short@2:8", {Stop::ShortAnswer, 2, 8}},
      {"checksum@0", {Stop::BadChecksum, 0, 169}},
      {"checksum@2:7", {Stop::BadChecksum, 2, 7}},
      {"packno@0", {Stop::BadPacketNo, 0, 4}},
      {"packno@1:9", {Stop::BadPacketNo, 1, 9}},
      {"checksum@1:1,packno@1:1", {Stop::BadChecksum, 1, 1}},
      {"write@0", {Stop::Gone, 0, 0}},
      // A transport that cannot fail the write itself unplugs after answering exchange 1.
      {"write@2", {Stop::Gone, 2, 0}, 1},
      {"read@1", {Stop::GoneBeforeAnswer, 1, 0}},
      {"timeout@3", {Stop::Done, 0, 0}},  // there is no exchange 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    std::vector<std::string> errors;
    LoaderModel model(parse_loader_faults(c.faults, "test", errors));
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(model.vanishes_at_once(), (c.expected == Stop{Stop::Gone, 0, 0}));
    std::optional<std::uint32_t> vanished_after;
    EXPECT_EQ(run_update(model, make_image(100), vanished_after), c.expected);
    EXPECT_EQ(vanished_after, c.vanished_after);
    if (c.expected.kind == Stop::Gone || c.expected.kind == Stop::GoneBeforeAnswer) {
      // Unplugged stays unplugged.
      EXPECT_EQ(model.receive(sync_packet()).action, Action::Vanish);
    }
  }
}

// A time-out withholds one answer only: the loader takes the next packet as usual.
TEST(LoaderModel, AWithheldAnswerLeavesTheNextExchangeAnswered) {
  std::vector<std::string> errors;
  LoaderModel model(parse_loader_faults("timeout@0", "test", errors));
  EXPECT_EQ(model.receive(sync_packet()).action, Action::Silent);
  const Outcome next = model.receive(data_packets(make_image(10))[0]);
  EXPECT_EQ(next.action, Action::Answer);
  EXPECT_TRUE(next.last);
}

}  // namespace
}  // namespace k7r::emu
