// The requests of the page-side script: commands for the application, and the operations the
// shell itself offers the pages (exit, open, events, application and window queries). Only
// pages of the application's own scheme get answers. No toolkit here: a backend hands over
// each message as JSON text with its page's address and answers through a PageAnswer; what
// only the platform can do comes through a PageHost.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/expected.hpp"
#include "k7r/shell/shell.hpp"
#include "page_names.hpp"

namespace k7r::shell {

// One request's answer, made by the backend for its transport. Called at most once, on the UI
// thread. An answer dropped unanswered is the backend's to settle (or to leave, at shutdown).
class PageAnswer {
 public:
  virtual ~PageAnswer() = default;
  virtual void answer(bool ok, const nlohmann::json& value) = 0;
};

// What a backend supplies. It outlives every request's Reply (backends join their workers
// before the host goes).
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual bool on_ui_thread() const = 0;
  // Any thread. Once the loop has ended the task may be dropped.
  virtual void post_to_ui(std::function<void()> task) = 0;
  // Opens the address in the system's default handler; `done` runs on the UI thread with the
  // reason when it could not be opened.
  virtual void open_address(const std::string& address,
                            std::function<void(Expected<void, std::string>)> done) = 0;
  // The answer to a window query for `window` (one of the backend's own); nullopt refuses it.
  virtual std::optional<nlohmann::json> query_window(Window& window, WindowQuery query) = 0;
};

class PageRequests {
 public:
  // What the requests reach beyond the pages' own window.
  struct Handlers {
    std::function<void(CommandRequest)> command;
    // True when the exit goes ahead (the loop then ends with the code).
    std::function<bool(int code)> exit;
  };

  // `app`, `package` and `host` outlive the requests.
  PageRequests(Application& app, const PackageInfo& package, PageHost& host, Handlers handlers);
  PageRequests(const PageRequests&) = delete;
  PageRequests& operator=(const PageRequests&) = delete;

  // Addresses the pages may open in the default handler; none when empty.
  Expected<void, std::string> allow_links(const std::string& pattern);
  // A request the page at `page_address` in `window` posted, as JSON text. UI thread. Answered
  // exactly once, except an exit that goes ahead (the process ends instead).
  void handle(std::string_view message_json, std::string_view page_address, Window& window,
              std::shared_ptr<PageAnswer> answer);

 private:
  void respond(const nlohmann::json& request, Window& window, std::shared_ptr<PageAnswer> answer);
  void invoke(const nlohmann::json& request, Window& window, std::shared_ptr<PageAnswer> answer);
  void exit(const nlohmann::json& request, std::shared_ptr<PageAnswer> answer);
  void open(const nlohmann::json& request, std::shared_ptr<PageAnswer> answer);
  bool may_open(const std::string& address) const;

  Application& app_;
  const PackageInfo& package_;
  PageHost& host_;
  Handlers handlers_;
  std::optional<std::regex> link_pattern_;
  // Answers to exit requests that went ahead: the process ends instead of answering.
  std::vector<std::shared_ptr<PageAnswer>> unanswered_exits_;
};

}  // namespace k7r::shell
