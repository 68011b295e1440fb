// What every backend is, written once: the window list and the window events, destruction and
// exit requests, start-up (the checks of the configuration, the setup hook, the fatal path),
// the loop's phases, the worker pool, the UI queue and the page protocol. A backend derives
// from it, builds its toolkit's objects in build_impl(), turns its loop, and implements the
// `*_impl` operations; the rules it would otherwise repeat come with the base.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"
#include "page_recovery.hpp"
#include "page_requests.hpp"
#include "ui_queue.hpp"
#include "worker_pool.hpp"

namespace k7r::shell {

// Why a backend's keys could not take a combination.
struct KeyGrabRefusal {
  enum class Kind {
    Taken,  // another application holds it
    NoKey,  // the keyboard has no key for it
    Other,  // `detail` says why, as the system does
  };
  Kind kind;
  std::string detail;
};

// A backend's global keys: a combination grabbed or freed under the id the base gives it; a
// press is reported with BackendBase::shortcut_pressed(id). The table of shortcuts, their
// handlers and the texts of a refusal are the base's. UI thread.
class KeyGrabs {
 public:
  virtual ~KeyGrabs() = default;
  virtual Expected<void, KeyGrabRefusal> grab(int id, const Accelerator& accelerator) = 0;
  virtual void free(int id) = 0;
};

// The size of the worker pool.
inline constexpr int WORKER_THREADS = 4;

// The configuration as start-up checks it before any toolkit object exists: the icon is empty or
// width x height x 4 bytes of RGBA, and every window's size is within 1..LARGEST_WINDOW_SIDE.
Expected<void, std::string> check_config(const Config& config);

class BackendBase;

// A window of a backend. Its close is queued on the base's UI queue (or refused once the loop has
// ended); the backend supplies only the close itself.
class BackendWindow : public Window {
 protected:
  using Window::Window;

  // Closes the window as if the user asked to (the hooks may refuse). UI thread; an alive
  // window.
  virtual void close_impl() = 0;

 private:
  friend class BackendBase;  // links the window to itself; runs the queued close

  Status queue_close_impl() final;

  BackendBase* backend_ = nullptr;
};

class BackendBase : public Application {
 public:
  BackendBase(const BackendBase&) = delete;
  BackendBase& operator=(const BackendBase&) = delete;
  ~BackendBase() override;

  // Start-up, then the loop until an exit goes ahead: the program's exit status. Start-up is the
  // checks, the worker pool, build_impl() and the setup hook; a failure there is reported by
  // refuse_start() and nothing runs. Once only; UI thread.
  int run();

  // Writes start_refusal(reason) to standard error; returns the exit status of a program that
  // could not start (1).
  static int refuse_start(const std::string& reason);
  // "error while building the application: <reason>".
  static std::string start_refusal(const std::string& reason);

 protected:
  BackendBase(Config config, Hooks hooks);

  const Config& config() const { return config_; }
  // Shows start_refusal(reason) where a user who sees no standard error sees it (after it was
  // written there); nothing by default. UI thread.
  virtual void show_start_refusal_impl(const std::string& reason) { (void)reason; }
  const std::shared_ptr<UiQueue>& ui() const { return ui_; }
  PageRequests& pages() { return pages_; }
  bool loop_running() const { return phase_ == Phase::Running; }
  // The answer to a request of the app's scheme: the resolver's asset for an address of the
  // app's origin (APP_ORIGIN), nullopt for any other host, which is refused. Any thread.
  std::optional<Asset> asset(std::string_view address) const;
  // Where register_shortcut() and unregister_shortcut() grab and free their keys; a backend
  // without it refuses them.
  void use_key_grabs(KeyGrabs& keys) { key_grabs_ = &keys; }

  // The windows, in the order they were added; they stay allocated until the backend goes, so a
  // Window* kept by the application never dangles (a closed window is only no longer alive).
  template <class W>
  std::vector<W*> windows() const {
    std::vector<W*> all;
    for (const auto& window : windows_) all.push_back(static_cast<W*>(window.get()));
    return all;
  }
  Window* first_alive_window() const;

  // What the toolkit reports, on the UI thread. The hooks hear of a window from the moment the
  // loop runs (while building, nothing they look at exists yet) until it ends. True when the
  // event is refused; a hook that throws refuses a close request (the window stays, as while
  // an update writes: not knowing is taken as busy) and is reported.
  bool window_event(Window& window, WindowEventKind kind);
  void window_destroyed(Window& window);
  // True when the exit goes ahead (the loop then ends with `code`); a run-event hook that throws
  // refuses it, as a throwing close hook does.
  bool request_exit(int code);
  // The combination grabbed under `id` was pressed: its handler runs (none when it has been
  // unregistered meanwhile).
  void shortcut_pressed(int id);
  // The window's view has finished loading a page (told to the hooks when it is one of the app's).
  void page_loaded(Window& window);
  // A web view lost a process that draws its page, or its page stopped answering: the shared
  // policy (page_recovery.hpp) reloads the page, gives it up with a message, or ends the
  // program.
  void page_process_lost(Window& window, const PageProcessFailure& failure);
  // The system asks whether the session may end: not while the application is busy (from the
  // dispatch of an update, before any hold of the system's is taken, until it has ended).
  bool session_end_asked() { return phase_ != Phase::Running || !busy(); }
  // Nobody may wait for the loop any more; then the workers are let finish (a task queued but
  // not started is dropped, which rejects its page request). The first thing a backend's
  // destructor does, before its own objects go; again it does nothing.
  void end();

