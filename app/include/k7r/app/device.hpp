// The speaker side of the application: finding speakers in firmware mode and writing the
// installed firmware image into one, with the state that marks an update as running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/app/app_error.hpp"
#include "k7r/app/program_facts.hpp"
#include "k7r/core/speaker_ids.hpp"
#include "k7r/core/updater.hpp"
#include "k7r/image_digest.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

// Identifiers of a speaker in firmware mode.
using core::FW_MODE_PRODUCT_ID;
using core::FW_MODE_VENDOR_ID;
// The name that detect gives every speaker it finds.
inline constexpr std::string_view SPEAKER_NAME = "VELM Audio K7R Speaker";
// The firmware image is FIRMWARE_RESOURCE (program_facts.hpp), relative to the resource
// directory.
// Swallowed while an update runs, so the program cannot be quit from the keyboard.
inline constexpr std::array<std::string_view, 2> QUIT_SHORTCUTS = {"CmdOrCtrl+Q", "Alt+F4"};
// Why sleep, shutdown and the end of the session are held off while an update runs, where the
// system shows it.
inline constexpr std::string_view SESSION_INHIBIT_REASON = "Updating the speaker's firmware";

// Application state of the update task. `claimed` is the one update slot: the dispatcher
// claims it on the UI thread when an `update` request comes in, before the task is started,
// and the task holds it until it has released the quit keys; a request that finds it taken is
// refused without touching anything. `in_progress` is true while the update runs with the quit
// keys blocked around it. The close and exit guards read both, so they hold from the moment
// the request is dispatched.
//
// A page that loads while an update runs, or after one ended unseen (its engine process was lost
// and the page loaded again), learns the update's state from `outcome` and `progress`: written
// by the update task, read on the UI thread when a page has loaded.
enum class UpdateOutcome { None, Running, Succeeded, Failed };

struct UpdateState {
  std::atomic<bool> in_progress{false};
  std::atomic<bool> claimed{false};
  // The latest update's: running, or how it ended; None before the first.
  std::atomic<UpdateOutcome> outcome{UpdateOutcome::None};
  // The running update's acknowledged share of the image, in whole percent.
  std::atomic<int> progress{0};

  // True from the dispatch of an update until it has ended.
  bool busy() const noexcept { return claimed.load() || in_progress.load(); }
};

// The owner of a claim on UpdateState's slot: claims it when made (held() tells whether it
// got it) and releases it when destroyed, whoever holds it then: the dispatcher, a task the
// worker pool drops unrun, or the update that ran. A claim that was refused releases nothing.
// It also owns the hold on sleep, shutdown and the end of the session that the dispatcher takes
// together with the slot, so that the system is held off from the same moment as the guards
// hold the window; the hold goes first when the slot is released.
class UpdateSlot {
 public:
  explicit UpdateSlot(UpdateState* state) noexcept;
  UpdateSlot(UpdateSlot&& other) noexcept;
  UpdateSlot& operator=(UpdateSlot&&) = delete;
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;
  ~UpdateSlot();

  bool held() const noexcept { return state_ != nullptr; }
  // The state whose slot is held; nullptr when none is.
  UpdateState* state() const noexcept { return state_; }
  // Holds off sleep, shutdown and the end of the session until the slot is released (once;
  // again does nothing). Where the system cannot, one line on standard error says so and the
  // update goes on without. A slot not held asks for nothing.
  void hold_session_end(shell::Application& app);

 private:
  UpdateState* state_;
  bool session_asked_ = false;
  std::unique_ptr<shell::SessionInhibitor> session_hold_;
};

// The protocol core's two entry points. Production code uses the core itself; a test may
// substitute either to hold an update at a chosen point.
struct DeviceOps {
  std::function<core::UpdaterResult<std::vector<core::DeviceSummary>>()> list_devices;
  std::function<core::UpdaterResult<void>(std::uint16_t, std::uint16_t,
                                          std::span<const std::uint8_t>)>
      update_firmware;
  // Whether the installed image may go without its digest file: a release's may not.
  DigestFile installed_digest = installed_digest_rule();

  static const DeviceOps& core();
};

// One SPEAKER_NAME per listed device in firmware mode, in listing order; NoDeviceFound when
// the listing itself fails.
AppResult<std::vector<std::string>> detect(const DeviceOps& ops = DeviceOps::core());

// How the update task answers its request: the caller's conversion of the result into the
// page's reply (the dispatcher's, which writes every command's reply the same way).
using UpdateAnswer = std::function<void(shell::Reply&, const AppResult<void>&)>;

// The event by which a page learns the update's state when it has loaded, and every page learns
// that an update has ended: {"status": "running", "progress": N} (N in whole percent, 0 to 100),
// {"status": "succeeded"} or {"status": "failed"}.
inline constexpr std::string_view UPDATE_STATE_EVENT = "update-state";
// The event's payload for the state; null for None.
nlohmann::json update_state_payload(const UpdateState& state);

// The event by which the update task tells the pages how far it is: the acknowledged share of
// the image in whole percent (a JSON number, 1 to 100), when it has grown, a few times a second
// at most.
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "update-progress";

// The update task: runs the whole update on the calling (worker) thread under `slot`, the
// claim the dispatcher took, then hands the result and the request's reply to `answer`, once.
// Without a held slot (another update holds it) the request fails with UpdateFailed and
// changes nothing. While the image is read and written, sleep, shutdown and the end of the
// session are held off; where the system cannot hold them off, one line on standard error says
// so and the update goes on. The slot, the marker, the hold and the quit keys are released on
// every path, an exception included, before `answer` runs.
void update(UpdateSlot slot, shell::CommandRequest request, const UpdateAnswer& answer,
            const DeviceOps& ops = DeviceOps::core());

// The failure of an update request that finds the slot taken.
AppError update_already_running();

// Register / unregister QUIT_SHORTCUTS with do-nothing handlers. Failures are written as
// lines and never stop the caller; unblocking tries every combination whatever happens.
void block_quit_shortcuts(shell::Application& app);
void unblock_quit_shortcuts(shell::Application& app) noexcept;

}  // namespace k7r::app
