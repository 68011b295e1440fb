/*
 * Runs a GTK application whose windows are WebKit pages, from start-up until the last worker task
 * is done. build() makes the pool, the loop, the web context and the windows, setup() calls the
 * program's hook, and run_loop() blocks until an exit is accepted; run_loop() relies on what
 * build() created. Other threads reach the UI thread through the queue, while spawned tasks go the
 * other way, to the pool. phase_ ties these together: once it is Ended, window and exit hooks stay
 * silent and new tasks are refused.
 */
#include "backend.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <exception>
#include <future>
#include <string>
#include <utility>

#include "k7r/output.hpp"

namespace k7r::shell::gtk {
namespace {

Unexpected<ShellError> shell_error(std::string message) {
  return unexpected(ShellError{std::move(message)});
}

// Tasks of the worker pool.
void run_task(gpointer data, gpointer /*pool data*/) {
  // The pool hands over the heap object, so the task and its captures are destroyed here even when
  // it throws. An exception must not leave this function, since the caller is GLib's C code.
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  try {
    (*task)();
  } catch (const std::exception& error) {
    write_line(std::string("a worker task ended with an exception: ") + error.what());
  } catch (...) {
    write_line("a worker task ended with an exception");
  }
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// keybinder writes a warning of its own to standard error ("Binding '<Ctrl>q' failed!", in
// the default log domain) when another client holds the combination; the caller reports the
// failure itself. For the length of the one call that warning is dropped and every other
// message of the default domain goes on as usual. UI thread only, like keybinder.
bool bind_key_quietly(const std::string& keystring, KeybinderHandler handler, void* data) {
  std::string refusal = "Binding '" + keystring + "' failed!";
  // The handler reads refusal through a pointer, so it must be removed before this function
  // returns. Only an exact match of the text is dropped; a warning worded differently is still
  // printed.
  const guint filter = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer muted) {
        if (g_strcmp0(message, static_cast<const std::string*>(muted)->c_str()) == 0) return;
        g_log_default_handler(domain, level, message, nullptr);
      },
      &refusal);
  const bool bound = keybinder_bind(keystring.c_str(), handler, data);
  g_log_remove_handler(nullptr, filter);
  return bound;
}

}  // namespace

// ---- UiQueue ----

bool UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  // A nonzero source_ means a drain is already scheduled and will take this task too. Adding the
  // source under the mutex keeps drain() from clearing source_ before the new id is stored.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
  return true;
}

gboolean UiQueue::drain(gpointer self) {
  auto& queue = *static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queue.mutex_);
    tasks.swap(queue.tasks_);
    // Cleared together with the swap, so a task posted from now on schedules the next drain.
    queue.source_ = 0;
  }
  // Run without the mutex, because a task may call post() itself and would deadlock on it.
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

// Sets ended_ and takes the tasks under one lock, so a task is either refused by post() or run
// here. run_on_ui_thread_impl() depends on that, as its caller blocks until the task has run. A
// second call finds nothing queued.
void UiQueue::end() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

// ---- PendingAnswer ----

PendingAnswer::PendingAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(WebKitScriptMessageReplyRef::ref(reply)),
      context_(GObjectRef<JSCContext>::ref(context)) {}

PendingAnswer::~PendingAnswer() {
  // Left unanswered at shutdown, possibly on a worker thread: WebKit objects belong to the UI
  // thread, so their references are given up unreleased.
  reply_.release();
  context_.release();
}

// Wraps the result, for example true and 3, as {"ok":true,"value":3} and gives it to the page as a
// script value. The references are dropped at the end, on the UI thread, so a second call returns
// at once and the destructor finds nothing to give up.
void PendingAnswer::answer(bool ok, const nlohmann::json& value) {
  if (!reply_) return;
  const nlohmann::json envelope = {{"ok", ok}, {"value", value}};
  const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto result =
          GObjectRef<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), text.c_str()))) {
    webkit_script_message_reply_return_value(reply_.get(), result.get());
  } else {
    webkit_script_message_reply_return_error_message(reply_.get(),
                                                     "the answer could not be encoded");
  }
  reply_.reset();
  context_.reset();
}

// ---- Backend ----