  // The first thing a backend's destructor does: end(), then every window's toolkit objects go
  // (destroy_window_impl), before the backend's own objects do.
  void shut_down();

  // ---- The backend's part ----
  // Its toolkit objects other than the windows, after the checks. UI thread.
  virtual Expected<void, std::string> build_impl() = 0;
  // The configuration's icon (checked, not empty) as every window's; false when the toolkit
  // cannot make it (the windows then have the system's own: told on standard error, start-up
  // goes on).
  virtual bool set_icon_impl(const Icon& icon) = 0;
  // A window of the configuration, in table order: new_window_impl() is its object, on the
  // window list from then on (so the destructor rule covers a window whose making failed), and
  // make_window_impl() makes its toolkit objects; an error stops start-up ("the window "<label>"
  // cannot be created: <error>").
  virtual std::unique_ptr<BackendWindow> new_window_impl(const WindowConfig& config) = 0;
  virtual Expected<void, std::string> make_window_impl(Window& window) = 0;
  // Every window is made; nothing by default.
  virtual void windows_made_impl() {}
  // The window's toolkit objects go (shut_down()).
  virtual void destroy_window_impl(Window& window) = 0;
  // Turns the event loop until quit_loop_impl().
  virtual void run_loop_impl() = 0;
  virtual void quit_loop_impl(int code) = 0;
  // Opens the address in the system's default handler; `done` runs on the UI thread.
  virtual void open_address_impl(const std::string& address,
                                 std::function<void(Expected<void, std::string>)> done) = 0;
  // The answer to a page's window query for one of the backend's windows; nullopt refuses it.
  virtual std::optional<nlohmann::json> query_window_impl(Window& window, WindowQuery query) = 0;
  // The address the window's view shows (empty when none). An alive window.
  virtual std::string shown_address_impl(Window& window) = 0;
  // Runs the script in the window's page, without waiting for it. An alive window.
  virtual void run_script_impl(Window& window, const std::string& script) = 0;
  // Loads the address in the window's view, starting the engine's content process again if it
  // has gone. An alive window.
  virtual void load_page_impl(Window& window, const std::string& address) = 0;
  // Shows `text` in a message window of the program's, titled with the product's name, without
  // waiting for the user; `dismissed` runs on the UI thread once it is closed.
  virtual void show_message_impl(const std::string& text, std::function<void()> dismissed) = 0;
  // Runs `tick` on the UI thread every `interval` until it returns false (one such timer; a
  // second call replaces it).
  virtual void repeat_impl(std::chrono::milliseconds interval, std::function<bool()> tick) = 0;

 private:
  enum class Phase { Building, Running, Ended };

  // The page protocol's view of the backend.
  class Host final : public PageHost {
   public:
    explicit Host(BackendBase& backend) : backend_(backend) {}
    bool on_ui_thread() const override { return backend_.ui_->on_ui_thread(); }
    void post_to_ui(std::function<void()> task) override { backend_.ui_->post(std::move(task)); }
    void open_address(const std::string& address,
                      std::function<void(Expected<void, std::string>)> done) override {
      backend_.open_address_impl(address, std::move(done));
    }
    std::optional<nlohmann::json> query_window(Window& window, WindowQuery query) override {
      return backend_.query_window_impl(window, query);
    }

   private:
    BackendBase& backend_;
  };

  friend class BackendWindow;

  Expected<void, std::string> start();
  // The window closes once the loop turns (if it is still alive then); loop_ended_error() when
  // the loop takes no more work.
  Status queue_close(BackendWindow& window);
  bool busy();
  // The window's page again: the one it showed, or its configured page when it showed none of
  // the app's.
  void reload_page(Window& window);
  // Every alive window that shows a page of the app's runs the event's script.
  Status emit_impl(std::string_view event, const nlohmann::json& payload) final;

  bool run_on_ui_thread_impl(const std::function<void()>& fn) final {
    return ui_->run_and_wait(fn);
  }
  bool loop_ended_impl() const final { return phase_ == Phase::Ended; }
  Window* window_impl(std::string_view label) final;
  void spawn_impl(std::function<void()> task) final { pool_.spawn(std::move(task)); }
  Status register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                std::function<void()> handler) final;
  Status unregister_shortcut_impl(std::string_view text, const Accelerator& accelerator) final;

  Config config_;
  Hooks hooks_;
  std::atomic<Phase> phase_ = Phase::Building;
  int exit_code_ = 0;
  std::shared_ptr<UiQueue> ui_ = std::make_shared<UiQueue>();
  WorkerPool pool_;
  KeyGrabs* key_grabs_ = nullptr;
  struct Shortcut {
    int id;
    std::function<void()> handler;
  };
  std::map<Accelerator, Shortcut> shortcuts_;
  int next_shortcut_id_ = 1;
  Host host_{*this};
  PageRequests pages_;
  std::vector<std::unique_ptr<Window>> windows_;
  PageRecovery recovery_;
};

}  // namespace k7r::shell
