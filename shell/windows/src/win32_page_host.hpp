// What the shared page protocol (k7r/shell/page_requests.hpp) needs of the Windows backend:
// the UI thread, the default handler for addresses, and the window queries of its windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "k7r/shell/page_requests.hpp"
#include "win32_ui_queue.hpp"

namespace k7r::shell::windows {

class PageHost final : public shell::PageHost {
 public:
  explicit PageHost(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}

  bool on_ui_thread() const override { return ui_->on_ui_thread(); }
  void post_to_ui(std::function<void()> task) override { ui_->post(std::move(task)); }
  // ShellExecuteExW on a thread of its own; `done` is posted back to the UI thread.
  void open_address(const std::string& address,
                    std::function<void(Expected<void, std::string>)> done) override;
  // `window` is one of this backend's WebWindows.
  std::optional<nlohmann::json> query_window(Window& window, WindowQuery query) override;

 private:
  std::shared_ptr<UiQueue> ui_;
};

// The answer to one request of one document: posted back as an envelope while the view
// still shows that document, dropped once it has navigated away (its promises went with it).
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
