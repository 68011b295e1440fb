// The web view's environment (one browser process for every window): the `app` scheme
// registered before it starts, a user data folder of the user's own, and the responses to
// the `app` scheme's requests.
#pragma once

#include <WebView2.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "com_handles.hpp"
#include "k7r/expected.hpp"
#include "k7r/shell/shell.hpp"
#include "page_address.hpp"
#include "webview2_loader.hpp"

namespace k7r::shell::windows {

// The requests the environment answers: the addresses of the app's origin only, APP_ORIGIN
// followed by "/*", widened from the one constant.
inline constexpr auto APP_FILTER_TEXT = [] {
  std::array<wchar_t, APP_ORIGIN.size() + 3> text{};
  for (std::size_t i = 0; i < APP_ORIGIN.size(); ++i) text[i] = static_cast<wchar_t>(APP_ORIGIN[i]);
  text[APP_ORIGIN.size()] = L'/';
  text[APP_ORIGIN.size() + 1] = L'*';
  return text;
}();
inline constexpr const wchar_t* APP_FILTER = APP_FILTER_TEXT.data();

// Pumps the thread's messages until `done` is true. False when WM_QUIT arrived first (it is
// posted again for the loop that follows).
bool pump_until(const bool& done);

class WebEnvironment {
 public:
  // Creates the environment, pumping messages until the runtime has answered. UI thread.
  Expected<void, std::string> create(const WebLoader& loader, const std::wstring& user_data);
  ICoreWebView2Environment* get() const { return environment_.get(); }
  // create() failed because no runtime is installed.
  bool runtime_missing() const { return runtime_missing_; }
  // Answers one request of the `app` scheme from the asset resolver.
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args,
                const AssetResolver& assets) const;

 private:
  ComRef<ICoreWebView2Environment> environment_;
  bool runtime_missing_ = false;
};

// %LOCALAPPDATA%\<identifier>\WebView2: writable wherever the program is installed.
Expected<std::wstring, std::string> user_data_folder(std::string_view identifier);

}  // namespace k7r::shell::windows
