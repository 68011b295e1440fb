// The web view's loader (WebView2Loader.dll), loaded from the program's own folder only: a
// copy planted in the working directory or on the PATH is never taken.
#pragma once

#include <WebView2.h>

#include <string>

#include "com_handles.hpp"
#include "k7r/expected.hpp"

namespace k7r::shell::windows {

class WebLoader {
 public:
  Expected<void, std::string> load();

  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;

 private:
  LibraryHandle library_;
};

}  // namespace k7r::shell::windows
