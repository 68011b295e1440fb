// The answer to one request of one document, through the WebView2 transport's envelope.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"
#include "page_requests.hpp"

namespace k7r::shell::windows {

// Posted back as an envelope while the view still shows that document, dropped once it has
// navigated away (its promises went with it). The window is looked up by label: it may have
// closed since.
class PageAnswer final : public shell::PageAnswer {
 public:
  PageAnswer(Application& app, std::string window_label, std::uint64_t navigation, std::int64_t id)
      : app_(app), window_label_(std::move(window_label)), navigation_(navigation), id_(id) {}
  void answer(bool ok, const nlohmann::json& value) override;

 private:
  Application& app_;
  std::string window_label_;
  std::uint64_t navigation_;
  std::int64_t id_;
};

}  // namespace k7r::shell::windows