Backend::Backend(Config config, Hooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {}

// Also covers a start-up that failed half way, when run_loop() never freed the pool. The order
// matters: Ended stops new tasks and silences the hooks, ending the queue releases workers blocked
// on the UI thread, and only then can the wait for the pool finish.
Backend::~Backend() {
  {
    std::lock_guard lock(pool_mutex_);
    phase_ = Phase::Ended;
  }
  ui_->end();
  if (pool_ != nullptr) g_thread_pool_free(pool_, TRUE, TRUE);
  for (auto& [accelerator, shortcut] : shortcuts_) {
    if (shortcut.grabbed) keybinder_unbind(shortcut.keystring.c_str(), &Backend::on_global_key);
  }
  for (auto& window : windows_) {
    if (window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
}

Expected<void, std::string> Backend::build() {
  if (!config_.link_pattern.empty()) {
    try {
      link_pattern_.emplace(config_.link_pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      return unexpected("the link pattern does not compile: " + std::string(error.what()));
    }
  }

  const Icon& icon = config_.icon;
  // Having no icon is fine, but a partly filled one is an error: 32 x 32 needs exactly 32 * 32 * 4
  // = 4096 bytes. The size is checked first because GdkPixbuf takes the buffer as rows of width *
  // 4 bytes.
  if (icon.width > 0 || icon.height > 0 || !icon.rgba.empty()) {
    const auto expected =
        static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) {
      return unexpected(std::string("the window icon is not width x height x 4 bytes of RGBA"));
    }
    const auto bytes = GBytesRef::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    const auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    if (!pixbuf) return unexpected(std::string("the window icon cannot be made"));
    gtk_window_set_default_icon(pixbuf.get());
  }

  GErrorPtr error;
  // At most four tasks run at once and the rest wait in the pool's queue; drop_task frees those
  // still waiting when the pool goes.
  pool_ = g_thread_pool_new_full(&run_task, this, &drop_task, 4, FALSE, out(error));
  if (pool_ == nullptr) {
    std::string message = "the worker pool cannot start: ";
    message += error ? error->message : "unknown error";
    return unexpected(std::move(message));
  }

  loop_.reset(g_main_loop_new(nullptr, FALSE));

  // One context for all windows, keeping nothing on disk between runs.
  context_ = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, &Backend::on_scheme_request, this,
                                         nullptr);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&Backend::on_automation_started), this);
  }

  // Where global grabs are not supported global_keys_ stays false, and shortcuts work through
  // key_pressed() alone.
  if (keybinder_supported()) {
    keybinder_init();
    // Matched by key and modifier mask as grabbed: "cooked" matching would see Shift+Tab as
    // ISO_Left_Tab and miss it.
    keybinder_set_use_cooked_accelerators(FALSE);
    global_keys_ = true;
  }
  watch_x11_focus();

  WebKitWebView* first_view = nullptr;
  for (const auto& window_config : config_.windows) {
    auto window = std::make_unique<WebWindow>(*this, window_config);
    if (auto created = window->create(context_.get(), first_view); !created) {
      return unexpected("the window \"" + window_config.label +
                        "\" cannot be created: " + created.error());
    }
    if (first_view == nullptr) first_view = window->view();
    windows_.push_back(std::move(window));
  }
  return {};
}

