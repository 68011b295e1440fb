#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "../shortcuts.hpp"
#include "k7r/app/device.hpp"
#include "k7r/core/update_progress.hpp"
#include "k7r/output.hpp"
#include "k7r/regular_file.hpp"
#include "short_slice.hpp"

namespace k7r::app {

namespace {

// A released image travels with its SHA-256 digest in `<image>.sha256` beside it, and is
// written only when it is still the image the digest names: a truncated download, a disk error
// or an altered file never reaches the speaker. A release insists on the digest file; without
// one a development build or the demo writes the image as it is.
AppResult<void> check_digest(const std::filesystem::path& image_file,
                             std::span<const std::uint8_t> image, DigestFile digest_file) {
  auto intact = check_image_digest(image_file, image, digest_file);
  if (intact) return {};
  write_line("Firmware image refused: " + intact.error());
  return unexpected(AppError::update_failed(core::UpdaterError::io(
      core::IoErrorKind::InvalidInput, "firmware image refused: " + intact.error())));
}

// The installed firmware image, read whole and checked against its digest. A failure to find
// or read it is NoFirmwareFound with its cause dropped; an image its digest refuses is
// UpdateFailed. An empty file is a damaged installation, not an image: it is refused here so that
// nothing is sent to the speaker. The file is opened once without waiting, so a FIFO put in
// its place is refused instead of leaving the update waiting for a writer.
AppResult<FileBytes> read_firmware(shell::Application& app, DigestFile digest_file) {
  auto dir = app.resource_dir();
  if (!dir) return unexpected(AppError::no_firmware_found());
  const std::filesystem::path file = dir.value() / std::filesystem::path(FIRMWARE_RESOURCE);

  auto opened = RegularFile::open(file);
  if (!opened) return unexpected(AppError::no_firmware_found());
  auto image = opened->read();
  if (!image) return unexpected(AppError::no_firmware_found());
  if (auto intact = check_digest(file, image->bytes(), digest_file); !intact) {
    return unexpected(std::move(intact).error());
  }
  return std::move(image).value();
}

// An exception is turned into the failure of the step it came from: while the image is
// located or read (an allocation in building its path) it is NoFirmwareFound, from the core
// UpdateFailed. The core reports its failures as values; this keeps a stray exception from
// ending the task before its state is released and the page answered.
AppResult<void> write_firmware(shell::Application& app, const DeviceOps& ops) {
  auto image = [&]() -> AppResult<FileBytes> {
    try {
      return read_firmware(app, ops.installed_digest);
    } catch (...) {
      return unexpected(AppError::no_firmware_found());
    }
  }();
  if (!image) return unexpected(std::move(image).error());
  try {
    auto written = ops.update_firmware(FW_MODE_VENDOR_ID, FW_MODE_PRODUCT_ID, image.value());
    if (!written) {
      // The page says only that the update failed; the terminal says why nothing was sent.
      if (written.error().variant() == core::UpdaterError::Variant::IoError &&
          written.error().io_kind() == core::IoErrorKind::Busy) {
        write_line("Update refused: " + written.error().text());
      }
      return unexpected(AppError::update_failed(std::move(written).error()));
    }
    return {};
  } catch (const std::exception& e) {
    return unexpected(
        AppError::update_failed(core::UpdaterError::io(core::IoErrorKind::Other, e.what())));
  } catch (...) {
    return unexpected(AppError::update_failed(
        core::UpdaterError::io(core::IoErrorKind::Other, "the update ended with an exception")));
  }
}

// The marked span of an update: the quit keys are blocked before the marker is set, and on
// every way out, an exception included, the marker is cleared before the keys are released.
class MarkedSpan {
 public:
  MarkedSpan(shell::Application& app, UpdateState& state) : app_(app), state_(state) {
    try {
      block_quit_shortcuts(app_);
    } catch (...) {
      unblock_quit_shortcuts(app_);
      throw;
    }
    state_.in_progress.store(true);
  }
  ~MarkedSpan() {
    state_.in_progress.store(false);
    unblock_quit_shortcuts(app_);
  }
  MarkedSpan(const MarkedSpan&) = delete;
  MarkedSpan& operator=(const MarkedSpan&) = delete;

 private:
  shell::Application& app_;
  UpdateState& state_;
};

// Tells the pages how far the update is, by the event UPDATE_PROGRESS_EVENT with the
// acknowledged share of the image in whole percent: only when that has grown, and at most once
// per PROGRESS_EVENT_INTERVAL but for the last one (100), so a screen reader that follows it is
// not flooded and the worker waits little for the UI thread. A failed event is dropped.
// The share is kept in the state too, for a page that loads meanwhile.
class ProgressEvents {
 public:
  ProgressEvents(shell::Application& app, UpdateState& state)
      : app_(app),
        state_(state),
        scope_([this](std::uint64_t done, std::uint64_t total) { on(done, total); }) {}

 private:
  static constexpr auto PROGRESS_EVENT_INTERVAL = std::chrono::milliseconds(250);

