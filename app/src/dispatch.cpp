#include "k7r/app/dispatch.hpp"

#include <utility>

#include "k7r/app/build_info.hpp"
#include "k7r/app/commands.hpp"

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

void send_reply(shell::Reply& reply, const std::string& result) {
  resolve_with(reply, [&] { return nlohmann::json(result); });
}

void send_reply(shell::Reply& reply, const shell::Status& result) {
  if (!result) return reject_with(reply, result.error().message);
  reply.resolve(nullptr);
}

void dispatch_command(shell::CommandRequest request, const DeviceOps& ops) {
  // The backend calls in from the toolkit's event loop: nothing may escape from here, and the
  // page still gets its one reply.
  try {
    if (const Command* command = find_command(request.name)) {
      command->run(request, ops);
    } else {
      reject_with(request.reply, "command " + request.name + " not found");
    }
  } catch (const std::exception& e) {
    reject_with(request.reply, e.what());
  }
}

}  // namespace k7r::app
