// The speaker side of the application: finding speakers in firmware mode and writing the
// installed firmware image into one, with the state that marks an update as running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/app/app_error.hpp"
#include "k7r/app/program_facts.hpp"
#include "k7r/core/speaker_ids.hpp"
#include "k7r/core/updater.hpp"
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

// Application state of the update task. `in_progress` is true while an update runs (the
// quit keys blocked around it); the close and exit guards read it. `claimed` is the one update
// slot: an update task holds it from before it blocks the quit keys until after it has
// released them, and a request that finds it taken is refused without touching either.
// Only the update task writes them.
struct UpdateState {
  std::atomic<bool> in_progress{false};
  std::atomic<bool> claimed{false};
};

// The protocol core's two entry points. Production code uses the core itself; a test may
// substitute either to hold an update at a chosen point.
struct DeviceOps {
  std::function<core::UpdaterResult<std::vector<core::DeviceSummary>>()> list_devices;
  std::function<core::UpdaterResult<void>(std::uint16_t, std::uint16_t,
                                          std::span<const std::uint8_t>)>
      update_firmware;

  static const DeviceOps& core();
};

// One SPEAKER_NAME per listed device in firmware mode, in listing order; NoDeviceFound when
// the listing itself fails.
AppResult<std::vector<std::string>> detect(const DeviceOps& ops = DeviceOps::core());

// How the update task answers its request: the caller's conversion of the result into the
// page's reply (the dispatcher's, which writes every command's reply the same way).
using UpdateAnswer = std::function<void(shell::Reply&, const AppResult<void>&)>;

// The event by which the update task tells the pages how far it is: the acknowledged share of
// the image in whole percent (a JSON number, 1 to 100), when it has grown, a few times a second
// at most.
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "update-progress";

// The update task: runs the whole update on the calling (worker) thread, then hands the
// result and the request's reply to `answer`, once. A request that comes while another update
// holds the slot fails with UpdateFailed and changes nothing. The slot, the marker and the quit
// keys are released on every path, an exception included, before `answer` runs.
void update(shell::CommandRequest request, const UpdateAnswer& answer,
            const DeviceOps& ops = DeviceOps::core());

// Register / unregister QUIT_SHORTCUTS with do-nothing handlers. Failures are written as
// lines and never stop the caller; unblocking tries every combination whatever happens.
void block_quit_shortcuts(shell::Application& app);
void unblock_quit_shortcuts(shell::Application& app) noexcept;

}  // namespace k7r::app
