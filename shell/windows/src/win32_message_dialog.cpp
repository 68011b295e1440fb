#include "win32_message_dialog.hpp"

#include <utility>

#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// How often the UI thread looks whether a box it closes has gone.
constexpr DWORD CLOSE_POLL_MS = 10;

BOOL CALLBACK close_window(HWND window, LPARAM) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

void MessageDialog::show(const std::string& title, const std::string& text,
                         std::function<void()> dismissed) {
  close();
  auto shown = std::make_shared<Shown>();
  shown_ = shown;
  thread_ = std::thread([shown, ui = ui_, title = wide(title), text = wide(text),
                         dismissed = std::move(dismissed)]() mutable {
    shown->thread_id = GetCurrentThreadId();
    // No owner window: the program's windows may be beyond use. Its own message loop runs on
    // this thread until the user or close() ends it.
    MessageBoxW(nullptr, text.c_str(), title.c_str(),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
    shown->finished = true;
    if (!shown->closed_by_program && dismissed) (void)ui->post(std::move(dismissed));
  });
}

void MessageDialog::close() {
  if (!thread_.joinable()) return;
  shown_->closed_by_program = true;
  // The box may not exist yet when its thread has just started: asked again until it has gone.
  while (!shown_->finished) {
    if (const DWORD id = shown_->thread_id) EnumThreadWindows(id, &close_window, 0);
    Sleep(CLOSE_POLL_MS);
  }
  thread_.join();
  shown_.reset();
}

}  // namespace k7r::shell::windows
