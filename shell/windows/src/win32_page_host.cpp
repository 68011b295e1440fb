/*
 * Joins the shared page protocol to the Windows backend: results are brought back to the UI
 * thread, and answers go only to the document that asked.
 */
#include "win32_page_host.hpp"

#include <utility>

#include "k7r/shell/page_messages.hpp"
#include "win32_shell_open.hpp"
#include "win32_text.hpp"
#include "win32_web_window.hpp"
#include "win32_window_queries.hpp"

namespace k7r::shell::windows {

void PageHost::open_address(const std::string& address,
                            std::function<void(Expected<void, std::string>)> done) {
  // The callback runs on the opener's own thread, hence the post. An empty error string stands for
  // success.
  windows::open_address(address, [ui = ui_, done = std::move(done)](std::string error) {
    ui->post([done, error = std::move(error)] {
      if (error.empty()) {
        done({});
      } else {
        done(unexpected(error));
      }
    });
  });
}

std::optional<nlohmann::json> PageHost::query_window(Window& window, WindowQuery query) {
  auto& web_window = static_cast<WebWindow&>(window);
  if (!web_window.alive()) return std::nullopt;
  return windows::query_window(web_window.handle(), web_window.config(), query);
}

void PageAnswer::answer(bool ok, const nlohmann::json& value) {
  // The window is looked up by label for each answer, since it may have closed after the request.
  // A request made under navigation 3 gets no answer once the window counts 4.
  auto* window = static_cast<WebWindow*>(app_.window(window_label_));
  if (window == nullptr || window->view() == nullptr || window->navigation() != navigation_) return;
  const std::wstring text = wide(encode_envelope_answer(id_, ok, value));
  window->view()->PostWebMessageAsJson(text.c_str());
}

}  // namespace k7r::shell::windows
