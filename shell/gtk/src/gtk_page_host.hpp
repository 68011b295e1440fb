// What the shared page protocol (k7r/shell/page_requests.hpp) needs of the GTK backend: the UI
// thread, the default handler for addresses, and the window queries of its windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "glib_ui_queue.hpp"
#include "k7r/shell/page_requests.hpp"

namespace k7r::shell::gtk {

class PageHost final : public shell::PageHost {
 public:
  explicit PageHost(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}

  bool on_ui_thread() const override { return ui_->on_ui_thread(); }
  void post_to_ui(std::function<void()> task) override { ui_->post(std::move(task)); }
  // Through GIO's default handler for the address's scheme.
  void open_address(const std::string& address,
                    std::function<void(Expected<void, std::string>)> done) override;
  // `window` is one of this backend's WebWindows.
  std::optional<nlohmann::json> query_window(Window& window, WindowQuery query) override;

 private:
  std::shared_ptr<UiQueue> ui_;
};

}  // namespace k7r::shell::gtk
