// The platform layer as the application sees it: windows looked up by label, named commands
// from the pages with a one-shot reply, application state, hooks, global shortcuts, events,
// the resource directory, the system's text scale and a worker pool. Nothing here names a
// toolkit; each backend (GTK/WebKitGTK, the in-memory test backend) implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/expected.hpp"

namespace k7r::shell {

// The shell's own error: its text is shown as it stands.
struct ShellError {
  std::string message;
};

using Status = Expected<void, ShellError>;

// Inner size in logical units (pixels at a display scale of 100 %).
struct LogicalSize {
  int width = 0;
  int height = 0;
};

// A window of the shell. Reached by label; used on the UI thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Takes effect within the call.
  virtual Status show() = 0;
  // Queued on the event loop: the window closes after the caller has returned.
  // Fails when the event loop has ended.
  virtual Status queue_close() = 0;
  virtual Status set_inner_size(LogicalSize size) = 0;
};

// An event that can be refused (a close request, an exit request). Others ignore refuse().
template <class Kind>
class RefusableEvent {
 public:
  explicit RefusableEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void refuse() { refused_ = true; }
  bool refused() const { return refused_; }

 private:
  Kind kind_;
  bool refused_ = false;
};

enum class WindowEventKind { FocusGained, FocusLost, CloseRequested, Destroyed };
using WindowEvent = RefusableEvent<WindowEventKind>;

enum class RunEventKind { ExitRequested };
using RunEvent = RefusableEvent<RunEventKind>;

// One-shot reply to a page's command. Exactly one of resolve/reject takes effect; may be
// called from any thread (the backend delivers it on the UI thread). A reply that is dropped
// unanswered rejects, so a page never waits forever.
class Reply {
 public:
  using Sender = std::function<void(bool ok, nlohmann::json value)>;

  explicit Reply(Sender sender) : sender_(std::move(sender)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (sender_) send(false, "the command ended without a reply");
  }

  void resolve(nlohmann::json value) { send(true, std::move(value)); }
  void reject(nlohmann::json value) { send(false, std::move(value)); }

 private:
  void send(bool ok, nlohmann::json value) {
    if (!sender_) return;
    auto sender = std::move(sender_);
    sender_ = nullptr;
    sender(ok, std::move(value));
  }

  Sender sender_;
};

// Application state registered by type before the event loop runs; read-only afterwards,
// so any thread may look it up.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The application handle that commands and hooks receive.
class Application {
 public:
  virtual ~Application() = default;

  // UI thread only. nullptr when no window has that label (any more).
  virtual Window* window(std::string_view label) = 0;

  // Any thread: a backend runs these on the UI thread and waits for the result.
  // Accelerators are texts such as "CmdOrCtrl+Shift+Delete" (see accelerator.hpp). The
  // handler runs on the UI thread each time the combination is pressed.
  virtual Status register_shortcut(std::string_view accelerator, std::function<void()> handler) = 0;
  virtual Status unregister_shortcut(std::string_view accelerator) = 0;
  // Sends the event with its JSON payload to every window's page.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The directory that holds the executable.
  virtual Expected<std::filesystem::path, ShellError> resource_dir() const = 0;
  // The system's text scale factor; 1 is the default text size.
  virtual Expected<double, ShellError> text_scale_factor() = 0;
  // Runs the task on a worker thread of the shell's pool.
  virtual void spawn(std::function<void()> task) = 0;

  StateRegistry& states() { return states_; }
  template <class T>
  T* state() const {
    return states_.get<T>();
  }

 private:
  StateRegistry states_;
};

// One command request from a page, as the shell hands it to the dispatcher.
struct CommandRequest {
  std::string name;
  nlohmann::json args;
  // The window whose page sent the request; valid only during the synchronous dispatch.
  Window& window;
  Application& app;
  Reply reply;
};

// ---- Configuration, fixed when the program is built ----

struct PackageInfo {
  std::string product_name;
  std::string description;
  std::string version;
  std::string author;
  std::string identifier;  // reverse-domain application identifier
};

struct WindowConfig {
  std::string label;
  std::string page;                  // path in the asset bundle, e.g. "index.html"
  std::optional<std::string> title;  // nullopt: the shell's default title
  LogicalSize size;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Answers every request path of the app's own scheme (query and fragment already removed).
using AssetResolver = std::function<Asset(std::string_view path)>;

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, 8-bit RGBA
};

struct Config {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created in this order
  std::string link_pattern;           // addresses the pages may open in the default handler
  AssetResolver assets;
  Icon icon;
  bool automation = false;  // allow WebDriver automation (end-to-end tests only)
};

struct Hooks {
  // Runs once after every window exists and before the event loop. An error stops start-up
  // with a fatal message; its text is the error's display text.
  std::function<Expected<void, std::string>(Application&)> setup;
  // Every page command. Runs on the UI thread.
  std::function<void(CommandRequest)> command;
  std::function<void(Application&, Window&, WindowEvent&)> window_event;
  std::function<void(Application&, RunEvent&)> run_event;
};

}  // namespace k7r::shell
