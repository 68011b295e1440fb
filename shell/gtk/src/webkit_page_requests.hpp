// Requests of the page-side script: commands for the application, and the operations the
// shell itself offers the pages (exit, open, events, application and window queries). Only
// pages of the application's own scheme get answers.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "glib_ui_queue.hpp"
#include "gtk_web_window.hpp"
#include "k7r/shell/shell.hpp"
#include "webkit_script_reply.hpp"

namespace k7r::shell::gtk {

class PageRequests {
 public:
  // What the requests reach beyond the pages' own window.
  struct Handlers {
    std::function<void(CommandRequest)> command;
    // True when the exit goes ahead (the loop then ends with the code).
    std::function<bool(int code)> exit;
  };

  // `app` and `package` outlive the requests.
  PageRequests(Application& app, const PackageInfo& package, std::shared_ptr<UiQueue> ui,
               Handlers handlers);
  PageRequests(const PageRequests&) = delete;
  PageRequests& operator=(const PageRequests&) = delete;

  // Addresses the pages may open in the default handler; none when empty.
  Expected<void, std::string> allow_links(const std::string& pattern);
  // A message the window's page posted. UI thread.
  void handle(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

 private:
  void respond(WebWindow& window, const nlohmann::json& request,
               std::shared_ptr<ScriptReply> reply);
  void open_address(const std::string& address, std::shared_ptr<ScriptReply> reply);

  Application& app_;
  const PackageInfo& package_;
  std::shared_ptr<UiQueue> ui_;
  Handlers handlers_;
  std::optional<std::regex> link_pattern_;
  // Replies to exit requests that went ahead: the process ends instead of answering.
  std::vector<std::shared_ptr<ScriptReply>> unanswered_exits_;
};

}  // namespace k7r::shell::gtk