  void on(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done > total) return;
    const auto percent = static_cast<int>(done * 100 / total);
    state_.progress.store(percent);
    const auto now = std::chrono::steady_clock::now();
    if (percent <= sent_ || (percent < 100 && now - sent_at_ < PROGRESS_EVENT_INTERVAL)) return;
    sent_ = percent;
    sent_at_ = now;
    (void)app_.emit(UPDATE_PROGRESS_EVENT, percent);
  }

  shell::Application& app_;
  UpdateState& state_;
  int sent_ = 0;
  std::chrono::steady_clock::time_point sent_at_{};
  const core::UpdateProgressScope scope_;
};

// The update's state for the pages: running from its start, then how it ended, told to every
// page, so that one that loaded again while the update ran (its reply gone with its old
// document) still shows the result.
class OutcomeRecord {
 public:
  OutcomeRecord(shell::Application& app, UpdateState& state) : app_(app), state_(state) {
    state_.progress.store(0);
    state_.outcome.store(UpdateOutcome::Running);
  }
  ~OutcomeRecord() {
    state_.outcome.store(succeeded_ ? UpdateOutcome::Succeeded : UpdateOutcome::Failed);
    try {
      (void)app_.emit(UPDATE_STATE_EVENT, update_state_payload(state_));
    } catch (...) {
      // The reply still tells the page that sent the request.
    }
  }
  OutcomeRecord(const OutcomeRecord&) = delete;
  OutcomeRecord& operator=(const OutcomeRecord&) = delete;

  const AppResult<void>& keep(const AppResult<void>& result) {
    succeeded_ = result.has_value();
    return result;
  }

 private:
  shell::Application& app_;
  UpdateState& state_;
  bool succeeded_ = false;
};

// Everything of one update but the reply. The slot, the marker and the quit keys are released
// before it returns, so that a page that gets the reply can start the next update at once.
AppResult<void> run_update(UpdateSlot slot, shell::Application& app, const DeviceOps& ops) {
  try {
    // Held here, so that it is released after the span whatever the compiler does with
    // parameters.
    UpdateSlot held = std::move(slot);
    if (!held.held()) return unexpected(update_already_running());
    OutcomeRecord outcome(app, *held.state());
    const MarkedSpan span(app, *held.state());
    // Taken by the dispatcher already; a caller that runs the task itself gets it here.
    held.hold_session_end(app);
    const ShortSliceScope short_slice;
    const ProgressEvents progress(app, *held.state());
    return outcome.keep(write_firmware(app, ops));
  } catch (...) {
    // Only an allocation or the shell's marshalling can fail this late; should the reply's own
    // conversion fail too, the request's reply still rejects when it goes unanswered.
    return unexpected(AppError::update_failed(
        core::UpdaterError::io(core::IoErrorKind::Other, "the update ended with an exception")));
  }
}

}  // namespace

UpdateSlot::UpdateSlot(UpdateState* state) noexcept
    : state_(state != nullptr && !state->claimed.exchange(true, std::memory_order_acquire)
                 ? state
                 : nullptr) {}

UpdateSlot::UpdateSlot(UpdateSlot&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      session_asked_(std::exchange(other.session_asked_, false)),
      session_hold_(std::move(other.session_hold_)) {}

UpdateSlot::~UpdateSlot() {
  session_hold_.reset();
  if (state_ != nullptr) state_->claimed.store(false, std::memory_order_release);
}

// A machine that suspends or a session that ends cuts the stream and leaves the speaker in its
// loader.
void UpdateSlot::hold_session_end(shell::Application& app) {
  if (state_ == nullptr || session_asked_) return;
  session_asked_ = true;
  std::string why;
  try {
    auto held = app.inhibit_session_end(SESSION_INHIBIT_REASON);
    if (held) {
      session_hold_ = std::move(held).value();
      return;
    }
    why = held.error().message;
  } catch (const std::exception& e) {
    why = e.what();
  }
  std::fprintf(stderr, "Sleep and shutdown are not held off during this update: %s\n", why.c_str());
  std::fflush(stderr);
}

nlohmann::json update_state_payload(const UpdateState& state) {
  switch (state.outcome.load()) {
    case UpdateOutcome::None:
      return nullptr;
    case UpdateOutcome::Running:
      return {{"status", "running"}, {"progress", state.progress.load()}};
    case UpdateOutcome::Succeeded:
      return {{"status", "succeeded"}};
    case UpdateOutcome::Failed:
      return {{"status", "failed"}};
  }
  return nullptr;
}

AppError update_already_running() {
  return AppError::update_failed(
      core::UpdaterError::protocol("another update is already in progress"));
}

void block_quit_shortcuts(shell::Application& app) {
  for (auto shortcut : QUIT_SHORTCUTS) detail::register_shortcut(app, shortcut, [] {});
}

void unblock_quit_shortcuts(shell::Application& app) noexcept {
  // Each combination on its own: a failure with one must not leave the other grabbed.
  for (auto shortcut : QUIT_SHORTCUTS) {
    try {
      detail::unregister_shortcut(app, shortcut);
    } catch (...) {
      // Nothing is left to do for this combination.
    }
  }
}

void update(UpdateSlot slot, shell::CommandRequest request, const UpdateAnswer& answer,
            const DeviceOps& ops) {
  const AppResult<void> result = run_update(std::move(slot), request.app, ops);
  answer(request.reply, result);
}

}  // namespace k7r::app
