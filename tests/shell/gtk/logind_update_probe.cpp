// The update task with the GTK backend's login-manager inhibitor, everything else in memory: a
// firmware file of its own, quit keys that are only recorded, and a fake speaker write that
// prints "writing" and waits for a line on standard input before it succeeds. Then it prints
// the reply ("reply ok" or "reply failed: TEXT") and ends at the next line. logind_test.py drives
// it against a stand-in login manager on a system bus of the test's own.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "gio_logind_inhibitor.hpp"
#include "k7r/app/device.hpp"
#include "k7r/shell/testing/test_backend.hpp"

namespace {

using namespace k7r;

class ProbeApplication final : public shell::Application {
 public:
  explicit ProbeApplication(std::filesystem::path dir) : dir_(std::move(dir)) {}

 private:
  bool run_on_ui_thread_impl(const std::function<void()>& fn) override {
    fn();
    return true;
  }
  bool loop_ended_impl() const override { return false; }
  shell::Window* window_impl(std::string_view) override { return nullptr; }
  shell::Status register_shortcut_impl(std::string_view, const shell::Accelerator&,
                                       std::function<void()>) override {
    return {};
  }
  shell::Status unregister_shortcut_impl(std::string_view, const shell::Accelerator&) override {
    return {};
  }
  shell::Status emit_impl(std::string_view, const nlohmann::json&) override { return {}; }
  Expected<std::filesystem::path, shell::ShellError> resource_dir_impl() const override {
    return dir_;
  }
  Expected<double, shell::ShellError> text_scale_factor_impl() override { return 1.0; }
  void spawn_impl(std::function<void()> task) override { task(); }
  // As the GTK backend takes it, with the program's name.
  shell::SessionInhibition inhibit_session_end_impl(std::string_view reason) override {
    return shell::gtk::inhibit_with_logind("K7R Updater", std::string(reason));
  }

  std::filesystem::path dir_;
};

}  // namespace

int main() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("k7r-logind-probe-" + std::to_string(::getpid()));
  const auto firmware = dir / app::FIRMWARE_RESOURCE;
  std::filesystem::create_directories(firmware.parent_path());
  std::ofstream(firmware, std::ios::binary) << "image";

  app::DeviceOps ops;
  ops.update_firmware = [](std::uint16_t, std::uint16_t, std::span<const std::uint8_t>) {
    std::cout << "writing" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return core::UpdaterResult<void>();
  };

  ProbeApplication application(dir);
  app::UpdateState state;
  shell::testing::TestWindow main("main");
  std::string outcome;
  shell::Reply reply([&](bool ok, const nlohmann::json& value) {
    outcome = ok ? "reply ok" : "reply failed: " + value.get<std::string>();
  });
  app::update(
      app::UpdateSlot(&state),
      shell::CommandRequest{"update", {}, main, application, std::move(reply)},
      [](shell::Reply& r, const app::AppResult<void>& result) {
        if (result) return r.resolve(nullptr);
        r.reject(result.error().display());
      },
      ops);
  std::filesystem::remove_all(dir);
  std::cout << outcome << std::endl;
  // Still running, so that a lock it had kept would still be held: the end of the process
  // would give it back by itself.
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
