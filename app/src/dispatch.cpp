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
  if (name == "update") {
    shell::Application& app = request.app;
    // The worker owns the request from here on; the dispatcher does not wait. A shared
    // owner, since the pool takes copyable tasks and a reply can be sent only once.
    auto owned = std::make_shared<shell::CommandRequest>(std::move(request));
    app.spawn([owned, ops] {
      update(
          std::move(*owned),
          [](shell::Reply& reply, const AppResult<void>& result) { send_reply(reply, result); },
          ops);
    });
    return;
  }
  // The backend calls in from the toolkit's event loop: nothing may escape from here, and the
  // page still gets its one reply.
  try {
    if (name == "detect") {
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
