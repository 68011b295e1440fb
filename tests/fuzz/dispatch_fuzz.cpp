// Command dispatch through the in-memory shell backend: arbitrary command names and argument
// objects, the shell's windows and the text scale failing on demand, a speaker listing that
// the input chooses, and updates that succeed, fail or are held inside the core while more
// requests arrive.
//
// Properties:
// - every request gets exactly one reply; a synchronous command's before the dispatcher
//   returns, an update's from its worker;
// - each reply is the one the command surface documents for the situation: the speaker
//   names, the version text, null, or the failure texts ("No device found", "No firmware
//   file found", "Update process failed", "Window resize failed: ...", the shell's error,
//   "command {name} not found");
// - two updates never run at once, and while one runs the update is marked in progress and
//   both quit combinations are registered;
// - when everything has ended, no update is marked in progress and no shortcut is left
//   registered.
//
// Input, one step after another (a choice is one byte modulo the number of choices, a text
// a length byte and the text; see fuzz_input.hpp):
//   0-2 a request: which of the command table's names (app/src/commands.cpp, in its order),
//       or one more and a text for any name; then the argument object as JSON text (anything
//       that is not an object is sent as {})
//   3   an update: succeed, fail, or (when none is held) be held in the core; arguments
//   4   two updates at once          5   release the held update
//   6   the speaker listing: 0-4 devices (flag: a speaker, else two u16 identifiers), 5 fails
//   7   the resource directory: with the firmware, without it, unknown
//   8   the text scale: an optional error (flag, text), then a double
//   9   the failures of closing the splash window, showing and sizing the main window
//   10  the event loop runs its queue (a closed splash window goes)
//   11  one quit combination is held by another program from now on
//
// An update runs on a thread of the test backend; the target waits for each one to settle
// (reply or arrival in the core) before going on, so a run replays the same way. Only the
// "two at once" step leaves the order of two updates to the threads.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "k7r/app/commands.hpp"
#include "k7r/app/device.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/shell/testing/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using k7r::fuzz::check;
using k7r::fuzz::fail;
using k7r::fuzz::FuzzInput;
using k7r::shell::testing::ReplyProbe;
using k7r::shell::testing::TestApplication;
using Json = nlohmann::json;

constexpr std::string_view SPEAKER = "VELM Audio K7R Speaker";
constexpr std::string_view VERSION = "1.0.0 (13308438327.26)";
constexpr std::string_view NO_FIRMWARE = "No firmware file found";
constexpr std::string_view UPDATE_FAILED = "Update process failed";
constexpr auto SETTLE_LIMIT = std::chrono::seconds(10);

// Two resource directories made once: one with a firmware image, one without.
struct Resources {
  fs::path with_firmware;
  fs::path without_firmware;
  std::vector<std::uint8_t> image{0x4B, 0x37, 0x52, 0x00, 0xFF, 0x10};

  Resources() {
    const fs::path root =
        fs::temp_directory_path() / ("k7r-dispatch-fuzz-" + std::to_string(::getpid()));
    with_firmware = root / "with";
    without_firmware = root / "without";
    const fs::path file = with_firmware / k7r::app::FIRMWARE_RESOURCE;
    fs::create_directories(file.parent_path());
    fs::create_directories(without_firmware);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  ~Resources() {
    std::error_code ec;
    fs::remove_all(with_firmware.parent_path(), ec);
  }
};

const Resources& resources() {
  static const Resources r;
  return r;
}

enum class Plan { Succeed, Fail, Hold };

// The core as the update command sees it: a listing and an update, both chosen by the input,
// and the checks that only the core's side can make.
class FakeCore {
 public:
  FakeCore(TestApplication& app, const k7r::app::UpdateState& state) : app_(app), state_(state) {}

  k7r::app::DeviceOps ops() {
    return {[this] { return list(); },
            [this](std::uint16_t vendor, std::uint16_t product,
                   std::span<const std::uint8_t> image) { return update(vendor, product, image); }};
  }

