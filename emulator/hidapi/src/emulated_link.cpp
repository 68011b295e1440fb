#include "emulated_link.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

namespace k7r::emu {

namespace {

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::int64_t to_ns(double ms) { return std::llround(ms * 1e6); }

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

EmulatedLink::EmulatedLink(std::shared_ptr<const Config> config, const DeviceEntry& entry)
    : config_(std::move(config)),
      speaker_(entry.is_speaker()),
      path_(entry.path),
      model_(config_->loader_faults) {}

int EmulatedLink::write(const unsigned char* data, std::size_t length, LinkObserver& observer) {
  if (gone_) return fail(L"Failed to write to the device: No such device");
  if (data == nullptr) return fail(L"hid_write: no data");
  const int written = static_cast<int>(length);
  const auto violated = [&](const std::string& text) {
    model_.halt();
    observer.violation(text);
    return written;
  };
  if (!speaker_) return violated("write to " + path_ + ", which is not a speaker");
  if (model_.stopped()) return written;

  const std::uint32_t k = model_.exchanges();
  const std::string exchange = "exchange " + std::to_string(k) + ": ";
  if (!read_since_write_) {
    return violated(exchange + "written before the answer to exchange " + std::to_string(k - 1) +
                    " was read");
  }
  // The link's part: one report of REPORT_LEN bytes, report ID 0, then the packet.
  if (length != REPORT_LEN) {
    return violated(exchange + "write of " + std::to_string(length) + " bytes, expected " +
                    std::to_string(REPORT_LEN));
  }
  if (data[0] != 0) return violated(exchange + "report ID " + hex(data[0]) + ", expected 0x0");

  const Outcome out = model_.receive(std::span(data + 1, PACKET_LEN));
  switch (out.action) {
    case Outcome::Action::Violation:
      observer.violation(out.violation);
      return written;
    case Outcome::Action::Ignore:
      return written;
    case Outcome::Action::Vanish:
      if (!out.accepted) {
        gone_ = true;
        log_line(*config_, "write of exchange " + std::to_string(k) + " failed (injected unplug)");
        return fail(L"Failed to write to the device: No such device (unplugged)");
      }
      break;
    case Outcome::Action::Silent:
    case Outcome::Action::Answer:
      break;
  }
  read_since_write_ = false;
  withheld_ = out.action == Outcome::Action::Silent;
  vanishing_ = out.action == Outcome::Action::Vanish;
  if (out.action != Outcome::Action::Answer) return written;

  PendingAnswer answer;
  answer.exchange = k;
  answer.last = out.last;
  answer.bytes = out.answer;
  answer.length = out.length;
  if (config_->delay_ms > 0) {
    // Due a fixed time after the packet arrived, however late the host comes to read it.
    answer.arrival_ns = system_clock().now_ns();
    answer.due_ns = AnswerTimer::due(answer.arrival_ns, to_ns(config_->delay_ms));
  }
  answers_.push(answer);
  return written;
}

int EmulatedLink::read(unsigned char* data, std::size_t length, int milliseconds,
                       std::unique_lock<std::mutex>& lock, LinkObserver& observer) {
  if (gone_) return fail(L"Failed to read from the device: No such device");
  read_since_write_ = true;
  if (speaker_ && !model_.stopped()) {
    if (vanishing_) {
      gone_ = true;
      log_line(*config_, "read of exchange " + std::to_string(model_.exchanges() - 1) +
                             " failed (injected unplug)");
      return fail(L"Failed to read from the device: No such device (unplugged)");
    }
    if (answers_.empty() && !withheld_) {
      model_.halt();
      observer.violation("exchange " + std::to_string(model_.exchanges()) +
                         ": read with no packet awaiting an answer");
    }
  }
  if (data == nullptr && length > 0) return fail(L"hid_read_timeout: no buffer");

  // Without a delay the answer is there at once: no clock needed.
  if (answering() && answers_.front().due_ns == 0) return deliver(data, length, 0, lock, observer);

  // How long this read may wait: the host's time-out, scaled and capped for tests.
  MonotonicClock& clock = system_clock();
  std::optional<std::int64_t> deadline;
  const std::int64_t start = clock.now_ns();
  if (milliseconds >= 0) {
    double wait = milliseconds * config_->timeout_scale;
    if (config_->max_wait_ms) wait = std::min(wait, *config_->max_wait_ms);
    deadline = start + to_ns(wait);
  } else if (config_->max_wait_ms) {
    deadline = start + to_ns(*config_->max_wait_ms);
  }

  while (true) {
    const std::int64_t now = clock.now_ns();
    if (answering() && answers_.front().due_ns <= now) {
      return deliver(data, length, now, lock, observer);
    }
    if (deadline && *deadline <= now) {
      clear_error();
      return 0;
    }
    // Wait for the answer to be due, to its very moment, or sleep until the time-out ends,
    // whichever comes first; a blocking read with nothing coming sleeps on in steps.
    const std::int64_t until = deadline.value_or(now + 1'000'000'000);
    const bool for_answer = answering() && answers_.front().due_ns <= until;
    const std::int64_t due = for_answer ? answers_.front().due_ns : until;
    const std::shared_ptr<AnswerTimer> timer = timer_;
    lock.unlock();
    if (for_answer) {
      timer->wait_until(due);
    } else {
      clock.sleep_until_ns(until);
    }
    lock.lock();
    // A close meanwhile has destroyed this link: touch nothing of it.
    if (!observer.still_open()) return -1;
  }
}

int EmulatedLink::deliver(unsigned char* data, std::size_t length, std::int64_t now_ns,
                          std::unique_lock<std::mutex>& lock, LinkObserver& observer) {
  const PendingAnswer& answer = answers_.front();
  observer.delivered(answer, now_ns, answer.due_ns != 0);
  const std::size_t n = std::min(length, answer.length);
  if (n > 0) std::memcpy(data, answer.bytes.data(), n);
  const bool last = answer.last;
  answers_.pop();
  clear_error();
  const std::shared_ptr<Session> session = model_.session();
  if (last && !session->complete) {
    session->complete = true;
    log_line(*config_,
             "image of " + std::to_string(session->image.size()) + " bytes received completely");
    if (!config_->image_out_path.empty()) {
      // Nothing changes a complete session's image any more, so it can be written unlocked;
      // the path and the session are this call's own copies, as a close may come meanwhile.
      const std::string path = config_->image_out_path;
      lock.unlock();
      write_file(path, session->image);
    }
  }
  return static_cast<int>(n);
}

}  // namespace k7r::emu
