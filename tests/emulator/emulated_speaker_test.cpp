// The emulated speaker, preloaded over the system's hidapi, driven through the hidapi C
// functions by a small host written here. What the loader model decides (its packet rules, where
// each exchange fault lands) is tested on the model itself (loader_model_test.cpp); here only
// what the hidapi stand-in adds: reports, handles, waits, failed calls, devices, settings.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidapi.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_packets.hpp"
#include "k7r/core/updater.hpp"
#include "k7r/emulated_speaker.h"

namespace {

using Clock = std::chrono::steady_clock;
using Report = std::array<std::uint8_t, 65>;
using k7r::emu::test::checksum;
using k7r::emu::test::data_packets;
using k7r::emu::test::get32;
using k7r::emu::test::make_image;
using k7r::emu::test::Packet;
using k7r::emu::test::sync_packet;
using k7r::emu::test::update_packets;
using k7r::emu::test::with;

// These identify the emulator's default device, the one speaker it lists while K7R_EMU_DEVICES is
// unset.
constexpr unsigned short VID = 0x0416;
constexpr unsigned short PID = 0x3F00;
// The host waits for each answer as the core does.
using k7r::core::ACK_TIMEOUT_MS;

// The path of the listed device at `index`: this process's own, as the emulator names it.
std::string emulated_path(int index) {
  // The index is the position in the configured device list, counted from 0 and including devices
  // that are not speakers.
  return "k7r-emu:" + std::to_string(getpid()) + ":hidraw" + std::to_string(index);
}
// Scales every 5000 ms time-out down to 10 ms.
constexpr const char* TIMEOUT_SCALE = "0.002";

// Written out here rather than taken from the library's list: a variable the test does not know
// would leak from one case into the next, and a renamed one shows up as a failing case.
constexpr const char* KEYS[] = {"K7R_EMU_CONFIG",   "K7R_EMU_DEVICES",       "K7R_EMU_FAULT",
                                "K7R_EMU_DELAY_MS", "K7R_EMU_TIMEOUT_SCALE", "K7R_EMU_MAX_WAIT_MS",
                                "K7R_EMU_REPORT",   "K7R_EMU_IMAGE_OUT",     "K7R_EMU_LOG"};

// The interface is looked up at run time, so the program links without the emulator and can say so
// when it was not preloaded. The answer, null included, is kept for the life of the process. The
// helpers below use it unchecked and rely on SetUp having refused null.
const k7r_emu_interface* emu() {
  static const k7r_emu_interface* api = [] {
    using Get = const k7r_emu_interface* (*)();
    auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, K7R_EMU_INTERFACE_SYMBOL));
    return get != nullptr ? get() : nullptr;
  }();
  return api;
}

// Empty while no rule has been broken; otherwise the first breach since the last reset, as later
// ones do not replace it.
std::string violation() {
  char text[512];
  emu()->violation(text, sizeof text);
  return text;
}

// Empty when every setting was understood; otherwise the text names the setting at fault.
std::string config_errors() {
  char text[1024];
  emu()->config_errors(text, sizeof text);
  return text;
}

// Asks for the size, copies, then trims to the number of bytes the copy reports.
std::vector<std::uint8_t> received_image() {
  std::vector<std::uint8_t> image(emu()->image_size());
  image.resize(emu()->image(image.data(), image.size()));
  return image;
}

k7r_emu_counters counters() {
  k7r_emu_counters c{};
  emu()->counters(&c);
  return c;
}

std::vector<int> read_timeouts() {
  // The call without a buffer returns how many there are and the second fills the list. The
  // smaller of the two counts is kept, so an entry added in between cannot pad the result with
  // zeros.
  std::vector<int> timeouts(emu()->read_timeouts(nullptr, 0));
  timeouts.resize(
      std::min(timeouts.size(), emu()->read_timeouts(timeouts.data(), timeouts.size())));
  return timeouts;
}

// Casts each character on its own, which is enough for ASCII messages and names but mangles
// anything else. Null gives an empty string.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// A packet as a host writes it: behind report ID 0.
Report report_of(const Packet& packet) {
  // The zero fill provides the report ID in byte 0. The packet goes in from byte 1, so at most 64
  // bytes fit behind it.
  Report r{};
  std::copy(packet.begin(), packet.end(), r.begin() + 1);
  return r;
}

Report sync_report() { return report_of(sync_packet()); }

// Where a host that checks every answer stops.
struct Outcome {
  // operator<< uses these values as indexes into NAMES, so both lists must keep the same order.
  enum Kind { Done, WriteFailed, ReadFailed, ShortAnswer, BadChecksum, BadPacketNo };
  Kind kind = Done;
  std::uint32_t exchange = 0;
  std::uint32_t value = 0;  // bytes delivered, or the wrong field's value
  // A finished update equals Outcome{}, which lets a test compare the kind, the exchange and the
  // value in one step.
  bool operator==(const Outcome&) const = default;
};

