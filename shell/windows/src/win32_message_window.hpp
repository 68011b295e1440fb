// The backend's message-only window: the shared UI queue's wake-up, and the target of the hot
// keys. Every message loop dispatches window messages, modal ones too (a thread message would
// be lost there).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "com_handles.hpp"
#include "k7r/expected.hpp"
#include "ui_queue.hpp"

namespace k7r::shell::windows {

class MessageWindow {
 public:
  explicit MessageWindow(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Creates the window. UI thread.
  Expected<void, std::string> start();
  HWND window() const { return window_.get(); }
  // Posts the queue's drain message (nothing before start()).
  UiQueue::Wake wake();
  // WM_HOTKEY, with the hot key's id.
  void set_hot_key_handler(std::function<void(int id)> handler) {
    hot_key_handler_ = std::move(handler);
  }
  // Runs `tick` every `interval_ms` until it returns false (one such timer; a second call
  // replaces it). UI thread, after start().
  void repeat(UINT interval_ms, std::function<bool()> tick);

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);

  std::shared_ptr<UiQueue> queue_;
  WindowHandle window_;
  std::atomic<HWND> target_ = nullptr;  // the window, for the threads that wake the queue
  std::function<void(int)> hot_key_handler_;
  std::function<bool()> tick_;
};

}  // namespace k7r::shell::windows