Expected<void, std::string> Backend::setup() {
  if (!hooks_.setup) return {};
  try {
    return hooks_.setup(*this);
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

int Backend::run_loop() {
  phase_ = Phase::Running;
  // A configuration without windows, or whose windows all closed during setup, has nothing
  // to wait for.
  bool any_alive = false;
  for (const auto& window : windows_) any_alive = any_alive || window->alive();
  // With no live window the exit is requested straight away, and the loop starts only if the hook
  // refuses it. A quit before g_main_loop_run() would be lost, so an accepted exit must skip the
  // loop altogether.
  if (any_alive || !request_exit(0)) g_main_loop_run(loop_.get());
  {
    std::lock_guard lock(pool_mutex_);
    phase_ = Phase::Ended;
  }
  // Nobody may wait for the loop any more; then the workers are let finish (a task queued
  // but not started is dropped, which rejects its page request).
  ui_->end();
  g_thread_pool_free(pool_, TRUE, TRUE);
  pool_ = nullptr;
  return exit_code_;
}

Window* Backend::window_impl(std::string_view label) {
  for (auto& window : windows_) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

bool Backend::window_event(WebWindow& window, WindowEventKind kind) {
  if (phase_ == Phase::Ended || !hooks_.window_event) return false;
  WindowEvent event(kind);
  hooks_.window_event(*this, window, event);
  return event.refused();
}

void Backend::focus_changed(WebWindow& window, bool gained) {
  // On X11 the toolkit's event only prompts a focus sync; its window and direction are not passed
  // on.
  if (x11_focus_) {
    schedule_focus_sync();
  } else {
    report_focus(window, gained);
  }
}

void Backend::report_focus(WebWindow& window, bool focused) {
  // A window not yet in the map starts as false, so a loss before any gain is not reported. The
  // new state is stored before the hook runs, so a repeated report from inside the hook stops at
  // the comparison.
  bool& reported = reported_focus_[&window];
  if (reported == focused) return;
  reported = focused;
  window_event(window, focused ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
}

// The window must already read as not alive here, or the search below would find it and no exit
// would follow the last window. While still Building no exit is requested; run_loop() looks for
// live windows itself.
void Backend::window_destroyed(WebWindow& window) {
  if (phase_ == Phase::Ended) return;
  window_event(window, WindowEventKind::Destroyed);
  for (const auto& other : windows_) {
    if (other->alive()) return;
  }
  if (phase_ == Phase::Running) request_exit(0);
}

bool Backend::request_exit(int code) {
  if (phase_ != Phase::Running) return false;
  RunEvent event(RunEventKind::ExitRequested);
  if (hooks_.run_event) hooks_.run_event(*this, event);
  if (event.refused()) return false;
  exit_code_ = code;
  g_main_loop_quit(loop_.get());
  return true;
}

// ---- Application ----

bool Backend::run_on_ui_thread_impl(const std::function<void()>& fn) {
  // Waiting for the queue on the UI thread itself would block forever, so there the function runs
  // directly.
  if (ui_->on_ui_thread()) {
    fn();
    return true;
  }
  std::promise<void> done;
  // Capturing locals by reference works because this thread waits until the task has run. After a
  // refused post there is no wait, and fn is not called.
  if (!ui_->post([&fn, &done] {
        fn();
        done.set_value();
      })) {
    return false;
  }
  done.get_future().wait();
  return true;
}

Status Backend::register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                       std::function<void()> handler) {
  if (shortcuts_.contains(accelerator)) {
    return shell_error("the combination is already registered");
  }
  Shortcut shortcut{std::string(text), keystring_of(accelerator), std::move(handler), false};
  // The combination enters the map only after the grab succeeded, so a failure leaves nothing to
  // undo. Asking the keymap first tells a key missing from the keyboard apart from a failed grab.
  if (global_keys_) {
    UniqueHandle<GdkKeymapKey, g_free> keys;
    gint count = 0;
    const bool on_keyboard =
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval_of(accelerator.key), out(keys), &count);
    if (!on_keyboard || count == 0) {
      return shell_error("the keyboard has no key for this combination");
    }
    if (!bind_key_quietly(shortcut.keystring, &Backend::on_global_key, this)) {
      return shell_error("the combination is already taken by another application");
    }
    shortcut.grabbed = true;
  }
  shortcuts_.emplace(accelerator, std::move(shortcut));
  return {};
}

Status Backend::unregister_shortcut_impl(std::string_view, const Accelerator& accelerator) {
  auto it = shortcuts_.find(accelerator);
  if (it == shortcuts_.end()) return shell_error("the combination is not registered");
  if (it->second.grabbed) keybinder_unbind(it->second.keystring.c_str(), &Backend::on_global_key);
  shortcuts_.erase(it);
  return {};
}

// Finds the shortcut by the grab's name and queues a copy of its handler, so a press already
// queued still runs if the entry is erased meanwhile.
void Backend::on_global_key(const char* keystring, void* self) {
  auto& backend = *static_cast<Backend*>(self);
  for (const auto& [accelerator, shortcut] : backend.shortcuts_) {
    if (shortcut.keystring != keystring) continue;
    // Run after the key grab's own dispatch, so a handler may unregister its combination.
    backend.ui_->post([handler = shortcut.handler] {
      if (handler) handler();
    });
    return;
  }
}

// Modifiers must match exactly, while any of the event's keyvals will do: on a US keyboard
// Ctrl+Shift+= stands for both plus and equal. A match takes the key even when its handler is
// empty, and the loop is left at once since the handler may have changed the map.
bool Backend::key_pressed(const GdkEventKey& event) {
  if (shortcuts_.empty()) return false;
  const std::uint8_t modifiers = modifiers_of(event.state);
  const auto keyvals = keyvals_of(event);
  for (const auto& [accelerator, shortcut] : shortcuts_) {
    if (accelerator.modifiers != modifiers) continue;
    const guint wanted = keyval_of(accelerator.key);
    for (guint keyval : keyvals) {
      if (keyval != wanted) continue;
      auto handler = shortcut.handler;  // the handler may unregister itself
      if (handler) handler();
      return true;
    }
  }
  return false;
}

Status Backend::emit_impl(std::string_view event, const nlohmann::json& payload) {
  const nlohmann::json detail = {{"event", event}, {"payload", payload}};
  // The JSON becomes an object literal in the script, such as {detail: {"event":"x","payload":1}}.
  // Other than ASCII characters are escaped, and invalid UTF-8 is replaced instead of making
  // dump() throw.
  const std::string script = "window.dispatchEvent(new CustomEvent(\"k7r-shell:event\", {detail: " +
                             detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                             "}));";
  for (const auto& window : windows_) {
    // Pages outside the application's own scheme are passed over, so they do not receive the
    // program's events.
    if (!window->alive() || !is_app_address(webkit_web_view_get_uri(window->view()))) continue;
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return {};
}

Expected<std::filesystem::path, ShellError> Backend::resource_dir_impl() const {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return shell_error("the executable's path cannot be read: " + error.message());
  return executable.parent_path();
}

Expected<double, ShellError> Backend::text_scale_factor_impl() { return read_text_scale(); }

void Backend::spawn_impl(std::function<void()> task) {
  auto* data = new std::function<void()>(std::move(task));
  // Held across the check and the push, so the pool cannot be freed between them: shutdown first
  // sets Ended under the same mutex.
  std::unique_lock lock(pool_mutex_);
  if (pool_ == nullptr || phase_ == Phase::Ended) {
    lock.unlock();
    delete data;
    return;
  }
  GErrorPtr error;
  if (!g_thread_pool_push(pool_, data, out(error))) {
    lock.unlock();
    write_line(std::string("a worker task cannot start: ") +
               (error ? error->message : "unknown error"));
    delete data;
  }
}

// ---- Pages from the asset bundle ----

void Backend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto& backend = *static_cast<Backend*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Asset asset;
  if (backend.config_.assets) asset = backend.config_.assets(path != nullptr ? path : "/");
  // The bytes are copied, because the stream may be read after asset has gone out of scope.
  const auto bytes = GBytesRef::adopt(g_bytes_new(asset.bytes.data(), asset.bytes.size()));
  const auto stream =
      GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // The type as a header too, so that the pages' fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- Automation (end-to-end tests only) ----

void Backend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  auto& backend = *static_cast<Backend*>(self);
  const WebKitApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), backend.config_.package.product_name.c_str());
  guint64 parts[3] = {0, 0, 0};
  const char* cursor = backend.config_.package.version.c_str();
  // Reads up to three numbers and stops at the first that no dot follows: "2.5.1" gives 2, 5, 1
  // and "2.5-beta" gives 2, 5, 0.
  for (auto& part : parts) {
    char* end = nullptr;
    part = g_ascii_strtoull(cursor, &end, 10);
    if (end == cursor || *end != '.') break;
    cursor = end + 1;
  }
  webkit_application_info_set_version(info.get(), static_cast<guint64>(parts[0]),
                                      static_cast<guint64>(parts[1]),
                                      static_cast<guint64>(parts[2]));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Backend::on_automation_view), self);
}

WebKitWebView* Backend::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto& backend = *static_cast<Backend*>(self);
  // The first window's view, left as the program has it: a hidden main window is shown by its
  // own page, as in a run without automation.
  for (auto& window : backend.windows_) {
    if (window->alive()) return window->view();
  }
  return nullptr;
}

}  // namespace k7r::shell::gtk