  void set_listing(std::optional<std::vector<k7r::core::DeviceSummary>> devices) {
    devices_ = std::move(devices);
  }
  std::size_t speakers() const {
    std::size_t n = 0;
    for (const auto& d : *devices_) n += d.vendor_id == 0x0416 && d.product_id == 0x3F00;
    return n;
  }
  bool listing_fails() const { return !devices_; }

  void plan_next(Plan plan) {
    std::lock_guard lock(mutex_);
    plan_ = plan;
  }
  void expect_unregistered(std::string accelerator) { failing_.push_back(std::move(accelerator)); }

  // Waits until an update is held in the core or `replied` holds; replies call settled().
  template <class Replied>
  bool wait_held_or(Replied replied) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, SETTLE_LIMIT, [&] { return held_ || replied(); });
  }
  void settled() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    changed_.notify_all();
  }

 private:
  k7r::core::UpdaterResult<std::vector<k7r::core::DeviceSummary>> list() {
    if (!devices_) return k7r::unexpected(k7r::core::UpdaterError::hid("listing refused"));
    return *devices_;
  }

  k7r::core::UpdaterResult<void> update(std::uint16_t vendor, std::uint16_t product,
                                        std::span<const std::uint8_t> image) {
    check(active_.fetch_add(1) == 0, "two updates run at once");
    check(vendor == 0x0416 && product == 0x3F00, "the update was given other identifiers");
    check(std::ranges::equal(image, resources().image),
          "the update was not given the installed image");
    check(state_.in_progress.load(), "an update runs without being marked in progress");
    const auto registered = app_.registered_shortcuts();
    for (auto quit : k7r::app::QUIT_SHORTCUTS) {
      const bool expected_missing =
          std::find(failing_.begin(), failing_.end(), quit) != failing_.end();
      const bool present =
          std::find(registered.begin(), registered.end(), quit) != registered.end();
      check(present || expected_missing,
            [&] { return "an update runs while " + std::string(quit) + " is not registered"; });
    }

    Plan plan;
    {
      std::unique_lock lock(mutex_);
      plan = plan_;
      plan_ = Plan::Succeed;
      if (plan == Plan::Hold) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return release_; });
        held_ = false;
        release_ = false;
      }
    }
    active_.fetch_sub(1);
    if (plan == Plan::Fail) {
      return k7r::unexpected(k7r::core::UpdaterError::checksum("[CMD_UPDATE_APROM] fuzzed"));
    }
    return {};
  }

  TestApplication& app_;
  const k7r::app::UpdateState& state_;
  std::optional<std::vector<k7r::core::DeviceSummary>> devices_ =
      std::vector<k7r::core::DeviceSummary>{};
  std::vector<std::string> failing_;
  std::atomic<int> active_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  Plan plan_ = Plan::Succeed;
  bool held_ = false;
  bool release_ = false;
};

struct Outcome {
  bool ok;
  Json value;
};

bool is(const ReplyProbe::Result& got, const Outcome& want) {
  return got.ok == want.ok && got.value == want.value;
}

std::string shown(const ReplyProbe::Result& r) {
  return std::string(r.ok ? "success " : "failure ") + r.value.dump();
}

class Session {
 public:
  explicit Session(FuzzInput& in) : in_(in) {
    app_.states().manage(state_);
    app_.add_window("main");
    app_.add_window("splashscreen", {400, 200}, true);
    app_.set_resource_dir(resources().with_firmware);
  }

  void step() {
    switch (in_.choice(12)) {
      case 0:
      case 1:
      case 2:
        return request(pick_name());
      case 3:
        return request("update");
      case 4:
        return two_updates();
      case 5:
        return release();
      case 6:
        return set_listing();
      case 7:
        return set_resources();
      case 8:
        return set_text_scale();
      case 9:
        return set_window_failures();
      case 10:
        app_.process_queued_closes();
        return;
      default:
        return fail_a_quit_shortcut();
    }
  }

