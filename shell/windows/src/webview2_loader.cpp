/*
 * Loads the loader DLL and looks up the two entry points that WebEnvironment::create() calls, so
 * load() must succeed first. The pointers are valid only while library_ keeps the DLL loaded.
 */
#include "webview2_loader.hpp"

#include "win32_text.hpp"

namespace k7r::shell::windows {

Expected<void, std::string> WebLoader::load() {
  library_.reset(
      LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
  if (!library_) {
    return unexpected(
        "the web view's loader (WebView2Loader.dll beside the program) cannot be "
        "loaded: " +
        error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types.
  create_environment = reinterpret_cast<decltype(create_environment)>(reinterpret_cast<void*>(
      GetProcAddress(library_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  browser_version = reinterpret_cast<decltype(browser_version)>(reinterpret_cast<void*>(
      GetProcAddress(library_.get(), "GetAvailableCoreWebView2BrowserVersionString")));
  // Start-up needs both functions, so one alone counts as failure.
  if (create_environment == nullptr || browser_version == nullptr) {
    return unexpected(std::string("the web view's loader lacks the functions this program calls"));
  }
  return {};
}

}  // namespace k7r::shell::windows
