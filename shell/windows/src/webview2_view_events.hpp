// The runtime's events on one web view. Where the view may go is settled here: a navigation of
// the view or of a frame in it that leaves the application's pages is cancelled, and no new
// window, permission, download or external scheme is granted. What is left goes to the view's
// owner, each through one handler.
#pragma once

#include <WebView2.h>

#include <functional>
#include <string>

#include "com_handles.hpp"
#include "k7r/expected.hpp"

namespace k7r::shell::windows {

struct ViewEventHandlers {
  // A navigation of the view's own document goes ahead (not an embedded frame's).
  std::function<void()> navigation_started;
  // A page's web message.
  std::function<void(ICoreWebView2WebMessageReceivedEventArgs*)> message;
  // A request the resource filter brought (the `app` scheme's).
  std::function<HRESULT(ICoreWebView2WebResourceRequestedEventArgs*)> resource_requested;
  // A navigation completed with success.
  std::function<void()> page_loaded;
  // One of the view's processes failed.
  std::function<void(ICoreWebView2ProcessFailedEventArgs*)> process_failed;
};

// Adds a handler to each of `view`'s events, then the filter that brings the app's requests to
// `resource_requested`.
Expected<void, std::string> add_view_events(const ComRef<ICoreWebView2>& view,
                                            const ViewEventHandlers& handlers);

}  // namespace k7r::shell::windows