// Lets googletest print a failed comparison in words, such as "BadChecksum@1 value 1".
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  static const char* const NAMES[] = {"Done",        "WriteFailed", "ReadFailed",
                                      "ShortAnswer", "BadChecksum", "BadPacketNo"};
  return os << NAMES[o.kind] << "@" << o.exchange << " value " << o.value;
}

// A whole update done right: SYNC_PACKNO, then the data reports, reading 8 bytes after each
// (12 after the last data report) and checking checksum and packet number.
Outcome run_update(hid_device* dev, const std::vector<std::uint8_t>& image) {
  // The list begins with SYNC_PACKNO, so k is the exchange number that the faults and violations
  // refer to.
  const auto packets = update_packets(image);
  for (std::uint32_t k = 0; k < packets.size(); ++k) {
    const Report report = report_of(packets[k]);
    if (hid_write(dev, report.data(), report.size()) < 0) {
      return {Outcome::WriteFailed, k, 0};
    }
    // With three packets, exchanges 0 and 1 read 8 bytes and exchange 2 reads 12. The test for k >
    // 0 matters for an empty image, where SYNC_PACKNO is also the last packet but is still
    // answered in 8 bytes.
    const std::size_t m = k > 0 && k + 1 == packets.size() ? 12 : 8;
    std::uint8_t answer[12] = {};
    const int n = hid_read_timeout(dev, answer, m, ACK_TIMEOUT_MS);
    if (n < 0) return {Outcome::ReadFailed, k, 0};
    // A time-out ends here too, as a short answer of 0 bytes.
    if (static_cast<std::size_t>(n) != m) {
      return {Outcome::ShortAnswer, k, static_cast<std::uint32_t>(n)};
    }
    // The checksum is compared before the packet number, so an answer wrong in both is reported as
    // BadChecksum. Packet k carries number 2k + 1 and is answered with one more: 2 for
    // SYNC_PACKNO, 6 for exchange 2.
    if (get32(answer) != checksum(packets[k])) return {Outcome::BadChecksum, k, get32(answer)};
    if (get32(answer + 4) != 2 * k + 2) return {Outcome::BadPacketNo, k, get32(answer + 4)};
  }
  return {};
}

// The last argument makes setenv replace an earlier value, so a loop can change a setting from
// case to case.
void set(const char* key, const std::string& value) { setenv(key, value.c_str(), 1); }

// A file that does not exist reads as an empty string, so a missing report shows up as a failed
// comparison.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EmulatedSpeaker : public ::testing::Test {
 protected:
  // The null check must come before the version check, and both before any other use of the
  // interface. The variables are cleared before the short time-out is set, since it is one of
  // them, and the reset comes last so that nothing recorded during the set-up counts in the test.
  void SetUp() override {
    ASSERT_NE(emu(), nullptr) << "run this test with libk7r-emulated-speaker.so in LD_PRELOAD";
    ASSERT_EQ(emu()->version, K7R_EMU_INTERFACE_VERSION);
    for (const char* key : KEYS) unsetenv(key);
    set("K7R_EMU_TIMEOUT_SCALE", TIMEOUT_SCALE);
    ASSERT_EQ(hid_init(), 0);
    emu()->reset();
  }
  void TearDown() override {
    for (const char* key : KEYS) unsetenv(key);
    // The overload taking an error code does not throw on a file system error, so a failed
    // clean-up does not fail the test. dir_ stays empty in tests that asked for no file.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The directory is made on first use and removed in TearDown. The process ID in its name keeps
  // test programs that run at the same time apart.
  std::string temp_path(const std::string& name) {
    if (dir_.empty()) {
      dir_ = std::filesystem::temp_directory_path() / ("k7r-emu-test-" + std::to_string(getpid()));
      std::filesystem::create_directories(dir_);
    }
    return (dir_ / name).string();
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(EmulatedSpeaker, CorrectUpdateIsAnsweredAndReassembled) {
  for (const std::size_t size : {0, 1, 47, 48, 49, 100, 104, 105, 5000}) {
    SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
    emu()->reset();
    const auto image = make_image(size);
    hid_device* dev = hid_open(VID, PID, nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(run_update(dev, image), Outcome{});
    hid_close(dev);

    EXPECT_EQ(violation(), "");
    EXPECT_EQ(received_image(), image);
    // An empty image sends no data packet, so no length is ever declared: the image stays
    // incomplete and the declared length is -1.
    EXPECT_EQ(emu()->image_complete(), size > 0 ? 1 : 0);
    EXPECT_EQ(emu()->image_declared_length(), size > 0 ? static_cast<long long>(size) : -1);
    const auto c = counters();
    // SYNC_PACKNO is included: 105 bytes take three data packets and so four exchanges. Equal
    // counts of writes, reads and answers show that each packet was answered by exactly one read.
    const unsigned long exchanges = update_packets(image).size();
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.closes, 1u);
    EXPECT_EQ(c.writes, exchanges);
    EXPECT_EQ(c.reads, exchanges);
    EXPECT_EQ(c.answers, exchanges);
  }
}

TEST_F(EmulatedSpeaker, AnswerIsA64ByteReportCutToTheRead) {
  // SYNC_PACKNO sums to 0xA8 and is answered with packet number 2.
  const std::uint8_t expected[8] = {0xA8, 0, 0, 0, 2, 0, 0, 0};
  // Asking for less than the 64-byte report cuts it, and asking for more still delivers 64. Each
  // size gets a newly opened handle, so the SYNC exchange starts afresh.
  for (const auto& [asked, delivered] :
       std::vector<std::pair<std::size_t, int>>{{4, 4}, {8, 8}, {12, 12}, {64, 64}, {100, 64}}) {
    SCOPED_TRACE("read of " + std::to_string(asked));
    hid_device* dev = hid_open(VID, PID, nullptr);
    ASSERT_NE(dev, nullptr);
    const Report sync = sync_report();
    ASSERT_EQ(hid_write(dev, sync.data(), sync.size()), 65);
    std::vector<std::uint8_t> answer(asked);
    EXPECT_EQ(hid_read_timeout(dev, answer.data(), asked, ACK_TIMEOUT_MS), delivered);
    // Compares no more than was delivered: 4 bytes for the shortest read and the 8 meaningful ones
    // for the others.
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + std::min<std::ptrdiff_t>(8, delivered),
                           expected));
    hid_close(dev);
  }
  EXPECT_EQ(violation(), "");
}

