/*
 * Connects one web view's events to the fixed navigation rules and to its owner's handlers. Each
 * handler is a small COM object around a lambda; some lambdas decide by themselves, the others
 * pass the event on to a function copied from ViewEventHandlers. The resource filter is added
 * last, when the handler for the requests it brings is in place.
 */
#include "webview2_view_events.hpp"

#include "page_address.hpp"
#include "webview2_environment.hpp"
#include "webview2_handler.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// The runtime's calls on one view.
template <class Interface, class Args>
using ViewEvent = Handler<Interface, ICoreWebView2*, Args*>;

// Cancels a navigation (of the view or of a frame in it) that leaves the application's pages;
// true when it goes ahead.
bool cancel_off_app(ICoreWebView2NavigationStartingEventArgs* args) {
  // Starts as null, so an address that cannot be read fails the test below and the navigation is
  // cancelled.
  LPWSTR address = nullptr;
  args->get_Uri(&address);
  const CoTaskString address_text(address);
  if (address != nullptr && may_navigate(narrow(address))) return true;
  args->put_Cancel(TRUE);
  return false;
}

}  // namespace

// The functions are copied into the lambdas, so `handlers` need not outlive this call. Each one
// should be set: calling an empty std::function throws, which Handler::Invoke turns into
// E_UNEXPECTED.
Expected<void, std::string> add_view_events(const ComRef<ICoreWebView2>& view,
                                            const ViewEventHandlers& handlers) {
  // One token serves for all the events and is overwritten each time, since no handler is removed
  // here.
  EventRegistrationToken token;
  // The ComRef from make() is a temporary that lives until the end of this statement; the view
  // takes its own reference to keep the handler.
  view->add_NavigationStarting(
      ViewEvent<ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2NavigationStartingEventArgs>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [started = handlers.navigation_started](
                   ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 // The owner hears only of navigations that go ahead. A cancelled one leaves the
                 // current document in place, and answers to its requests must still reach it.
                 if (cancel_off_app(args)) started();
                 return S_OK;
               })
              .get(),
      &token);
  view->add_FrameNavigationStarting(
      ViewEvent<ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2NavigationStartingEventArgs>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 // An embedded frame is held to the top document's rule; it starts no new
                 // document of the view, so the navigation count stays.
                 cancel_off_app(args);
                 return S_OK;
               })
              .get(),
      &token);
  // Marking the request handled without supplying a window keeps the runtime from opening its own.
  view->add_NewWindowRequested(
      ViewEvent<ICoreWebView2NewWindowRequestedEventHandler,
                ICoreWebView2NewWindowRequestedEventArgs>::
          make(IID_ICoreWebView2NewWindowRequestedEventHandler,
               [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                 return args->put_Handled(TRUE);  // and no window is made
               })
              .get(),
      &token);
  // Denying here settles the request at once, so the user sees no permission prompt.
  view->add_PermissionRequested(
      ViewEvent<ICoreWebView2PermissionRequestedEventHandler,
                ICoreWebView2PermissionRequestedEventArgs>::
          make(IID_ICoreWebView2PermissionRequestedEventHandler,
               [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                 return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
               })
              .get(),
      &token);
  // Downloads are reported by a later interface of the view. Where the runtime does not offer it,
  // the query comes back empty and no handler is added.
  if (auto view4 = view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    view4->add_DownloadStarting(
        ViewEvent<ICoreWebView2DownloadStartingEventHandler,
                  ICoreWebView2DownloadStartingEventArgs>::
            make(IID_ICoreWebView2DownloadStartingEventHandler,
                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                   return args->put_Cancel(TRUE);
                 })
                .get(),
        &token);
  }
  // The same query guards this event, which comes from a still later interface.
  if (auto view18 = view.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    view18->add_LaunchingExternalUriScheme(
        ViewEvent<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                  ICoreWebView2LaunchingExternalUriSchemeEventArgs>::
            make(IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                 [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                   return args->put_Cancel(TRUE);  // mailto: and tel: leave only through open()
                 })
                .get(),
        &token);
  }
  view->add_WebMessageReceived(
      ViewEvent<ICoreWebView2WebMessageReceivedEventHandler,
                ICoreWebView2WebMessageReceivedEventArgs>::
          make(IID_ICoreWebView2WebMessageReceivedEventHandler,
               [message = handlers.message](ICoreWebView2*,
                                            ICoreWebView2WebMessageReceivedEventArgs* args) {
                 message(args);
                 return S_OK;
               })
              .get(),
      &token);
  // The owner's HRESULT goes back to the runtime as it is. This event is raised only for addresses
  // that match a filter, so it stays silent until the filter below is added.
  view->add_WebResourceRequested(
      ViewEvent<ICoreWebView2WebResourceRequestedEventHandler,
                ICoreWebView2WebResourceRequestedEventArgs>::
          make(IID_ICoreWebView2WebResourceRequestedEventHandler,
               [requested = handlers.resource_requested](
                   ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                 return requested(args);
               })
              .get(),
      &token);
  view->add_NavigationCompleted(
      ViewEvent<ICoreWebView2NavigationCompletedEventHandler,
                ICoreWebView2NavigationCompletedEventArgs>::
          make(IID_ICoreWebView2NavigationCompletedEventHandler,
               [loaded = handlers.page_loaded](ICoreWebView2*,
                                               ICoreWebView2NavigationCompletedEventArgs* args) {
                 // The event also comes for failed navigations. FALSE is the starting value, so a
                 // result that cannot be read does not count as a loaded page.
                 BOOL success = FALSE;
                 if (SUCCEEDED(args->get_IsSuccess(&success)) && success != FALSE) loaded();
                 return S_OK;
               })
              .get(),
      &token);
  view->add_ProcessFailed(
      ViewEvent<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>::make(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [failed = handlers.process_failed](ICoreWebView2*,
                                             ICoreWebView2ProcessFailedEventArgs* args) {
            failed(args);
            return S_OK;
          })
          .get(),
      &token);
  // The context ALL covers every kind of resource, so scripts, styles, images and fonts arrive as
  // well as documents. Without the filter the app's addresses would never reach
  // resource_requested, so its failure fails the whole call.
  const HRESULT filtered =
      view->AddWebResourceRequestedFilter(APP_FILTER, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(filtered)) return unexpected("its pages cannot be served: " + error_text(filtered));

  return {};
}

}  // namespace k7r::shell::windows
