/*
 * Opens an address on a detached thread, so the caller never waits for the handler, and reports
 * the outcome through a callback on that thread.
 */
#include "win32_shell_open.hpp"

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <thread>
#include <utility>

#include "com_handles.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {

void open_address(std::string address, std::function<void(std::string error)> done) {
  std::thread([address = std::move(address), done = std::move(done)] {
    // ShellExecuteEx asks for a single-threaded apartment.
    const ComApartment apartment;
    const std::wstring target = wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOASYNC makes the call complete before it returns, as this thread ends soon after
    // and runs no message loop. With SEE_MASK_FLAG_NO_UI a failure shows no system box.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    std::string error;
    if (ShellExecuteExW(&info) == FALSE) {
      error = error_text(HRESULT_FROM_WIN32(GetLastError()));
    }
    // An exception that left the thread's function would end the whole process.
    try {
      done(std::move(error));
    } catch (...) {
    }
  }).detach();
}

}  // namespace k7r::shell::windows