// Each host mistake that the link sees is recorded as the first violation, and the loader then
// stops answering.
TEST_F(EmulatedSpeaker, HostMistakesAreRecordedAndSilenceTheLoader) {
  const auto data = data_packets(make_image(100));
  // The results of the writes are ignored on purpose: what counts is the violation that the
  // emulator records.
  const auto send = [](hid_device* dev, const Report& r) { hid_write(dev, r.data(), r.size()); };
  // The buffer holds 12 bytes, the longest answer a host asks for, so m must not exceed that.
  const auto answer = [](hid_device* dev, std::size_t m = 8) {
    std::uint8_t buffer[12];
    return hid_read_timeout(dev, buffer, m, ACK_TIMEOUT_MS);
  };
  // Completes exchange 0, so the next mistake is counted against exchange 1.
  const auto synced = [&](hid_device* dev) {
    send(dev, sync_report());
    answer(dev);
  };
  struct Mistake {
    const char* name;
    std::function<void(hid_device*)> act;
    const char* expected;
  };
  // The full text is compared, with its exchange number, to show that the right rule fired at the
  // right moment. The 64-byte write starts at byte 1 of a correct report, so it sends the bare
  // packet without its report ID.
  const std::vector<Mistake> mistakes = {
      {"64-byte write", [&](hid_device* dev) { hid_write(dev, sync_report().data() + 1, 64); },
       "exchange 0: write of 64 bytes, expected 65"},
      {"report ID 1",
       [&](hid_device* dev) {
         Report r = sync_report();
         r[0] = 1;
         send(dev, r);
       },
       "exchange 0: report ID 0x1, expected 0x0"},
      {"a rule of the loader model (the rest: loader_model_test.cpp)",
       [&](hid_device* dev) { send(dev, report_of(with(sync_packet(), 4, 3))); },
       "exchange 0: packet number 3, expected 1"},
      {"two writes without a read",
       [&](hid_device* dev) {
         // Both reports are correct in themselves; the breach is that the answer to the first was
         // not collected before the second was sent.
         send(dev, sync_report());
         send(dev, report_of(data[0]));
       },
       "exchange 1: written before the answer to exchange 0 was read"},
      {"read before any write", [&](hid_device* dev) { answer(dev); },
       "exchange 0: read with no packet awaiting an answer"},
      {"one answer read twice",
       [&](hid_device* dev) {
         // synced() has already taken the only answer, so the second read finds no packet waiting.
         synced(dev);
         answer(dev);
       },
       "exchange 1: read with no packet awaiting an answer"},
      {"feature report to the speaker",
       [&](hid_device* dev) {
         const Report r = sync_report();
         hid_send_feature_report(dev, r.data(), r.size());
       },
       "hid_send_feature_report on a speaker"},
  };
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.name);
    // Only the first violation is kept, so without a reset each case would see the text of the one
    // before it.
    emu()->reset();
    hid_device* dev = hid_open(VID, PID, nullptr);
    ASSERT_NE(dev, nullptr);
    mistake.act(dev);
    EXPECT_EQ(emu()->violated(), 1);
    EXPECT_EQ(violation(), mistake.expected);
    // Whatever comes next, a confused loader says nothing.
    const Report next = sync_report();
    // This report is a correct SYNC_PACKNO, which a fresh loader would answer. The read must
    // instead run out its scaled time-out and return 0.
    hid_write(dev, next.data(), next.size());
    EXPECT_EQ(answer(dev), 0);
    hid_close(dev);
  }
}

