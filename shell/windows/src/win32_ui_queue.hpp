// Work handed to the UI thread from any thread, through a message-only window: every message
// loop dispatches window messages, modal ones too (a thread message would be lost there).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "com_handles.hpp"
#include "k7r/expected.hpp"

namespace k7r::shell::windows {

// Once the event loop has ended, post() refuses new work, so nobody waits for a loop that will
// not run again. Constructed on the UI thread.
class UiQueue {
 public:
  UiQueue() : ui_thread_(std::this_thread::get_id()) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Creates the message-only window. UI thread.
  Expected<void, std::string> start();
  // The message-only window (also the target of the hot keys).
  HWND window() const { return window_.get(); }

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // False when the loop has ended; the task is then dropped.
  bool post(std::function<void()> task);
  // Runs `fn` on the UI thread and returns once it has run (at once on the UI thread itself);
  // false, with `fn` not run, when the loop has ended.
  bool run_and_wait(const std::function<void()>& fn);
  // Refuses further work and runs what is still queued. UI thread only.
  void end();

  // Messages for the message-only window other than the queue's own (WM_HOTKEY).
  void set_message_handler(std::function<void(UINT, WPARAM, LPARAM)> handler) {
    message_handler_ = std::move(handler);
  }

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  void drain();

  std::thread::id ui_thread_;
  WindowHandle window_;
  std::function<void(UINT, WPARAM, LPARAM)> message_handler_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_posted_ = false;
  bool ended_ = false;
};

}  // namespace k7r::shell::windows
