// k7r-app-driver: the application's own `detect` and `update` commands without a window, on
// the in-memory shell backend and the system's hidapi, for the tests on a real USB stack.
//
//   k7r-app-driver RESOURCE_DIR STEP...
//
// Steps run in order: `detect`, `update`, or `await:PATH` (wait up to 60 s until PATH
// exists). Each command prints "driver: reply NAME ok|failed JSON"; each update then prints
// "driver: state in_progress=BOOL registered=LIST calls=LIST", the quit shortcuts still
// registered and every shortcut call in order (+ register, - unregister).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "k7r/app/device.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/shell/testing/test_backend.hpp"

namespace {

using k7r::shell::testing::ReplyProbe;
using k7r::shell::testing::ShortcutCall;

constexpr int OK = 0;
constexpr int STEP_FAILED = 1;
constexpr int BAD_USAGE = 2;
constexpr auto REPLY_WAIT = std::chrono::seconds(120);
constexpr auto AWAIT_LIMIT = std::chrono::seconds(60);

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage: k7r-app-driver RESOURCE_DIR (detect|update|await:PATH)...\n", stderr);
    return BAD_USAGE;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  k7r::shell::testing::TestApplication app;
  auto& main_window = app.add_window("main");
  auto state = std::make_shared<k7r::app::UpdateState>();
  app.states().manage(state);
  app.set_resource_dir(std::filesystem::path(argv[1]));

  for (int i = 2; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step.starts_with("await:")) {
      const std::filesystem::path path(step.substr(6));
      const auto until = std::chrono::steady_clock::now() + AWAIT_LIMIT;
      while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until) {
          std::printf("driver: await %s timed out\n", path.c_str());
          return STEP_FAILED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    if (step != "detect" && step != "update") {
      std::fprintf(stderr, "k7r-app-driver: unknown step %s\n", argv[i]);
      return BAD_USAGE;
    }
    app.clear_records();
    ReplyProbe probe;
    k7r::app::dispatch_command(
        k7r::shell::testing::make_request(std::string(step), main_window, app, probe));
    app.wait_for_tasks();
    const auto reply = probe.wait(REPLY_WAIT);
    if (!reply) {
      std::printf("driver: reply %s none\n", argv[i]);
      return STEP_FAILED;
    }
    std::printf("driver: reply %s %s %s\n", argv[i], reply->ok ? "ok" : "failed",
                reply->value.dump().c_str());
    if (step == "update") {
      std::vector<std::string> calls;
      for (const auto& call : app.shortcut_calls()) {
        calls.push_back((call.kind == ShortcutCall::Kind::Register ? "+" : "-") + call.accelerator);
      }
      std::printf("driver: state in_progress=%s registered=%s calls=%s\n",
                  state->in_progress.load() ? "true" : "false",
                  join(app.registered_shortcuts()).c_str(), join(calls).c_str());
    }
  }
  return OK;
}
