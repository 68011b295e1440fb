#include "k7r/app/dispatch.hpp"

#include <memory>
#include <utility>

#include "k7r/app/build_info.hpp"
#include "k7r/app/config.hpp"
#include "k7r/app/splash.hpp"

namespace k7r::app {

namespace {

// Builds the JSON of a success value; should that ever fail, the failure's text goes to the
// page instead.
template <class MakeValue>
void resolve_with(shell::Reply& reply, MakeValue make_value) {
  nlohmann::json value;
  try {
    value = make_value();
  } catch (const std::exception& e) {
    reply.reject(e.what());
    return;
  }
  reply.resolve(std::move(value));
}

void reject_with(shell::Reply& reply, const std::string& text) { reply.reject(text); }

// The slot is claimed here, on the UI thread, before the task exists, and sleep, shutdown and
// the end of the session are held off with it: the close and exit guards and the system's hold
// start from the moment the request is dispatched, not from when a worker gets to it. A request
// that finds the slot taken is answered at once and touches nothing of the running update.
void start_update(shell::CommandRequest request, const DeviceOps& ops) {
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

}  // namespace

std::string get_version() { return std::string(APP_VERSION) + " (" + std::string(BUILD_ID) + ")"; }

void send_reply(shell::Reply& reply, const AppResult<void>& result) {
  if (!result) return reject_with(reply, result.error().display());
  reply.resolve(nullptr);
}

void send_reply(shell::Reply& reply, const AppResult<std::vector<std::string>>& result) {
  if (!result) return reject_with(reply, result.error().display());
  resolve_with(reply, [&] { return nlohmann::json(result.value()); });
}

void send_reply(shell::Reply& reply, const shell::Status& result) {
  if (!result) return reject_with(reply, result.error().message);
  reply.resolve(nullptr);
}

void dispatch_command(shell::CommandRequest request, const DeviceOps& ops) {
  const std::string& name = request.name;
  // The backend calls in from the toolkit's event loop: nothing may escape from here, and the
  // page still gets its one reply.
  try {
    if (name == "update") {
      start_update(std::move(request), ops);
    } else if (name == "detect") {
      send_reply(request.reply, detect(ops));
    } else if (name == "get_version") {
      resolve_with(request.reply, [] { return nlohmann::json(get_version()); });
    } else if (name == "close_splashscreen") {
      send_reply(request.reply, close_splashscreen(request.app));
    } else if (name == "on_device_pixel_ratio_changed") {
      send_reply(request.reply, on_device_pixel_ratio_changed(request.app));
    } else {
      reject_with(request.reply, "command " + name + " not found");
    }
  } catch (const std::exception& e) {
    reject_with(request.reply, e.what());
  }
}

}  // namespace k7r::app
