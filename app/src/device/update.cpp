#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "../shortcuts.hpp"
#include "k7r/app/device.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/regular_file.hpp"

namespace k7r::app {

namespace {

// The installed firmware image, read whole. Any failure is NoFirmwareFound with its cause
// dropped. An empty file is a damaged installation, not an image: it is refused here so that
// nothing is sent to the speaker. The file is opened once without waiting, so a FIFO put in
// its place is refused instead of leaving the update waiting for a writer.
AppResult<FileBytes> read_firmware(shell::Application& app) {
  auto dir = app.resource_dir();
  if (!dir) return unexpected(AppError::no_firmware_found());
  const std::filesystem::path file = dir.value() / std::filesystem::path(FIRMWARE_RESOURCE);

  auto opened = RegularFile::open(file.c_str());
  if (!opened) return unexpected(AppError::no_firmware_found());
  auto image = opened->read();
  if (!image) return unexpected(AppError::no_firmware_found());
  return std::move(image).value();
}

AppResult<void> write_firmware(shell::Application& app, const DeviceOps& ops) {
  auto image = read_firmware(app);
  if (!image) return unexpected(std::move(image).error());
  try {
    auto written = ops.update_firmware(FW_MODE_VENDOR_ID, FW_MODE_PRODUCT_ID, image.value());
    if (!written) return unexpected(AppError::update_failed(std::move(written).error()));
    return {};
  } catch (const std::exception& e) {
    // The core reports failures as values; this only keeps a stray exception from ending the
    // worker with the in-progress marker still set.
    return unexpected(
        AppError::update_failed(core::UpdaterError::io(core::IoErrorKind::Other, e.what())));
  }
}

AppError already_running() {
  return AppError::update_failed(
      core::UpdaterError::protocol("another update is already in progress"));
}

}  // namespace

void block_quit_shortcuts(shell::Application& app) {
  for (auto shortcut : QUIT_SHORTCUTS) detail::register_shortcut(app, shortcut, [] {});
}

void unblock_quit_shortcuts(shell::Application& app) {
  for (auto shortcut : QUIT_SHORTCUTS) detail::unregister_shortcut(app, shortcut);
}

void update(shell::CommandRequest request, const DeviceOps& ops) {
  shell::Application& app = request.app;
  UpdateState* state = app.state<UpdateState>();

  // Two updates must never run at once. A request that arrives while one runs is refused
  // before it touches the quit shortcuts, which belong to the running update.
  if (state == nullptr || state->in_progress.load()) {
    send_reply(request.reply, AppResult<void>(unexpected(already_running())));
    return;
  }

  // The quit keys are blocked before the marker is set and released after it is cleared, so
  // the whole marked span is covered.
  block_quit_shortcuts(app);
  bool idle = false;
  if (!state->in_progress.compare_exchange_strong(idle, true)) {
    // Another request took the marker since the check above. Its update owns the quit
    // shortcuts (they are registered by text) and releases them when it ends.
    send_reply(request.reply, AppResult<void>(unexpected(already_running())));
    return;
  }

  const AppResult<void> result = write_firmware(app, ops);

  state->in_progress.store(false);
  unblock_quit_shortcuts(app);
  send_reply(request.reply, result);
}

}  // namespace k7r::app
