// One open device's link as hidapi shows it: 65-byte output reports in, input reports out.
// For a speaker it hands each packet to the loader model and carries the model's decision
// out: answers queued until read (after the configured delay), a packet never answered
// (withheld), a speaker that leaves instead of answering (vanishing) and one that is gone
// (unplugged: every later call fails). It also checks what only the link sees: the report's
// length and ID, and that writes and reads alternate.
//
// The library's one mutex guards the link; every call comes with it held. A read releases it
// while it waits, and while it writes the received image out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "answer_queue.hpp"
#include "config.hpp"
#include "k7r/emu/answer_timer.hpp"
#include "k7r/emu/loader_model.hpp"

namespace k7r::emu {

// What a link reports to the library around it, with the library's mutex held.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  // A host mistake on this link (the loader has already stopped answering).
  virtual void violation(const std::string& text) = 0;
  // An answer reached the host; `delayed` when it was due after a delay.
  virtual void delivered(const PendingAnswer& answer, std::int64_t now_ns, bool delayed) = 0;
  // After a wait: whether the handle is still open. When it is not, the link is gone too.
  virtual bool still_open() = 0;
};

class EmulatedLink {
 public:
  EmulatedLink(std::shared_ptr<const Config> config, const DeviceEntry& entry);

  // hid_write: the bytes written, or -1 with error() set.
  int write(const unsigned char* data, std::size_t length, LinkObserver& observer);
  // hid_read_timeout: the bytes delivered, 0 at the time-out, or -1 with error() set (or,
  // when the handle was closed during the wait, -1 and nothing else: the link is gone).
  int read(unsigned char* data, std::size_t length, int milliseconds,
           std::unique_lock<std::mutex>& lock, LinkObserver& observer);

  // A host mistake seen outside the link (a feature report to a speaker): the loader stops
  // answering, as after its own.
  void halt() { model_.halt(); }

  // The handle's last error; empty: none.
  const std::wstring& error() const { return error_; }
  int fail(std::wstring text) {
    error_ = std::move(text);
    return -1;
  }
  void clear_error() { error_.clear(); }

  const Config& config() const { return *config_; }
  // How long this link's reads have read the clock waiting for answers to be due.
  std::int64_t spun_ns() const { return timer_->spun_ns(); }
  const std::shared_ptr<Session>& session() const { return model_.session(); }

 private:
  int deliver(unsigned char* data, std::size_t length, std::int64_t now_ns,
              std::unique_lock<std::mutex>& lock, LinkObserver& observer);
  bool answering() const { return !answers_.empty() && !model_.stopped(); }

  std::shared_ptr<const Config> config_;  // as it was when the device was opened
  bool speaker_ = false;
  std::string path_;
  LoaderModel model_;  // a speaker's loader; unused for other devices
  AnswerQueue answers_;
  bool read_since_write_ = true;
  bool withheld_ = false;   // the last packet's answer is never coming
  bool vanishing_ = false;  // the speaker leaves instead of answering: the next read fails
  bool gone_ = false;       // unplugged
  std::wstring error_;
  // Shared with a read that waits unlocked, so a close meanwhile cannot pull it away.
  std::shared_ptr<AnswerTimer> timer_ = std::make_shared<AnswerTimer>(system_clock());
};

}  // namespace k7r::emu
