// A small program on the GTK backend for the GUI tests: `shell_fixture SCENARIO`. It prints
// what happens as lines on standard output (the pages report through the "report" command);
// a line "emit NAME" on standard input emits the event NAME to the pages from a thread that
// is not the UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "k7r/output.hpp"
#include "k7r/shell/gtk/run.hpp"
#include "pages.hpp"

namespace {

using k7r::write_line;
using namespace k7r::shell;

// Copies the bytes, so the asset does not depend on the viewed text staying alive. No terminating
// zero is added.
Asset text_asset(std::string_view text, std::string type) {
  return {std::vector<std::uint8_t>(text.begin(), text.end()), std::move(type)};
}

// Holds what all scenarios share. It sets no windows; each scenario adds its own before the run.
Config base_config() {
  Config config;
  config.package = {"Shell Fixture", "fixture", "2.3.4", "nobody", "org.example.shell-fixture"};
  // The final .+ needs one more character after the \w+ part: "tel:1" does not match, but "tel:12"
  // does, with \w+ giving back the 2. In "mailto:a@b", \w+ takes "a" and .+ takes "@b".
  config.link_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  config.assets = [](std::string_view path) -> Asset {
    if (path == "/index.html" || path == "/") return text_asset(fixture::MAIN_PAGE, "text/html");
    if (path == "/second.html") return text_asset(fixture::SECOND_PAGE, "text/html");
    if (path == "/keys.html") return text_asset(fixture::KEYS_PAGE, "text/html");
    if (path == "/links.html") return text_asset(fixture::LINKS_PAGE, "text/html");
    if (path == "/checks.js") return text_asset(fixture::CHECKS_SCRIPT, "text/javascript");
    if (path == "/probe.js") return text_asset("window.probed = true;", "text/javascript");
    if (path == "/data.bin") return {{0, 1, 2, 255}, "application/x-fixture"};
    // An unknown path is answered with its own name instead of an error: "/nope" gives
    // "path=/nope", which shows a page exactly what was asked for.
    return text_asset("path=" + std::string(path), "text/plain");
  };
  // Static, so the 16 * 16 * 4 = 1024 bytes stay valid after this function returns, even if the
  // icon only refers to them.
  static const std::vector<std::uint8_t> icon(16 * 16 * 4, 0x80);
  config.icon = {16, 16, icon};
  return config;
}

// A title of nullopt is passed on as unset, which differs from an empty title. Callers change
// further fields, such as center, on the returned value.
WindowConfig window(std::string label, std::string page, std::optional<std::string> title,
                    LogicalSize size) {
  WindowConfig window;
  window.label = std::move(label);
  window.page = std::move(page);
  window.title = std::move(title);
  window.size = size;
  window.resizable = false;
  return window;
}

// Commands every scenario answers.
void command(CommandRequest request) {
  // Each branch settles the reply once, either here or in the task it is moved into, so the
  // calling page is not left waiting.
  const auto& name = request.name;
  if (name == "report") {
    write_line("report: " + request.args.value("line", std::string()));
    request.reply.resolve(nullptr);
  } else if (name == "echo") {
    // Answered from a worker after a pause, so answers arrive out of order.
    // spawn() takes a copyable task; the one-shot reply travels in a shared pointer.
    auto reply = std::make_shared<Reply>(std::move(request.reply));
    // The arguments are copied into the task because it can run after this function has returned.
    // With "ms" of 50 in one call and 0 in the next, the second can be answered first.
    request.app.spawn([args = request.args, reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
      reply->resolve(args);
    });
  } else if (name == "fail") {
    request.reply.reject("it failed");
  } else if (name == "fail_json") {
    request.reply.reject({{"code", 7}});
  } else if (name == "shortcut_from_worker") {
    // Taken out as a reference so that the task does not depend on the request, which belongs to
    // this call. The application itself must outlive the task.
    Application& app = request.app;
    auto reply = std::make_shared<Reply>(std::move(request.reply));
    app.spawn([&app, reply] {
      // The order matters: the second call comes while the first shortcut is still held, so
      // "again" shows whether the two spellings count as one shortcut. Releasing earlier would
      // make that answer meaningless.
      auto registered = app.register_shortcut("CmdOrCtrl+Shift+Y", [] {});
      auto again = app.register_shortcut("Ctrl+Shift+Y", [] {});
      auto released = app.unregister_shortcut("CmdOrCtrl+Shift+Y");
      auto unknown = app.register_shortcut("Ctrl+Nope", [] {});
      reply->resolve({{"registered", registered.has_value()},
                      {"again", again ? std::string("ok") : again.error().message},
                      {"released", released.has_value()},
                      {"unknown", unknown ? std::string("ok") : unknown.error().message}});
    });
  } else {
    // Unknown names are rejected with the name in the text, so a misspelt command shows up in the
    // page.
    request.reply.reject("command " + name + " not found");
  }
}

// Emits the events named on standard input, from this thread.
void read_input(Application* app) {
  std::string line;
  // Blocks until a line arrives and ends at end of input, which ends the thread but not the
  // program.
  while (std::getline(std::cin, line)) {
    // The prefix has five characters, hence substr(5) below: "emit tick" sends "tick". Other lines
    // are skipped without output.
    if (line.rfind("emit ", 0) != 0) continue;
    auto sent = app->emit(line.substr(5), "from input");
    write_line(sent ? "emitted " + line.substr(5) : "emit failed: " + sent.error().message);
  }
}

std::string event_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::FocusGained:
      return "focus gained";
    case WindowEventKind::FocusLost:
      return "focus lost";
    case WindowEventKind::CloseRequested:
      return "close requested";
    case WindowEventKind::Destroyed:
      return "destroyed";
    case WindowEventKind::PageLoaded:
      return "page loaded";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

// Used both to register and to release, so the two stay in step. The handlers keep these pointers,
// which is fine for string literals.
const char* const KEYS_BLOCKED[] = {"CmdOrCtrl+F", "Shift+Tab", "PageDown",    "Alt+ArrowLeft",
                                    "CmdOrCtrl+[", "F5",        "CmdOrCtrl+G", "Shift+Space"};

// Returns the status of the run, or 2 for an unknown name before anything is started. The setup
// hooks capture locals of this function by reference, so they must not be called after it returns.
int run_scenario(const std::string& scenario) {
  Config config = base_config();
  Hooks hooks;
  hooks.command = command;
  Application* application = nullptr;
  auto remember = [&application](Application& app) { application = &app; };

  if (scenario == "windows") {
    config.windows.push_back(window("main", "index.html", "Fixture main", {640, 360}));
    auto second = window("second", "second.html", std::nullopt, {300, 200});
    second.center = true;
    second.decorations = false;
    config.windows.push_back(second);
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      // The window already exists when setup runs, so its size changes here from the configured
      // 640x360 to 720x450.
      auto sized = app.window("main")->set_inner_size({720, 450});
      if (!sized) return k7r::unexpected(sized.error().message);
      // Only "main" and "second" are configured, so finding this label fails the setup.
      if (app.window("nobody") != nullptr) return k7r::unexpected(std::string("unknown label"));
      write_line("setup done");
      return {};
    };
    // The first exit request is refused, the next one allowed.
    hooks.run_event = [refused = false](Application&, RunEvent& event) mutable {
      // Printed before the flag changes, so it tells the decision for this request: the first
      // prints "refused", later ones "allowed". The flag lives in the closure between calls.
      write_line(refused ? "exit requested: allowed" : "exit requested: refused");
      if (!refused) event.refuse();
      refused = true;
    };
  } else if (scenario == "close") {
    config.windows.push_back(window("main", "second.html", "Close me", {320, 240}));
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      write_line("setup done");
      return {};
    };
    hooks.window_event = [refused = false](Application&, Window& window,
                                           WindowEvent& event) mutable {
      // Focus and load events are left out, so the output holds only the close and destroy lines.
      if (event.kind() == WindowEventKind::FocusGained ||
          event.kind() == WindowEventKind::FocusLost || event.kind() == WindowEventKind::PageLoaded)
        return;
      // The first request gives "close requested main: refused", the next "close requested main:
      // allowed", and the end "destroyed main".
      std::string line = event_name(event.kind()) + " " + window.label();
      if (event.kind() == WindowEventKind::CloseRequested) {
        line += refused ? ": allowed" : ": refused";
        if (!refused) event.refuse();
        refused = true;
      }
      write_line(line);
    };
    hooks.run_event = [](Application&, RunEvent&) { write_line("exit requested"); };
  } else if (scenario == "keys") {
    config.windows.push_back(window("main", "keys.html", "Keys", {400, 300}));
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      return {};
    };
    hooks.window_event = [](Application& app, Window&, WindowEvent& event) {
      if (event.kind() == WindowEventKind::FocusGained) {
        // The shortcuts are held only while the window has focus: each gain registers the whole
        // list and each loss releases it.
        for (const char* text : KEYS_BLOCKED) {
          // The text is captured by value because the loop variable changes before the handler
          // runs.
          auto registered = app.register_shortcut(text, [&app, text] {
            write_line(std::string("handler: ") + text);
            auto sent = app.emit("shortcut-pressed", text);
            if (!sent) write_line("emit failed: " + sent.error().message);
          });
          // One refused shortcut is reported and the rest are still tried.
          if (!registered)
            write_line(std::string("register ") + text + ": " + registered.error().message);
        }
        write_line("focus gained");  // after the registrations, which the test waits for
      } else if (event.kind() == WindowEventKind::FocusLost) {
        write_line("focus lost");
        // Results are dropped, since a shortcut that failed to register has nothing to release.
        for (const char* text : KEYS_BLOCKED) (void)app.unregister_shortcut(text);
      }
    };
  } else if (scenario == "links") {
    config.windows.push_back(window("main", "links.html", "Links", {400, 300}));
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      return {};
    };
  } else if (scenario == "throwing") {
    // Each of the application's hooks and handlers throws once; the shell tells it on standard
    // error and goes on, refusing the close that the hook did not decide.
    config.windows.push_back(window("main", "second.html", "Throwing", {320, 240}));
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      // Counted outside the handler, which the shell copies for each press.
      auto registered = app.register_shortcut("Ctrl+Q", [presses = std::make_shared<int>(0)] {
        // Copies of the handler share the counter through the pointer: the first press prints 1
        // and throws, the second prints 2 and returns.
        write_line("handler ran " + std::to_string(++*presses));
        if (*presses == 1) throw std::runtime_error("pressed");
      });
      if (!registered) return k7r::unexpected(registered.error().message);
      write_line("setup done");
      return {};
    };
    hooks.window_event = [focused = 0, closes = 0](Application&, Window&,
                                                   WindowEvent& event) mutable {
      // The count rises only on focus gains, because && skips the increment for other events.
      // Later gains print nothing.
      if (event.kind() == WindowEventKind::FocusGained && ++focused == 1) {
        write_line("focus gained");
        throw std::runtime_error("focus");
      }
      if (event.kind() == WindowEventKind::CloseRequested) {
        write_line("close requested " + std::to_string(++closes));
        // Thrown before any decision is made. The second request returns normally without
        // refusing, so that close can go ahead.
        if (closes == 1) throw std::runtime_error("close");
      }
      if (event.kind() == WindowEventKind::Destroyed) write_line("destroyed");
    };
    hooks.run_event = [](Application&, RunEvent&) { write_line("exit requested"); };
  } else if (scenario == "foreign") {
    // load_foreign_page finds this window by its title, so "Foreign" must stay equal to the text
    // compared there.
    config.windows.push_back(window("main", "index.html", "Foreign", {400, 300}));
    hooks.setup = [&](Application& app) -> k7r::Expected<void, std::string> {
      remember(app);
      return fixture::load_foreign_page(app);
    };
  } else if (scenario == "setup-fails") {
    config.windows.push_back(window("main", "second.html", "Setup", {200, 100}));
    hooks.setup = [](Application& app) -> k7r::Expected<void, std::string> {
      auto scale = app.text_scale_factor();
      if (!scale) return k7r::unexpected(scale.error().message);
      char text[64];
      // %g drops trailing zeros: 1.0 prints as "text scale: 1" and 1.25 as "text scale: 1.25".
      std::snprintf(text, sizeof text, "text scale: %g", scale.value());
      write_line(text);
      auto dir = app.resource_dir();
      // A missing directory is printed, not returned, so the setup still ends with the deliberate
      // error below.
      write_line("resource dir: " + (dir ? dir.value().string() : dir.error().message));
      return k7r::unexpected(std::string("stopped on purpose"));
    };
  } else {
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }

  // Copied before hooks.setup is replaced, so the wrapper calls the scenario's hook and not
  // itself. Every scenario that gets here must have set one, as the wrapper calls it without a
  // check.
  auto setup = hooks.setup;
  hooks.setup = [setup](Application& app) -> k7r::Expected<void, std::string> {
    auto result = setup(app);
    // Input is read only after a successful setup, so the "setup-fails" scenario starts no reader.
    if (result) {
      // Detached on purpose: the process ends with _Exit below, not by joining it.
      std::thread(read_input, &app).detach();
    }
    return result;
  };
  return k7r::shell::gtk::run(std::move(config), std::move(hooks), StateRegistry{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCENARIO\n", argv[0]);
    return 2;
  }
  const int status = run_scenario(argv[1]);
  write_line("run returned " + std::to_string(status));
  // _Exit does not flush the standard streams, so buffered output would be lost without this.
  std::fflush(stdout);
  // Skips static destructors and exit handlers, which could otherwise run while the reader thread
  // still waits on standard input.
  std::_Exit(status);
}