TEST_F(EmulatedSpeaker, HandleMisuseIsRecorded) {
  set("K7R_EMU_DEVICES", "speaker;keyboard");
  const Report sync = sync_report();
  hid_device* keyboard = hid_open(0x1A2B, 0x0001, nullptr);
  ASSERT_NE(keyboard, nullptr);
  // The report itself is well formed, so the device it goes to is the only thing wrong. The
  // keyboard is second in the list, hence index 1.
  hid_write(keyboard, sync.data(), sync.size());
  hid_close(keyboard);
  EXPECT_EQ(violation(), "write to " + emulated_path(1) + ", which is not a speaker");

  emu()->reset();
  hid_device* speaker = hid_open(VID, PID, nullptr);
  hid_close(speaker);
  // The handle is already closed, so the emulator has to recognise it as stale. The second close
  // must not raise the count, and the write that follows must fail.
  hid_close(speaker);
  EXPECT_EQ(violation(), "hid_close on a device handle that is not open");
  EXPECT_EQ(hid_write(speaker, sync.data(), sync.size()), -1);
  EXPECT_EQ(counters().closes, 1u);
}

TEST_F(EmulatedSpeaker, ExchangeFaultsAreCarriedOutAsHidapiWouldShowThem) {
  // 100 bytes: exchange 0 is SYNC_PACKNO, 1 and 2 the data packets (2 answered in 12 bytes).
  struct Case {
    const char* fault;
    Outcome expected;
  };
  // One case per kind of decision the stand-in carries out; where each fault lands and what
  // the answers carry is the model's (loader_model_test.cpp).
  const Case cases[] = {
      {"timeout@2", {Outcome::ShortAnswer, 2, 0}},     // the read waits its time-out
      {"short@1:5", {Outcome::ShortAnswer, 1, 5}},     // a read delivers the short answer
      {"checksum@1:1", {Outcome::BadChecksum, 1, 1}},  // the answer carries the model's bytes
      {"write@0", {Outcome::WriteFailed, 0, 0}},       // the first write fails
      {"write@2", {Outcome::WriteFailed, 2, 0}},       // a later write fails
      {"read@1", {Outcome::ReadFailed, 1, 0}},         // the read fails instead of answering
  };
  const auto image = make_image(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    emu()->reset();
    set("K7R_EMU_FAULT", c.fault);
    hid_device* dev = hid_open(VID, PID, nullptr);
    ASSERT_NE(dev, nullptr);
    // Started before the first exchange, so the elapsed time can only be longer than the wait
    // itself. At scale 0.002 the 5000 ms time-out becomes the 10 ms checked below.
    const auto start = Clock::now();
    EXPECT_EQ(run_update(dev, image), c.expected);
    if (c.expected.kind == Outcome::ShortAnswer && c.expected.value == 0) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10)) << "the read did not wait";
    }
    if (c.expected.kind == Outcome::WriteFailed || c.expected.kind == Outcome::ReadFailed) {
      // Asked of the open handle, as failures of reads and writes are reported per device; the
      // null handle used in other tests gives the global text.
      EXPECT_NE(narrow(hid_error(dev)).find("No such device"), std::string::npos);
      // Unplugged stays unplugged.
      const Report sync = sync_report();
      EXPECT_EQ(hid_write(dev, sync.data(), sync.size()), -1);
    }
    hid_close(dev);
    EXPECT_EQ(violation(), "") << "a host that stops at the fault broke nothing";
    EXPECT_EQ(counters().closes, 1u);
  }
}

TEST_F(EmulatedSpeaker, LibraryFaultsFailTheirCallWithAnError) {
  set("K7R_EMU_FAULT", "init");
  // These failures leave no usable device handle, so their reason is read from the global error
  // text by passing null. Each call must replace the text of the one before.
  EXPECT_EQ(hid_init(), -1);
  EXPECT_NE(narrow(hid_error(nullptr)).find("injected"), std::string::npos);

  set("K7R_EMU_FAULT", "enumerate");
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
  EXPECT_NE(narrow(hid_error(nullptr)).find("injected"), std::string::npos);

  set("K7R_EMU_FAULT", "open");
  EXPECT_EQ(hid_open(VID, PID, nullptr), nullptr);
  EXPECT_NE(narrow(hid_error(nullptr)).find("injected"), std::string::npos);
  EXPECT_EQ(counters().failed_opens, 1u);

  unsetenv("K7R_EMU_FAULT");
  EXPECT_EQ(hid_init(), 0);
  // A successful call rewrites the text as well, so the earlier failure must be gone.
  EXPECT_EQ(narrow(hid_error(nullptr)), "Success");
  hid_device* dev = hid_open(VID, PID, nullptr);
  EXPECT_NE(dev, nullptr);
  hid_close(dev);
}

