// k7r-usb-speaker: the loader model served to a real host stack, on a USB HID gadget
// function or on uhid. It runs until SIGTERM or SIGINT (or until it unplugs itself for a
// fault) and prints one line per notable event and a closing summary, all prefixed
// "speaker: ", for the test script to check.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/emu/loader_model.hpp"
#include "transport.hpp"

namespace {

using k7r::emu::Outcome;
using k7r::emu::usb::Transport;

constexpr std::string_view USAGE =
    "Usage: k7r-usb-speaker --hidg DEVICE --udc-file FILE [OPTIONS]\n"
    "       k7r-usb-speaker --uhid [--name NAME] [OPTIONS]\n"
    "Options: --fault LIST (the emulated speaker's exchange faults, e.g. timeout@2,short@1:5)\n"
    "         --image-out FILE (the image received, written when the summary is printed)\n";

constexpr int POLL_MS = 100;
constexpr int BAD_USAGE = 2;
constexpr int TRANSPORT_FAILED = 1;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

long long clock_us(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Milliseconds on the clock behind /proc/uptime, so the test script can compare.
long long uptime_ms() { return clock_us(CLOCK_BOOTTIME) / 1000; }

struct Options {
  std::string hidg;
  std::string udc_file;
  bool uhid = false;
  std::string name = "K7R ISP";
  std::string faults;
  std::string image_out;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--hidg") {
      ok = value(o.hidg);
    } else if (arg == "--udc-file") {
      ok = value(o.udc_file);
    } else if (arg == "--uhid") {
      o.uhid = true;
    } else if (arg == "--name") {
      ok = value(o.name);
    } else if (arg == "--fault") {
      ok = value(o.faults);
    } else if (arg == "--image-out") {
      ok = value(o.image_out);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return o.uhid != !o.hidg.empty() && (o.uhid || !o.udc_file.empty());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(USAGE.data(), stderr);
    return BAD_USAGE;
  }
  std::vector<std::string> errors;
  auto faults = k7r::emu::parse_loader_faults(options.faults, "--fault", errors);
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "k7r-usb-speaker: %s\n", e.c_str());
    return BAD_USAGE;
  }

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string error;
  auto transport = options.uhid ? k7r::emu::usb::open_uhid(options.name, error)
                                : k7r::emu::usb::open_hidg(options.hidg, options.udc_file, error);
  if (!transport) {
    std::fprintf(stderr, "k7r-usb-speaker: %s\n", error.c_str());
    return TRANSPORT_FAILED;
  }

  k7r::emu::LoaderModel model(std::move(faults));
  std::printf("speaker: ready\n");
  int status = 0;
  int violations = 0;
  int answers = 0;
  long long first_packet_us = 0;
  long long last_answer_us = 0;
  // The time is taken before the unplug: the host may see it before the unplug call returns.
  // `when` says which of the model's decisions it was: at_start (a write fault at exchange
  // 0), after_answer (a write fault at the next exchange, so the host's next write fails),
  // on_packet (a read fault, or a write fault the host got past).
  const auto vanish = [&](std::uint32_t exchange, const char* when) {
    const long long at = uptime_ms();
    transport->unplug();
    std::printf("speaker: unplugged exchange=%u when=%s uptime_ms=%lld\n", exchange, when, at);
  };

  bool running = true;
  if (model.vanishes_at_once()) {
    vanish(0, "at_start");
    running = false;
  }
  std::vector<std::uint8_t> packet;
  while (running && g_stop == 0) {
    const auto got = transport->receive(POLL_MS, packet, error);
    if (got == Transport::Status::Idle) continue;
    if (got == Transport::Status::Ended) {
      std::printf("speaker: transport ended: %s\n", error.c_str());
      status = TRANSPORT_FAILED;
      break;
    }
    if (first_packet_us == 0) first_packet_us = clock_us(CLOCK_MONOTONIC);
    const Outcome out = model.receive(packet);
    switch (out.action) {
      case Outcome::Action::Answer:
        if (!transport->send(std::span(out.answer).first(out.length), error)) {
          std::printf("speaker: answer %u not sent: %s\n", out.exchange, error.c_str());
          status = TRANSPORT_FAILED;
          running = false;
          break;
        }
        ++answers;
        last_answer_us = clock_us(CLOCK_MONOTONIC);
        if (out.last) model.session()->complete = true;
        if (out.vanish_after) {
          vanish(out.exchange + 1, "after_answer");
          running = false;
        }
        break;
      case Outcome::Action::Silent:
        std::printf("speaker: silent exchange=%u\n", out.exchange);
        break;
      case Outcome::Action::Vanish:
        vanish(out.exchange, "on_packet");
        running = false;
        break;
      case Outcome::Action::Violation:
        ++violations;
        std::printf("speaker: violation %s\n", out.violation.c_str());
        break;
      case Outcome::Action::Ignore:
        break;
    }
  }

  const auto& session = *model.session();
  if (!options.image_out.empty()) {
    std::ofstream out(options.image_out, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(session.image.data()),
              static_cast<std::streamsize>(session.image.size()));
  }
  const long long exchange_us = answers > 0 ? (last_answer_us - first_packet_us) / answers : 0;
  std::printf(
      "speaker: summary exchanges=%u answers=%d received=%zu declared=%lld complete=%d "
      "violations=%d exchange_us=%lld%s\n",
      model.exchanges(), answers, session.image.size(),
      session.declared_length ? static_cast<long long>(*session.declared_length) : -1LL,
      session.complete ? 1 : 0, violations, exchange_us, transport->summary().c_str());
  return status;
}
