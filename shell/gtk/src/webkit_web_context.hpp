// The web context every view shares: nothing kept on disk between runs, the application's
// pages served at app://localhost/<path>, and WebDriver automation when the configuration
// allows it (end-to-end tests only).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "glib_handles.hpp"
#include "k7r/shell/shell.hpp"
#include "page_names.hpp"

namespace k7r::shell::gtk {

class WebContext {
 public:
  // The view an automation session drives; nullptr when there is none.
  using AutomationView = std::function<WebKitWebView*()>;

  // The answer to a request of the `app` scheme by its address; nullopt refuses it.
  using Assets = std::function<std::optional<Asset>(std::string_view address)>;

  // `config` outlives the context.
  WebContext(const Config& config, Assets assets, AutomationView automation_view);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  const Config& config_;
  Assets assets_;
  AutomationView automation_view_;
  GObjectRef<WebKitWebContext> context_;
};

}  // namespace k7r::shell::gtk