// The scale is applied first and the cap limits the result: 3000 ms at 0.01 gives 30 ms, while
// 5000 ms at scale 1 is cut to 40 ms. A time-out of -1 asks to wait for ever, so only the cap ends
// it.
TEST_F(EmulatedSpeaker, ReadsWaitForTheirScaledOrCappedTimeOut) {
  struct Case {
    const char* scale;
    const char* max_wait_ms;
    int asked_ms;
    int waited_ms;
  };
  for (const auto& c :
       {Case{"0.01", "", 3000, 30}, Case{"1", "40", ACK_TIMEOUT_MS, 40}, Case{"1", "40", -1, 40}}) {
    SCOPED_TRACE(std::to_string(c.asked_ms) + " ms at scale " + c.scale);
    set("K7R_EMU_TIMEOUT_SCALE", c.scale);
    set("K7R_EMU_MAX_WAIT_MS", c.max_wait_ms);
    set("K7R_EMU_FAULT", "timeout@0");
    hid_device* dev = hid_open(VID, PID, nullptr);
    ASSERT_NE(dev, nullptr);
    const Report sync = sync_report();
    hid_write(dev, sync.data(), sync.size());
    std::uint8_t answer[8];
    const auto start = Clock::now();
    EXPECT_EQ(hid_read_timeout(dev, answer, sizeof answer, c.asked_ms), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.waited_ms));
    hid_close(dev);
  }
  EXPECT_EQ(violation(), "");
  // Each time-out as the host asked for it, before scaling; a repeated one is listed once.
  EXPECT_EQ(read_timeouts(), (std::vector<int>{3000, ACK_TIMEOUT_MS, -1}));
  emu()->reset();
  EXPECT_TRUE(read_timeouts().empty());
}

TEST_F(EmulatedSpeaker, DelayedAnswerArrivesAfterTheDelay) {
  // SetUp's scale would end the read after 10 ms, before an answer due at 30 ms, so this test goes
  // back to unscaled time-outs. The report file has to be named before the close that writes it.
  const std::string report = temp_path("report.txt");
  set("K7R_EMU_REPORT", report);
  set("K7R_EMU_TIMEOUT_SCALE", "1");
  set("K7R_EMU_DELAY_MS", "30");
  hid_device* dev = hid_open(VID, PID, nullptr);
  ASSERT_NE(dev, nullptr);
  const Report sync = sync_report();
  const auto written = Clock::now();
  hid_write(dev, sync.data(), sync.size());
  std::uint8_t answer[8];
  // A time-out of 0 only polls. It must leave the answer pending, so that the second read can
  // still collect it.
  EXPECT_EQ(hid_read_timeout(dev, answer, sizeof answer, 0), 0) << "not yet";
  EXPECT_EQ(hid_read_timeout(dev, answer, sizeof answer, ACK_TIMEOUT_MS), 8);
  const auto waited = Clock::now() - written;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::milliseconds(ACK_TIMEOUT_MS / 2)) << "due, not at the time-out";
  EXPECT_EQ(get32(answer), 168u);
  // The close writes the report, so it has to come before the file is read.
  hid_close(dev);
  EXPECT_EQ(violation(), "") << "reading again for a late answer is allowed";
  // The report gives the delay the answer had, from its packet's arrival to its delivery, and
  // how long the read read the clock for it after sleeping: a margin, not the whole delay.
  std::istringstream fields(read_text(report));
  std::string line;
  std::vector<std::string> timing;
  while (std::getline(fields, line)) {
    // Picks out the three timing lines in the order the report gives them, which the indexes below
    // depend on.
    if (line.rfind("delayed_answers=", 0) == 0 || line.rfind("mean_delay_ms=", 0) == 0 ||
        line.rfind("spun_ms=", 0) == 0)
      timing.push_back(line);
  }
  ASSERT_EQ(timing.size(), 3u);
  EXPECT_EQ(timing[0], "delayed_answers=1");
  EXPECT_GE(std::stod(timing[1].substr(timing[1].find('=') + 1)), 30.0) << "never early";
  const double spun_ms = std::stod(timing[2].substr(timing[2].find('=') + 1));
  // Half the 30 ms delay is the limit: a read that watched the clock for the whole wait would
  // exceed it.
  EXPECT_LT(spun_ms, 15.0) << "the sleep is not counted";
}

// The optional keeps a device with no product string apart from one whose string is empty.
struct Listed {
  unsigned short vendor_id;
  unsigned short product_id;
  std::optional<std::wstring> product;
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& d, std::ostream* os) {
  *os << std::hex << d.vendor_id << ":" << d.product_id << " "
      << (d.product ? "\"" + narrow(d.product->c_str()) + "\"" : "NULL");
}

