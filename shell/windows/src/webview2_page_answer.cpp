/*
 * Encodes the result of a page's request and posts it to the window, provided its label still
 * finds one with a view on the same navigation.
 */
#include "webview2_page_answer.hpp"

#include "page_messages.hpp"
#include "win32_text.hpp"
#include "win32_web_window.hpp"

namespace k7r::shell::windows {

void PageAnswer::answer(bool ok, const nlohmann::json& value) {
  auto* window = static_cast<WebWindow*>(app_.window(window_label_));
  if (window == nullptr || window->view() == nullptr || window->navigation() != navigation_) return;
  const std::wstring text = wide(encode_envelope_answer(id_, ok, value));
  window->view()->PostWebMessageAsJson(text.c_str());
}

}  // namespace k7r::shell::windows
