// The program's message window on Windows: a system message box on a thread of its own, so that
// the UI thread goes on (an update's events, the policy's timer) while the user reads it, and so
// that it stays when a web view is beyond use. One at a time: a new message replaces the one
// shown. UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ui_queue.hpp"

namespace k7r::shell::windows {

class MessageDialog {
 public:
  explicit MessageDialog(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}
  MessageDialog(const MessageDialog&) = delete;
  MessageDialog& operator=(const MessageDialog&) = delete;
  // The box shown is closed and its thread joined.
  ~MessageDialog() { close(); }

  // Shows `text` titled `title`; `dismissed` runs on the UI thread once the user has closed it
  // (not when it is replaced or closed by the program).
  void show(const std::string& title, const std::string& text, std::function<void()> dismissed);
  // Closes the box shown, if any, and waits for its thread.
  void close();

 private:
  // What the box's thread and the UI thread share.
  struct Shown {
    std::atomic<DWORD> thread_id = 0;  // once the thread runs
    std::atomic<bool> finished = false;
    std::atomic<bool> closed_by_program = false;
  };

  std::shared_ptr<UiQueue> ui_;
  std::shared_ptr<Shown> shown_;
  std::thread thread_;
};

}  // namespace k7r::shell::windows
