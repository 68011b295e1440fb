/*
 * Sets up the WebKit context that the views are built on. Requests for the application's scheme
 * come to on_scheme_request, which asks the asset function for the page and finishes the request
 * with its bytes or an error. With automation on, a starting session is given the application's
 * name and version and later gets the view to drive from the stored function. WebKit keeps a plain
 * pointer to the object for these callbacks, so it must outlive the loads and sessions.
 */
#include "webkit_web_context.hpp"

#include <string>
#include <utility>

namespace k7r::shell::gtk {

WebContext::WebContext(const Config& config, Assets assets, AutomationView automation_view)
    : config_(config),
      assets_(std::move(assets)),
      automation_view_(std::move(automation_view)),
      context_(GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral())) {
  webkit_web_context_register_uri_scheme(context_.get(), std::string(APP_SCHEME).c_str(),
                                         &WebContext::on_scheme_request, this, nullptr);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&WebContext::on_automation_started), this);
  }
}

// ---- Pages from the asset bundle ----

void WebContext::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string address = uri != nullptr ? uri : "";
  auto served = static_cast<WebContext*>(self)->assets_(address);
  // Both paths finish the request exactly once; one left unfinished would keep the page waiting.
  if (!served) {
    const GErrorPtr refusal(g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "%s is not the application's own address",
                                        address.c_str()));
    webkit_uri_scheme_request_finish_error(request, refusal.get());
    return;
  }
  const Asset& asset = *served;
  // g_bytes_new copies the data, because WebKit may read the stream after served has gone at the
  // end of this function.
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

// ---- Automation ----

void WebContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) {
  const auto& package = static_cast<WebContext*>(self)->config_.package;
  const WebKitApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), package.product_name.c_str());
  guint64 parts[3] = {0, 0, 0};
  const char* cursor = package.version.c_str();
  // Reads up to three numbers and stops at the first that no dot follows, leaving the rest 0:
  // "1.4.2-beta" gives 1, 4, 2, and "2.1" gives 2, 1, 0.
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
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebContext::on_automation_view), self);
}

WebKitWebView* WebContext::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // WebKit requires a view made with is-controlled-by-automation set, as WebWindow::create does
  // for an unrelated view when the configuration allows automation.
  return static_cast<WebContext*>(self)->automation_view_();
}

}  // namespace k7r::shell::gtk
