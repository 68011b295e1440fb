// Internals of the GTK backend: the application object, its windows, the queue that brings
// work from other threads onto the UI thread, and the page request handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "glib_handles.hpp"
#include "k7r/shell/accelerator.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// The script message handler the page-side script posts to.
inline constexpr const char* kMessageHandler = "k7rShell";
// The scheme the application's pages are served from.
inline constexpr const char* kScheme = "app";

// Work handed to the UI thread from any thread. Once the event loop has ended, post() refuses
// new work, so nobody waits for a loop that will not run again.
class UiQueue {
 public:
  UiQueue() : ui_thread_(std::this_thread::get_id()) {}
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // False when the loop has ended; the task is then dropped.
  bool post(std::function<void()> task);
  // Refuses further work and runs what is still queued. UI thread only.
  void end();

 private:
  static gboolean drain(gpointer self);

  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;
  bool ended_ = false;
};

// A page's request waiting for its answer. Answers on the UI thread with {ok, value}; the
// page-side script turns a failure back into the plain value.
class PendingAnswer {
 public:
  PendingAnswer(WebKitScriptMessageReply* reply, JSCContext* context);
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer();
  void answer(bool ok, const nlohmann::json& value);  // UI thread; once

 private:
  WebKitScriptMessageReplyRef reply_;
  GObjectRef<JSCContext> context_;
};

class Backend;

class WebWindow final : public Window {
 public:
  WebWindow(Backend& backend, WindowConfig config);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // Creates the GtkWindow and its web view; the view shares the web process of `related`.
  Expected<void, std::string> create(WebKitWebContext* context, WebKitWebView* related);
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }
  // A window query of the pages; nullopt for a name that is not a permitted query.
  std::optional<nlohmann::json> query(std::string_view name) const;

 protected:
  bool closed_impl() const override { return window_ == nullptr; }
  Status show_impl() override;
  Status queue_close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  Backend& backend_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class Backend final : public Application {
 public:
  Backend(Config config, Hooks hooks);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend() override;

  // Start-up, then the loop; see run().
  Expected<void, std::string> build();
  Expected<void, std::string> setup();
  int run_loop();

  // From the windows, on the UI thread.
  bool window_event(WebWindow& window, WindowEventKind kind);  // true when refused
  // The toolkit says the window gained or lost the focus.
  void focus_changed(WebWindow& window, bool gained);
  void window_destroyed(WebWindow& window);
  bool key_pressed(const GdkEventKey& event);  // true when a shortcut took the key
  void page_request(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

  const Config& config() const { return config_; }
  const std::shared_ptr<UiQueue>& ui() const { return ui_; }
  bool ended() const { return phase_ == Phase::Ended; }

 protected:
  bool run_on_ui_thread_impl(const std::function<void()>& fn) override;
  bool loop_ended_impl() const override { return ended(); }
  Window* window_impl(std::string_view label) override;
  Status register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                std::function<void()> handler) override;
  Status unregister_shortcut_impl(std::string_view text, const Accelerator& accelerator) override;
  Status emit_impl(std::string_view event, const nlohmann::json& payload) override;
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override;
  Expected<double, ShellError> text_scale_factor_impl() override;
  void spawn_impl(std::function<void()> task) override;

 private:
  enum class Phase { Building, Running, Ended };
  struct Shortcut {
    std::string text;
    std::string keystring;  // the key grab's name of the combination
    std::function<void()> handler;
    bool grabbed = false;
  };

  // True when the exit goes ahead (the loop then ends with `code`).
  bool request_exit(int code);
  void answer_page(WebWindow& window, const nlohmann::json& message,
                   std::shared_ptr<PendingAnswer> answer);
  void open_address(const std::string& address, std::shared_ptr<PendingAnswer> answer);

  static void on_global_key(const char* keystring, void* self);
  // On X11 the hooks learn of focus changes from the server's input focus itself (see
  // x11_focus.cpp); elsewhere from the toolkit's focus events.
  void watch_x11_focus();
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer self);
  void schedule_focus_sync();
  void sync_focus();
  void report_focus(WebWindow& window, bool focused);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  Config config_;
  Hooks hooks_;
  std::shared_ptr<UiQueue> ui_ = std::make_shared<UiQueue>();
  std::atomic<Phase> phase_ = Phase::Building;
  std::mutex pool_mutex_;  // orders spawn() against the pool's shutdown
  int exit_code_ = 0;
  GMainLoopPtr loop_;
  GObjectRef<WebKitWebContext> context_;
  GThreadPool* pool_ = nullptr;
  std::optional<std::regex> link_pattern_;
  bool global_keys_ = false;
  int xinput_opcode_ = -1;
  bool x11_focus_ = false;  // focus is read from the X server
  bool focus_sync_pending_ = false;
  // What the hooks were last told, per window.
  std::map<const WebWindow*, bool> reported_focus_;
  // Windows stay allocated until the backend goes, so a Window* kept by the application
  // never dangles; a closed window is only no longer alive.
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::map<Accelerator, Shortcut> shortcuts_;
  // Answers of exit requests that went ahead: the process ends instead of answering.
  std::vector<std::shared_ptr<PendingAnswer>> unanswered_exits_;
};

// ---- Helpers shared by the backend's files ----

// True when the address belongs to the application's own scheme.
bool is_app_address(const char* address);
// The refusal a page gets for an operation it may not use.
std::string refusal(std::string_view operation);
// Key codes of an accelerator for the toolkit.
guint keyval_of(Key key);
std::uint8_t modifiers_of(guint state);
// The name a key grab uses for the combination, e.g. "<Ctrl><Shift>Delete".
std::string keystring_of(const Accelerator& accelerator);
// The keyvals a key event stands for: as pressed (lower case, Shift+Tab as Tab) and as the
// same physical key without modifiers.
std::vector<guint> keyvals_of(const GdkEventKey& event);
double read_text_scale();

}  // namespace k7r::shell::gtk
