// The platform side of the shared page protocol for tests without a display: a PageHost whose
// "UI thread" is the thread that made it, which keeps the tasks posted from other threads
// until run_posted(), records the addresses it is asked to open and answers window queries
// from a table; and a PageAnswer that records every answer it is given.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_requests.hpp"

namespace k7r::shell::testing {

class TestPageHost final : public PageHost {
 public:
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void post_to_ui(std::function<void()> task) override;
  // Opens nothing: records the address and answers with the result set by fail_open().
  void open_address(const std::string& address,
                    std::function<void(Expected<void, std::string>)> done) override;
  // The value set for the query with answer_query(); nullopt when none was set.
  std::optional<nlohmann::json> query_window(Window& window, WindowQuery query) override;

  // Runs the tasks posted so far, on the calling thread; how many ran.
  std::size_t run_posted();
  void fail_open(std::optional<std::string> reason) { open_error_ = std::move(reason); }
  void answer_query(WindowQuery query, nlohmann::json value) { queries_[query] = std::move(value); }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::thread::id ui_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::optional<std::string> open_error_;
  std::map<WindowQuery, nlohmann::json> queries_;
  std::vector<std::string> opened_;
};

class AnswerProbe final : public PageAnswer {
 public:
  struct Answer {
    bool ok;
    nlohmann::json value;
    bool on_ui_thread;  // given on the host's UI thread
  };

  explicit AnswerProbe(const PageHost& host) : host_(host) {}
  void answer(bool ok, const nlohmann::json& value) override {
    answers_.push_back({ok, value, host_.on_ui_thread()});
  }
  const std::vector<Answer>& answers() const { return answers_; }

 private:
  const PageHost& host_;
  std::vector<Answer> answers_;
};

}  // namespace k7r::shell::testing
