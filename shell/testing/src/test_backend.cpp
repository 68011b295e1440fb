/*
 * Turns each request into a record and an answer the test has set beforehand. One mutex plays the
 * UI thread: run_on_ui_thread_impl holds it while the given function runs, and the test's calls
 * for shortcuts, events and session holds take the same one. It is not recursive, so code running
 * under it must not call those methods. Spawned tasks are real threads, kept in a list until
 * wait_for_tasks joins them. Replies take a path of their own, through state shared between a
 * probe and its reply channels.
 */
#include "k7r/shell/testing/test_backend.hpp"

#include <algorithm>
#include <utility>

namespace k7r::shell::testing {

namespace {

// An empty error means success, so callers can pass their outcome on without testing it.
Status fail_with(const std::optional<std::string>& error) {
  if (error) return unexpected(ShellError{*error});
  return {};
}

}  // namespace

// ---- TestWindow ----

TestWindow::TestWindow(std::string label, LogicalSize size, bool visible)
    : Window(std::move(label)), size_(size), visible_(visible) {}

Status TestWindow::show_impl() {
  // Counted before the failure check, so show_calls() includes failed attempts.
  ++show_calls_;
  if (show_error_) return fail_with(show_error_);
  visible_ = true;
  return {};
}

Status TestWindow::queue_close_impl() {
  if (close_error_) return fail_with(close_error_);
  close_queued_ = true;
  return {};
}

Status TestWindow::set_inner_size_impl(LogicalSize size) {
  size_requests_.push_back(size);
  // On failure size_ keeps the last accepted size, although the request is already recorded.
  if (size_error_) return fail_with(size_error_);
  size_ = size;
  return {};
}

// ---- TestApplication ----

TestApplication::TestApplication() = default;

// Tasks may still use the members, and destroying a joinable std::thread ends the process.
TestApplication::~TestApplication() { wait_for_tasks(); }

TestWindow& TestApplication::add_window(std::string label, LogicalSize size, bool visible) {
  // Held by pointer, so the returned reference stays valid when the vector grows. Labels are not
  // checked for duplicates.
  windows_.push_back(std::make_unique<TestWindow>(std::move(label), size, visible));
  return *windows_.back();
}

TestWindow* TestApplication::test_window(std::string_view label) {
  // Closed windows are passed over, so a label can be used again: after "main" closes, a second
  // "main" is the one found. Among open windows with the same label the first added wins.
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return !w->closed() && w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

void TestApplication::process_queued_closes() {
  for (auto& window : windows_) {
    if (window->close_queued()) window->close();
  }
}

void TestApplication::end_loop() {
  std::lock_guard lock(mutex_);
  loop_ended_ = true;
}

bool TestApplication::run_on_ui_thread_impl(const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  // Runs on the calling thread with the lock held, so callers from several threads take turns.
  fn();
  return true;
}

// Takes no lock itself: it relies on running inside run_on_ui_thread_impl, which already holds the
// mutex. The same goes for unregistering and emitting.
Status TestApplication::register_shortcut_impl(std::string_view accelerator, const Accelerator&,
                                               std::function<void()> handler) {
  // The probe is evaluated before the outcome is decided, so it sees the state from before this
  // call. It must not call methods that take the lock.
  ShortcutCall call{ShortcutCall::Kind::Register, std::string(accelerator), std::nullopt,
                    probe_ ? probe_() : false};
  // An error set by the test comes before the duplicate check, and it stays set for later calls.
  if (auto it = register_errors_.find(accelerator); it != register_errors_.end()) {
    call.error = it->second;
  } else if (shortcuts_.contains(accelerator)) {
    call.error = "the shortcut " + std::string(accelerator) + " is already registered";
  } else {
    shortcuts_.emplace(std::string(accelerator), std::move(handler));
  }
  // Recorded whether it succeeded or not.
  calls_.push_back(call);
  return fail_with(call.error);
}

Status TestApplication::unregister_shortcut_impl(std::string_view accelerator, const Accelerator&) {
  ShortcutCall call{ShortcutCall::Kind::Unregister, std::string(accelerator), std::nullopt,
                    probe_ ? probe_() : false};
  // With an error set, the shortcut stays registered and press() still reaches its handler.
  if (auto it = unregister_errors_.find(accelerator); it != unregister_errors_.end()) {
    call.error = it->second;
  } else if (auto found = shortcuts_.find(accelerator); found == shortcuts_.end()) {
    call.error = "the shortcut " + std::string(accelerator) + " is not registered";
  } else {
    shortcuts_.erase(found);
  }
  calls_.push_back(call);
  return fail_with(call.error);
}

Status TestApplication::emit_impl(std::string_view event, const nlohmann::json& payload) {
  // A failed emit leaves no event in the records.
  if (emit_error_) return fail_with(emit_error_);
  events_.push_back({std::string(event), payload});
  return {};
}

void TestApplication::fail_registration(std::string accelerator, std::string error) {
  std::lock_guard lock(mutex_);
  register_errors_[std::move(accelerator)] = std::move(error);
}

void TestApplication::fail_unregistration(std::string accelerator, std::string error) {
  std::lock_guard lock(mutex_);
  unregister_errors_[std::move(accelerator)] = std::move(error);
}

void TestApplication::fail_emit(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

void TestApplication::set_probe(std::function<bool()> probe) {
  std::lock_guard lock(mutex_);
  probe_ = std::move(probe);
}

std::vector<ShortcutCall> TestApplication::shortcut_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> TestApplication::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [accelerator, handler] : shortcuts_) out.push_back(accelerator);
  return out;
}

std::vector<EmittedEvent> TestApplication::emitted_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void TestApplication::clear_records() {
  std::lock_guard lock(mutex_);
  // Only the records go: registered shortcuts, set errors and the session hold lists stay.
  calls_.clear();
  events_.clear();
}

bool TestApplication::press(std::string_view accelerator) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    // Copied, so the handler survives even if it unregisters its own shortcut while running.
    handler = it->second;
  }
  // Outside the lock: a handler may call back into the backend (emit).
  if (handler) handler();
  return true;
}