  void finish() {
    if (core_.holding()) release();
    app_.wait_for_tasks();
    for (const auto& request : probes_) {
      const auto replies = request.second.results().size();
      check(replies == 1,
            [&] { return request.first + " got " + std::to_string(replies) + " replies"; });
    }
    check(!state_->in_progress.load(), "an update is still marked in progress at the end");
    check(app_.registered_shortcuts().empty(), "shortcuts are still registered at the end");
  }

 private:
  std::string pick_name() {
    const auto commands = k7r::app::commands();
    const unsigned which = in_.choice(static_cast<unsigned>(commands.size()) + 1);
    if (which < commands.size()) return std::string(commands[which].name);
    return in_.text(40);
  }

  Json pick_args() {
    Json args = Json::parse(in_.text(80), nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = Json::object();
    return args;
  }

  // The reply a synchronous command must give now.
  Outcome expected_sync(const std::string& name) {
    if (name == "detect") {
      if (core_.listing_fails()) return {false, "No device found"};
      return {true, Json(std::vector<std::string>(core_.speakers(), std::string(SPEAKER)))};
    }
    if (name == "get_version") return {true, VERSION};
    if (name == "close_splashscreen") {
      if (app_.test_window("splashscreen") && close_error_) return {false, *close_error_};
      if (show_error_) return {false, *show_error_};
      return {true, nullptr};
    }
    if (name == "on_device_pixel_ratio_changed") {
      if (scale_error_) return {false, "Window resize failed: " + *scale_error_};
      if (size_error_) return {false, "Window resize failed: " + *size_error_};
      return {true, nullptr};
    }
    return {false, "command " + name + " not found"};
  }

  // Sends a request whose reply lands in a new probe and wakes whoever waits for it.
  ReplyProbe& dispatch(const std::string& name) {
    auto& probe = probes_.emplace_back(name, ReplyProbe()).second;
    auto inner = std::make_shared<k7r::shell::Reply>(probe.reply());
    k7r::shell::Reply reply([inner, core = &core_](bool ok, Json value) {
      ok ? inner->resolve(std::move(value)) : inner->reject(std::move(value));
      core->settled();
    });
    k7r::app::dispatch_command(
        k7r::shell::CommandRequest{name, pick_args(), *app_.window("main"), app_, std::move(reply)},
        core_.ops());
    return probe;
  }

  void request(const std::string& name) {
    // A name the table does not hold is answered at once, as a synchronous command is; the
    // one command answered later is the update.
    const k7r::app::Command* command = k7r::app::find_command(name);
    const bool later = command != nullptr && !command->synchronous;
    if (later && !spend_updates(1)) return;
    if (!later) {
      auto& probe = dispatch(name);
      const auto want = expected_sync(name);
      const auto got = probe.results();
      check(got.size() == 1,
            [&] { return name + " was not answered before the dispatcher returned"; });
      check(is(got.front(), want), [&] {
        return name + " answered " + shown(got.front()) + ", expected " +
               (want.ok ? "success " : "failure ") + want.value.dump();
      });
      return;
    }

    const bool busy = core_.holding();
    const Plan plan = static_cast<Plan>(in_.choice(busy ? 2 : 3));
    core_.plan_next(plan);
    auto& probe = dispatch(name);
    if (busy) {
      // The running update keeps the core; this one is refused.
      const auto got = probe.wait(SETTLE_LIMIT);
      check(got.has_value(), "an update during another was never answered");
      check(is(*got, {false, UPDATE_FAILED}),
            [&] { return "an update during another answered " + shown(*got); });
      return;
    }
    check(core_.wait_held_or([&] { return !probe.results().empty(); }),
          "an update neither replied nor reached the core");
    if (core_.holding()) return;
    check(is(probe.results().front(), expected_update(plan)),
          [&] { return "an update answered " + shown(probe.results().front()); });
  }

  Outcome expected_update(Plan plan) const {
    if (!firmware_) return {false, NO_FIRMWARE};
    if (plan == Plan::Fail) return {false, UPDATE_FAILED};
    return {true, nullptr};
  }

  void two_updates() {
    if (core_.holding() || !spend_updates(2)) return;
    core_.plan_next(Plan::Succeed);
    auto& first = dispatch("update");
    auto& second = dispatch("update");
    app_.wait_for_tasks();
    int ran = 0;
    for (auto* probe : {&first, &second}) {
      const auto got = probe->wait(SETTLE_LIMIT);
      check(got.has_value(), "one of two updates was never answered");
      const auto want = expected_update(Plan::Succeed);
      check(is(*got, want) || is(*got, {false, UPDATE_FAILED}),
            [&] { return "one of two updates answered " + shown(*got); });
      ran += is(*got, want);
    }
    check(ran > 0, "of two updates, neither ran");
  }

  void release() {
    if (!core_.holding()) return;
    auto& held = *held_probe();
    core_.release();
    const auto got = held.wait(SETTLE_LIMIT);
    check(got.has_value(), "a released update was never answered");
    check(is(*got, {true, nullptr}), [&] { return "a released update answered " + shown(*got); });
    app_.wait_for_tasks();
  }

  // The one probe without a reply: the held update's.
  ReplyProbe* held_probe() {
    for (auto& [name, probe] : probes_) {
      if (probe.results().empty()) return &probe;
    }
    fail("an update is held but every request has its reply");
  }

  void set_listing() {
    const unsigned count = in_.choice(6);
    if (count == 5) return core_.set_listing(std::nullopt);  // the listing fails
    std::vector<k7r::core::DeviceSummary> devices;
    for (unsigned i = 0; i < count; ++i) {
      if (in_.flag()) {
        devices.push_back({"K7R ISP", 0x0416, 0x3F00});
      } else {
        const auto vendor = in_.u16();
        devices.push_back({"HID", vendor, in_.u16()});
      }
    }
    core_.set_listing(std::move(devices));
  }

  void set_resources() {
    if (core_.holding()) return;  // the resource directory is read by the running update
    switch (in_.choice(3)) {
      case 0:
        app_.set_resource_dir(resources().with_firmware);
        firmware_ = true;
        break;
      case 1:
        app_.set_resource_dir(resources().without_firmware);
        firmware_ = false;
        break;
      default:
        app_.set_resource_dir(std::nullopt);
        firmware_ = false;
    }
  }

  std::optional<std::string> maybe_error() {
    if (!in_.flag()) return std::nullopt;
    return in_.text(20);
  }

  void set_text_scale() {
    scale_error_ = maybe_error();
    app_.fail_text_scale(scale_error_);
    app_.set_text_scale(in_.f64());
  }

  void set_window_failures() {
    close_error_ = maybe_error();
    show_error_ = maybe_error();
    size_error_ = maybe_error();
    if (auto* splash = app_.test_window("splashscreen")) splash->fail_queue_close(close_error_);
    auto* main = app_.test_window("main");
    main->fail_show(show_error_);
    main->fail_set_size(size_error_);
  }

  void fail_a_quit_shortcut() {
    if (core_.holding() || failed_quit_) return;
    const std::string quit(k7r::app::QUIT_SHORTCUTS[in_.choice(2)]);
    app_.fail_registration(quit, "held by another program");
    core_.expect_unregistered(quit);
    failed_quit_ = true;
  }

  // Each update starts a thread, the costliest part of a run by far; a few per run find what
  // many would.
  bool spend_updates(int n) {
    if (updates_left_ < n) return false;
    updates_left_ -= n;
    return true;
  }

  FuzzInput& in_;
  int updates_left_ = 3;
  TestApplication app_;
  std::shared_ptr<k7r::app::UpdateState> state_ = std::make_shared<k7r::app::UpdateState>();
  FakeCore core_{app_, *state_};
  std::deque<std::pair<std::string, ReplyProbe>> probes_;  // stable references
  bool firmware_ = true;
  bool failed_quit_ = false;
  std::optional<std::string> scale_error_;
  std::optional<std::string> close_error_;
  std::optional<std::string> show_error_;
  std::optional<std::string> size_error_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  resources();
  FuzzInput in(data, size);
  Session session(in);
  for (int steps = 0; steps < 64 && !in.empty(); ++steps) session.step();
  session.finish();
  return 0;
}