// An identifier of 0 matches any vendor or product, so the defaults list everything.
std::vector<Listed> enumerate(unsigned short vid = 0, unsigned short pid = 0) {
  std::vector<Listed> listed;
  hid_device_info* devices = hid_enumerate(vid, pid);
  for (const hid_device_info* d = devices; d != nullptr; d = d->next) {
    listed.push_back({d->vendor_id, d->product_id,
                      d->product_string != nullptr ? std::optional<std::wstring>(d->product_string)
                                                   : std::nullopt});
  }
  // The product strings belong to the list being freed, so they have been copied into Listed
  // first.
  hid_free_enumeration(devices);
  return listed;
}

TEST_F(EmulatedSpeaker, EnumeratesTheConfiguredDevices) {
  const Listed speaker{VID, PID, L"K7R ISP"};
  const Listed keyboard{0x1A2B, 0x0001, L"USB Keyboard"};
  // Builds the default speaker under another product name, for the cases where the setting changes
  // the name alone.
  const auto speaker_named = [&](std::wstring name) { return Listed{VID, PID, std::move(name)}; };
  struct Case {
    const char* devices;  // nullptr: unset
    std::vector<Listed> expected;
  };
  const Case cases[] = {
      {nullptr, {speaker}},
      {"none", {}},
      {"", {}},
      {"keyboard;speaker;mouse;speaker",
       {keyboard, speaker, {0x1A2B, 0x0002, L"USB Optical Mouse"}, speaker}},
      {"speaker=", {speaker_named(L"")}},
      {"speaker=@null", {{VID, PID, std::nullopt}}},
      {"speaker=K7R \\u{D800}", {speaker_named(L"K7R \xD800")}},
      {"speaker=\\u{110000}", {speaker_named(std::wstring(1, static_cast<wchar_t>(0x110000)))}},
      {"0416:3f00=Lautsprecher \xC3\xBC \xE2\x9C\x93",
       {speaker_named(L"Lautsprecher \u00FC \u2713")}},
      {"beef:0001", {{0xBEEF, 0x0001, L"HID Device"}}},
  };
  for (const auto& c : cases) {
    // Null stands for an unset variable and cannot be printed as a string, hence the substitute
    // text.
    SCOPED_TRACE(c.devices != nullptr ? c.devices : "(unset)");
    if (c.devices != nullptr) {
      set("K7R_EMU_DEVICES", c.devices);
    } else {
      unsetenv("K7R_EMU_DEVICES");
    }
    EXPECT_EQ(enumerate(), c.expected);
    if (c.expected.empty()) {
      // hid_enumerate returns null both for an empty list and for a failure, so the error text is
      // what tells them apart.
      EXPECT_EQ(narrow(hid_error(nullptr)), "No HID devices found in the system.");
    }
    EXPECT_EQ(config_errors(), "");
  }
}