Expected<std::filesystem::path, ShellError> TestApplication::resource_dir_impl() const {
  if (!resource_dir_) return unexpected(ShellError{"the resource directory is unknown"});
  return *resource_dir_;
}

Expected<double, ShellError> TestApplication::text_scale_factor_impl() {
  if (text_scale_error_) return unexpected(ShellError{*text_scale_error_});
  return text_scale_;
}

// A hold as the system keeps it: counted until it is released.
class TestApplication::TestInhibitor final : public SessionInhibitor {
 public:
  explicit TestInhibitor(TestApplication& app) : app_(app) {}
  // Takes the lock because a hold may be released on another thread. The application must outlive
  // its holds.
  ~TestInhibitor() override {
    std::lock_guard lock(app_.mutex_);
    --app_.inhibitors_held_;
  }

 private:
  TestApplication& app_;
};

SessionInhibition TestApplication::inhibit_session_end_impl(std::string_view reason) {
  // Unlike the shortcut calls this locks for itself, so it must not run inside
  // run_on_ui_thread_impl.
  std::lock_guard lock(mutex_);
  // Reason and thread are recorded before the failure check, so refused attempts appear in both
  // lists, while the count rises only on success.
  inhibit_reasons_.emplace_back(reason);
  inhibit_threads_.push_back(std::this_thread::get_id());
  if (inhibit_error_) return unexpected(ShellError{*inhibit_error_});
  std::unique_ptr<SessionInhibitor> held = std::make_unique<TestInhibitor>(*this);
  ++inhibitors_held_;
  return held;
}

void TestApplication::fail_session_inhibit(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  inhibit_error_ = std::move(error);
}

std::vector<std::thread::id> TestApplication::session_inhibit_threads() const {
  std::lock_guard lock(mutex_);
  return inhibit_threads_;
}

std::vector<std::string> TestApplication::session_inhibit_reasons() const {
  std::lock_guard lock(mutex_);
  return inhibit_reasons_;
}

int TestApplication::session_inhibitors_held() const {
  std::lock_guard lock(mutex_);
  return inhibitors_held_;
}

void TestApplication::spawn_impl(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  workers_.emplace_back(std::move(task));
}

void TestApplication::wait_for_tasks() {
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but joined outside it, since a running task may need the lock to
      // finish or to spawn another. If A spawns B, the first pass joins A, the second joins B and
      // the third finds nothing. A task must not call this, as it would wait for itself.
      batch.swap(workers_);
    }
    if (batch.empty()) return;
    for (auto& t : batch) t.join();
  }
}

// ---- Replies ----

ReplyProbe::ReplyProbe() : shared_(std::make_shared<Shared>()) {}

Reply ReplyProbe::reply() {
  // Captures the shared state, not the probe, so a reply arriving after the probe is gone still
  // has somewhere to land.
  return Reply([shared = shared_](bool ok, nlohmann::json value) {
    {
      std::lock_guard lock(shared->mutex);
      shared->results.push_back({ok, std::move(value)});
    }
    shared->arrived.notify_all();
  });
}

std::vector<ReplyProbe::Result> ReplyProbe::results() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->results;
}

std::optional<ReplyProbe::Result> ReplyProbe::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // The condition is checked before sleeping, so a reply that came earlier returns at once.
  if (!shared_->arrived.wait_for(lock, timeout, [&] { return !shared_->results.empty(); })) {
    return std::nullopt;
  }
  // The answer is copied and stays in the list, so waiting again gives the same one.
  return shared_->results.front();
}

CommandRequest make_request(std::string name, Window& window, Application& app, ReplyProbe& probe,
                            nlohmann::json args) {
  return CommandRequest{std::move(name), std::move(args), window, app, probe.reply()};
}

}  // namespace k7r::shell::testing
