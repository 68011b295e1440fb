#include "k7r/app/commands.hpp"

#include <array>
#include <memory>
#include <utility>

#include "k7r/app/config.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/app/splash.hpp"

namespace k7r::app {

namespace {

// The slot is claimed here, on the UI thread, before the task exists, and sleep, shutdown and
// the end of the session are held off with it: the close and exit guards and the system's hold
// start from the moment the request is dispatched, not from when a worker gets to it. A request
// that finds the slot taken is answered at once and touches nothing of the running update.
void start_update(shell::CommandRequest& request, const DeviceOps& ops) {
  UpdateSlot slot(request.app.state<UpdateState>());
  if (!slot.held()) {
    return send_reply(request.reply, AppResult<void>(unexpected(update_already_running())));
  }
  slot.hold_session_end(request.app);
  // The worker owns the request and the slot from here on; the dispatcher does not wait. A
  // shared owner, since the pool takes copyable tasks and a reply can be sent only once. A
  // task the pool drops unrun takes both with it: the slot is released, then the reply
  // rejects, so a page told of the dropped task can start the next update at once.
  struct Pending {
    shell::CommandRequest request;
    UpdateSlot slot;
  };
  shell::Application& app = request.app;
  auto pending = std::make_shared<Pending>(Pending{std::move(request), std::move(slot)});
  app.spawn([pending, ops] {
    update(
        std::move(pending->slot), std::move(pending->request),
        [](shell::Reply& reply, const AppResult<void>& result) { send_reply(reply, result); }, ops);
  });
}

// In the order the dispatch fuzzer's corpus picks names by (tests/fuzz/dispatch_fuzz.cpp): a
// new command goes last.
constexpr std::array COMMANDS{
    Command{"detect", true,
            [](shell::CommandRequest& request, const DeviceOps& ops) {
              send_reply(request.reply, detect(ops));
            }},
    Command{"update", false, start_update},
    Command{"get_version", true,
            [](shell::CommandRequest& request, const DeviceOps&) {
              send_reply(request.reply, get_version());
            }},
    Command{"close_splashscreen", true,
            [](shell::CommandRequest& request, const DeviceOps&) {
              send_reply(request.reply, close_splashscreen(request.app));
            }},
    Command{"on_device_pixel_ratio_changed", true,
            [](shell::CommandRequest& request, const DeviceOps&) {
              send_reply(request.reply, on_device_pixel_ratio_changed(request.app));
            }},
};

}  // namespace

std::span<const Command> commands() { return COMMANDS; }

const Command* find_command(std::string_view name) {
  for (const Command& command : COMMANDS) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace k7r::app
