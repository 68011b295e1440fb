// An in-memory backend of the platform layer for unit tests: no display and no event loop.
// It records every request the application makes (shortcut registrations in order with
// their results, emitted events, shown, sized and closed windows), answers from settable
// values (text scale, resource directory) and fails any operation on request. Tasks given to
// spawn() run on real threads; wait_for_tasks() joins them. The interface's own rules (closed
// windows, the ended loop, sizes, accelerator syntax) apply here as on every backend; the
// records and knobs below see only the requests those rules let through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::testing {

class TestWindow final : public Window {
 public:
  explicit TestWindow(std::string label, LogicalSize size = {}, bool visible = false);

  // Knobs: the next calls of these operations fail with the given text (nullopt: succeed).
  void fail_show(std::optional<std::string> error) { show_error_ = std::move(error); }
  void fail_queue_close(std::optional<std::string> error) { close_error_ = std::move(error); }
  void fail_set_size(std::optional<std::string> error) { size_error_ = std::move(error); }

  bool visible() const { return visible_; }
  int show_calls() const { return show_calls_; }
  bool close_queued() const { return close_queued_; }
  bool closed() const { return closed_; }
  // As the event loop does with a queued close.
  void close() { closed_ = true; }
  LogicalSize size() const { return size_; }
  // Every size requested, in order, including those that failed.
  const std::vector<LogicalSize>& size_requests() const { return size_requests_; }

 protected:
  bool closed_impl() const override { return closed_; }
  Status show_impl() override;
  Status queue_close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  LogicalSize size_;
  bool visible_;
  int show_calls_ = 0;
  bool close_queued_ = false;
  bool closed_ = false;
  std::vector<LogicalSize> size_requests_;
  std::optional<std::string> show_error_;
  std::optional<std::string> close_error_;
  std::optional<std::string> size_error_;
};

// One call of register_shortcut or unregister_shortcut, as the backend saw it.
struct ShortcutCall {
  enum class Kind { Register, Unregister };
  Kind kind;
  std::string accelerator;
  std::optional<std::string> error;  // nullopt: the call succeeded
  bool probe = false;                // the probe's value at the moment of the call

  bool ok() const { return !error.has_value(); }
};

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class TestApplication final : public Application {
 public:
  TestApplication();
  ~TestApplication() override;
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;

  // ---- Windows ----
  TestWindow& add_window(std::string label, LogicalSize size = {}, bool visible = false);
  // nullptr when no open window has that label.
  TestWindow* test_window(std::string_view label);
  // Runs the event loop's queue once: every window whose close was queued closes (it stays
  // allocated, as on the GTK backend, and no longer answers to its label).
  void process_queued_closes();
  // From now on the event loop has ended: requests that need it are refused.
  void end_loop();

  // ---- Shortcuts and events ----

  // Registering this accelerator fails with `error` (as when another program holds it).
  void fail_registration(std::string accelerator, std::string error);
  void fail_unregistration(std::string accelerator, std::string error);
  void fail_emit(std::optional<std::string> error);
  // Evaluated at every shortcut call and stored with it, e.g. to see a flag's value then.
  void set_probe(std::function<bool()> probe);

  std::vector<ShortcutCall> shortcut_calls() const;
  std::vector<std::string> registered_shortcuts() const;  // currently registered, sorted
  std::vector<EmittedEvent> emitted_events() const;
  void clear_records();
  // Runs the handler of a registered combination as a key press would; false if none.
  bool press(std::string_view accelerator);

  // ---- Resource directory and text scale ----
  void set_resource_dir(std::optional<std::filesystem::path> dir) {
    resource_dir_ = std::move(dir);
  }
  void set_text_scale(double factor) { text_scale_ = factor; }
  void fail_text_scale(std::optional<std::string> error) { text_scale_error_ = std::move(error); }

  // ---- Holding off the end of the session ----
  // Taking a hold fails with `error` (nullopt: it succeeds).
  void fail_session_inhibit(std::optional<std::string> error);
  // The reason of every hold taken so far, in order.
  std::vector<std::string> session_inhibit_reasons() const;
  // How many holds are taken and not yet released.
  int session_inhibitors_held() const;
  // The thread that took each hold, in order.
  std::vector<std::thread::id> session_inhibit_threads() const;

  // ---- Worker pool ----
  // Joins every task spawned so far (and those they spawn).
  void wait_for_tasks();

 protected:
  // The "UI thread" is whoever holds the backend's lock.
  bool run_on_ui_thread_impl(const std::function<void()>& fn) override;
  bool loop_ended_impl() const override { return loop_ended_; }
  Window* window_impl(std::string_view label) override { return test_window(label); }
  Status register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                std::function<void()> handler) override;
  Status unregister_shortcut_impl(std::string_view text, const Accelerator& accelerator) override;
  Status emit_impl(std::string_view event, const nlohmann::json& payload) override;
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override;
  Expected<double, ShellError> text_scale_factor_impl() override;
  void spawn_impl(std::function<void()> task) override;
  SessionInhibition inhibit_session_end_impl(std::string_view reason) override;

 private:
  class TestInhibitor;

  std::vector<std::unique_ptr<TestWindow>> windows_;

  mutable std::mutex mutex_;
  std::map<std::string, std::function<void()>, std::less<>> shortcuts_;
  std::map<std::string, std::string, std::less<>> register_errors_;
  std::map<std::string, std::string, std::less<>> unregister_errors_;
  std::optional<std::string> emit_error_;
  std::function<bool()> probe_;
  std::vector<ShortcutCall> calls_;
  std::vector<EmittedEvent> events_;
  std::vector<std::thread> workers_;
  bool loop_ended_ = false;
  std::optional<std::string> inhibit_error_;
  std::vector<std::string> inhibit_reasons_;
  std::vector<std::thread::id> inhibit_threads_;
  int inhibitors_held_ = 0;

  std::optional<std::filesystem::path> resource_dir_;
  double text_scale_ = 1.0;
  std::optional<std::string> text_scale_error_;
};

// Collects the reply of one command request; the reply may come from any thread.
class ReplyProbe {
 public:
  struct Result {
    bool ok;
    nlohmann::json value;
  };

  ReplyProbe();
  // A reply channel whose answers land in this probe.
  Reply reply();
  // Every answer received so far; a Reply answers at most once, so more than one entry
  // means more than one reply was sent for this probe's requests.
  std::vector<Result> results() const;
  // The single answer, waiting for it up to `timeout`; nullopt if none came.
  std::optional<Result> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Result> results;
  };
  std::shared_ptr<Shared> shared_;
};

// A request as the shell would hand it to the dispatcher.
CommandRequest make_request(std::string name, Window& window, Application& app, ReplyProbe& probe,
                            nlohmann::json args = nlohmann::json::object());

}  // namespace k7r::shell::testing