TEST_F(EmulatedSpeaker, OpensTheFirstMatchingDevice) {
  set("K7R_EMU_DEVICES", "keyboard;speaker=First;speaker=Second");
  // The identifiers filter the list: the keyboard drops out here, and below an unknown vendor
  // matches nothing even with any product allowed.
  EXPECT_EQ(enumerate(VID, PID).size(), 2u);
  EXPECT_TRUE(enumerate(0x1234, 0).empty());

  const auto product_of = [](hid_device* dev) {
    wchar_t text[32] = {};
    EXPECT_EQ(hid_get_product_string(dev, text, 32), 0);
    return narrow(text);
  };
  hid_device* first = hid_open(VID, PID, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(product_of(first), "First");
  EXPECT_EQ(hid_get_device_info(first)->product_id, PID);

  // The keyboard has index 0, so the second speaker is at index 2, and its serial number EMU002
  // carries the same index. Both handles to it stay open together, which the emulator permits.
  hid_device* second = hid_open_path(emulated_path(2).c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(product_of(second), "Second");
  hid_device* by_serial = hid_open(VID, PID, L"EMU002");
  ASSERT_NE(by_serial, nullptr);
  EXPECT_EQ(product_of(by_serial), "Second");

  EXPECT_EQ(hid_open(VID, 0x1234, nullptr), nullptr);
  EXPECT_NE(narrow(hid_error(nullptr)), "Success");
  for (hid_device* dev : {first, second, by_serial}) hid_close(dev);
  const auto c = counters();
  // The open that found no match is counted apart, so opens and closes still balance at three.
  EXPECT_EQ(c.opens, 3u);
  EXPECT_EQ(c.failed_opens, 1u);
  EXPECT_EQ(c.closes, 3u);
  EXPECT_EQ(violation(), "");
}

// The temporary stream is closed at the end of the statement, so the text is complete in the file
// before the next hidapi call reads it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// A program's speakers are plugged in and out between detections by rewriting the file.
TEST_F(EmulatedSpeaker, ConfigFileIsReadAgainAtEveryDetectionAndOpen) {
  const std::string file = temp_path("emu.conf");
  set("K7R_EMU_CONFIG", file);
  set("K7R_EMU_DEVICES", "keyboard");
  EXPECT_EQ(enumerate().size(), 1u) << "no file yet: the environment decides";

  // The environment still says keyboard, so an empty list shows that the file takes precedence.
  write_text(file, "K7R_EMU_DEVICES=none\n");
  EXPECT_TRUE(enumerate().empty());

  // The file may hold comments, blank lines and spaces around the equals sign, and its keys may
  // leave out the K7R_EMU_ prefix.
  write_text(file, "# two speakers, short key names\nDEVICES = speaker;speaker\n\n");
  EXPECT_EQ(enumerate(VID, PID).size(), 2u);

  write_text(file, "DEVICES=speaker\nFAULT=open\n");
  EXPECT_EQ(hid_open(VID, PID, nullptr), nullptr);

  // The new file replaces the old settings whole: the open fault is gone, and now the answer to
  // SYNC_PACKNO carries checksum 5.
  write_text(file, "DEVICES=speaker\nFAULT=checksum@0:5\n");
  hid_device* dev = hid_open(VID, PID, nullptr);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(run_update(dev, make_image(10)), (Outcome{Outcome::BadChecksum, 0, 5}));
  hid_close(dev);

  write_text(file, "DEVICES=speaker\nSPEED=fast\n");
  EXPECT_EQ(hid_init(), 0);
  EXPECT_NE(config_errors().find("SPEED=fast"), std::string::npos);
}

TEST_F(EmulatedSpeaker, ItemsItCannotUnderstandAreReported) {
  // Each entry breaks one rule: an unknown fault, a short answer without its length, a time-out
  // without its exchange, an exchange given to a fault of the open call, an unknown device, a
  // malformed escape, invalid UTF-8, a negative delay and a scale that is no number.
  const std::pair<const char*, const char*> cases[] = {
      {"K7R_EMU_FAULT", "bogus@1"},
      {"K7R_EMU_FAULT", "short@1"},
      {"K7R_EMU_FAULT", "timeout"},
      {"K7R_EMU_FAULT", "open@2"},
      {"K7R_EMU_DEVICES", "gizmo"},
      {"K7R_EMU_DEVICES", "speaker=\\u{zz}"},
      {"K7R_EMU_DEVICES", "speaker=K7R \x80"},  // not UTF-8: refused, not passed on as a value
      {"K7R_EMU_DELAY_MS", "-1"},
      {"K7R_EMU_TIMEOUT_SCALE", "fast"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    set(key, value);
    // A bad setting does not fail the call; it can be noticed only through config_errors().
    EXPECT_EQ(hid_init(), 0);
    EXPECT_NE(config_errors().find(key), std::string::npos) << config_errors();
    unsetenv(key);
  }
  // With the last bad variable removed the list is empty again, so old errors are not carried
  // over.
  EXPECT_EQ(hid_init(), 0);
  EXPECT_EQ(config_errors(), "");
}

// What another process sees: a report at every close and the image once it is complete.
TEST_F(EmulatedSpeaker, ReportAndImageFilesDescribeTheSession) {
  const std::string report = temp_path("report.txt");
  const std::string image_out = temp_path("image.bin");
  set("K7R_EMU_REPORT", report);
  set("K7R_EMU_IMAGE_OUT", image_out);
  // The first data packet takes 48 of the 1000 bytes and the other 952 fill exactly 17 packets of
  // 56. With SYNC_PACKNO that makes the 19 writes and reads in the report.
  const auto image = make_image(1000);
  hid_device* dev = hid_open(VID, PID, nullptr);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(run_update(dev, image), Outcome{});
  hid_close(dev);
  const std::string written = read_text(image_out);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), image);
  EXPECT_EQ(
      read_text(report),
      "opens=1\ncloses=1\nwrites=19\nreads=19\nread_timeouts=" + std::to_string(ACK_TIMEOUT_MS) +
          "\nviolated=0\nviolation=\n"
          "bytes_received=1000\ndeclared_length=1000\ncompleted=1\ndelayed_answers=0\n"
          "mean_delay_ms=0.0000\nspun_ms=0.0\n");

  // There is no reset in between, so the open and close counts run on to 2, while the received
  // bytes and the declared length start again with the new session.
  dev = hid_open(VID, PID, nullptr);
  ASSERT_NE(dev, nullptr);
  // The 65 bytes have the right length, so the check that fails is the one on the first byte,
  // which is taken as the report ID.
  hid_write(dev, image.data(), 65);  // not a SYNC_PACKNO report
  hid_close(dev);
  const std::string second = read_text(report);
  EXPECT_NE(second.find("opens=2\ncloses=2\n"), std::string::npos) << second;
  EXPECT_NE(second.find("violated=1\nviolation=exchange 0: report ID 0x1"), std::string::npos)
      << second;
  EXPECT_NE(second.find("bytes_received=0\ndeclared_length=\ncompleted=0\n"), std::string::npos)
      << second;
}

// A program may detect speakers on one thread while an update runs on another, as long as it
// keeps the calls that share the global error text apart.
TEST_F(EmulatedSpeaker, EnumerationDuringAnUpdateDisturbsNothing) {
  set("K7R_EMU_DEVICES", "keyboard;speaker");
  set("K7R_EMU_DELAY_MS", "0.05");
  std::mutex global_calls;
  std::atomic<bool> done{false};
  std::thread detector([&] {
    while (!done) {
      // Taken anew in each round, so the main thread gets its turn to open the device between two
      // enumerations.
      std::lock_guard lock(global_calls);
      EXPECT_EQ(enumerate().size(), 2u);
    }
  });
  const auto image = make_image(20000);
  hid_device* dev = nullptr;
  {
    std::lock_guard lock(global_calls);
    // Only the open shares the global error text with the detector. The reads, writes and the
    // close work on the handle and run without the lock, which is the overlap this test is about.
    dev = hid_open(VID, PID, nullptr);
  }
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(run_update(dev, image), Outcome{});
  hid_close(dev);
  done = true;
  detector.join();
  EXPECT_EQ(received_image(), image);
  EXPECT_EQ(violation(), "");
}

// hidapi 0.13 keeps one error text for the whole process, which hid_init, hid_exit,
// hid_enumerate and hid_open rewrite unguarded: a host must keep these calls, and its reading of
// the text, from overlapping. Any overlap is recorded.
TEST_F(EmulatedSpeaker, GlobalErrorTextIsOneForTheProcessAndOverlapsAreRecorded) {
  set("K7R_EMU_FAULT", "open");
  // Joined at once, so the failure happens on another thread but not at the same time as anything
  // here; the check below finds no violation.
  std::thread([] { EXPECT_EQ(hid_open(VID, PID, nullptr), nullptr); }).join();
  EXPECT_NE(narrow(hid_error(nullptr)).find("injected"), std::string::npos)
      << "another thread's failure is this thread's text too";
  unsetenv("K7R_EMU_FAULT");
  EXPECT_EQ(violation(), "");

  const auto open_and_close = [] {
    // The open may fail while the calls collide, and then there is no handle to close.
    if (hid_device* dev = hid_open(VID, PID, nullptr)) hid_close(dev);
  };
  const auto read_text = [] { narrow(hid_error(nullptr)); };
  struct Case {
    const char* name;
    std::function<void()> one;
    std::function<void()> other;
    // With two different calls, either may be the one that notices the overlap, so just the common
    // prefix is given; two enumerations can name only hid_enumerate.
    const char* expected;  // the violation's start
  };
  const Case cases[] = {
      {"two enumerations", [] { enumerate(); }, [] { enumerate(); }, "hid_enumerate overlapped"},
      {"init beside an open", [] { hid_init(); }, open_and_close, "hid_"},
      {"reading the text during an enumeration", [] { enumerate(); }, read_text, "hid_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu()->reset();
    std::atomic<bool> done{false};
    // One thread repeats its call until told to stop while this one repeats the other, because a
    // single pair of calls might miss each other.
    std::thread one([&] {
      while (!done) c.one();
    });
    // Bounds the wait: if no overlap is ever recorded, the loop ends after 5 seconds and the
    // checks below fail instead of hanging.
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (emu()->violated() == 0 && Clock::now() < give_up) c.other();
    done = true;
    one.join();
    EXPECT_TRUE(violation().starts_with(c.expected)) << violation();
    EXPECT_NE(violation().find("global error text"), std::string::npos) << violation();
  }
}

// Registered by CMake with k7r_use_emulated_speaker(... ENV K7R_EMU_DEVICES=keyboard
// K7R_EMU_FAULT=open): the variables reach the preloaded library.
TEST(CTestEnvironment, HelperVariablesReachTheEmulator) {
  // This uses TEST without the fixture, whose SetUp would clear the very variables that are to be
  // checked.
  const char* devices = std::getenv("K7R_EMU_DEVICES");
  if (devices == nullptr) GTEST_SKIP() << "only meaningful as registered by the CMake helper";
  ASSERT_NE(emu(), nullptr);
  ASSERT_EQ(hid_init(), 0);
  const auto listed = enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].vendor_id, 0x1A2B);
  // The keyboard is listed, so the open fails because of the injected fault and not for want of a
  // device; both variables have therefore arrived.
  EXPECT_EQ(hid_open(0x1A2B, 0x0001, nullptr), nullptr);
}

}  // namespace
