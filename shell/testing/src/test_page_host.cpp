/*
 * Queues tasks under a mutex until the test runs them, and answers address and window requests on
 * the spot from values set beforehand.
 */
#include "k7r/shell/testing/test_page_host.hpp"

#include <utility>

namespace k7r::shell::testing {

void TestPageHost::post_to_ui(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void TestPageHost::open_address(const std::string& address,
                                std::function<void(Expected<void, std::string>)> done) {
  opened_.push_back(address);
  if (open_error_) return done(unexpected(*open_error_));
  done({});
}

std::optional<nlohmann::json> TestPageHost::query_window(Window&, WindowQuery query) {
  auto it = queries_.find(query);
  if (it == queries_.end()) return std::nullopt;
  return it->second;
}

std::size_t TestPageHost::run_posted() {
  std::deque<std::function<void()>> tasks;
  {
    const std::lock_guard lock(mutex_);
    // Swapped out so tasks run without the lock; one that posts another leaves it for the next
    // call, uncounted here.
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

}  // namespace k7r::shell::testing
