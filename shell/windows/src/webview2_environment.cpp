/*
 * Starts the web view's environment and answers its page requests from the application's assets.
 * Creation is asynchronous in WebView2, so create() hands the loader a completion handler and runs
 * the message loop in pump_until() until that handler reports. The environment it stores is what
 * serve() later builds responses with, so create() must have succeeded before serve() runs.
 */
#include "webview2_environment.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include "page_address.hpp"
#include "webview2_environment_options.hpp"
#include "webview2_handler.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {

// `done` is a reference read again on each turn, since a handler run by DispatchMessageW is what
// sets it. If it is already true, no message is taken.
bool pump_until(const bool& done) {
  MSG message;
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and only the quit is posted again, with
    // its exit code: a wParam of 3 goes back as 3.
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

Expected<void, std::string> WebEnvironment::create(const WebLoader& loader,
                                                   const std::wstring& user_data) {
  LPWSTR version = nullptr;
  HRESULT result = loader.browser_version(nullptr, &version);
  const CoTaskString version_text(version);
  if (FAILED(result) || version == nullptr) {
    runtime_missing_ = true;
    // A call that succeeds without a version has no error of its own, so "file not found" stands
    // in for it.
    return unexpected(
        "the WebView2 runtime is not installed: " +
        error_text(FAILED(result) ? result : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  }

  const auto made = Completion<ComRef<ICoreWebView2Environment>>::make();
  auto handler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                         ICoreWebView2Environment*>::
      make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [made](HRESULT outcome, ICoreWebView2Environment* environment) {
             // The environment is only lent for the call, so it is retained. `done` is set after a
             // failure too, or the wait would go on.
             made->result = outcome;
             if (SUCCEEDED(outcome))
               made->value = ComRef<ICoreWebView2Environment>::retain(environment);
             made->done = true;
             return S_OK;
           });
  const auto options = make_environment_options();
  result = loader.create_environment(nullptr, user_data.c_str(), options.get(), handler.get());
  // A refused call may never reach the handler, so waiting for `done` here could hang.
  if (FAILED(result)) {
    return unexpected("the web view's environment cannot be created: " + error_text(result));
  }
  if (!pump_until(made->done)) {
    return unexpected(std::string("the program ended during start-up"));
  }
  if (FAILED(made->result) || !made->value) {
    return unexpected("the web view's environment cannot be created: " +
                      error_text(FAILED(made->result) ? made->result : E_POINTER));
  }
  environment_ = std::move(made->value);
  return {};
}

HRESULT WebEnvironment::serve(ICoreWebView2WebResourceRequestedEventArgs* args,
                              const AssetResolver& assets) const {
  ComRef<ICoreWebView2WebResourceRequest> request;
  // S_OK without a response leaves the request unanswered.
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR address = nullptr;
  if (FAILED(request->get_Uri(&address)) || address == nullptr) return S_OK;
  const CoTaskString address_text(address);
  const std::string address_utf8 = narrow(address);
  // Other addresses are left to the runtime (it cancels them there).
  if (!is_app_address(address_utf8)) return S_OK;

  Asset asset;
  if (assets) asset = assets(asset_path(address_utf8));
  // SHCreateMemStream copies the bytes, so `asset` may go when this returns.
  ComRef<IStream> stream = ComRef<IStream>::adopt(
      SHCreateMemStream(asset.bytes.data(), static_cast<UINT>(asset.bytes.size())));
  if (!stream) return E_OUTOFMEMORY;
  const std::wstring headers = L"Content-Type: " + wide(asset.content_type);
  ComRef<ICoreWebView2WebResourceResponse> response;
  const HRESULT result = environment_->CreateWebResourceResponse(stream.get(), 200, L"OK",
                                                                 headers.c_str(), response.put());
  if (FAILED(result)) return result;
  return args->put_Response(response.get());
}

Expected<std::wstring, std::string> user_data_folder(std::string_view identifier) {
  PWSTR local = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  // Owned before the check, because the shell wants the string freed even on failure.
  const CoTaskString local_text(local);
  if (FAILED(result) || local == nullptr) {
    return unexpected("the user's local application data folder cannot be found: " +
                      error_text(result));
  }
  return std::wstring(local) + L"\\" + wide(identifier) + L"\\WebView2";
}

}  // namespace k7r::shell::windows
