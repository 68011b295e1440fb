/*
 * Hosts a WebView2 controller in a window, narrows the browser down to what the pages use and
 * passes their messages on to the shared request handler. create() has to succeed before
 * configure(), which uses the view unchecked; the calls that move, show, navigate or close the
 * view do nothing while it is absent. Both start-up steps wait for asynchronous runtime calls by
 * pumping messages until a completion record says done. Each navigation start raises navigation_,
 * and the answer to a page's request is built with that count, so that it can be matched to the
 * document that asked.
 */
#include "webview2_web_view.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "page_address.hpp"
#include "page_messages.hpp"
#include "page_zoom.hpp"
#include "webview2_environment.hpp"
#include "webview2_handler.hpp"
#include "webview2_page_answer.hpp"
#include "webview2_process_failure.hpp"
#include "webview2_view_events.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// The pages' own background, shown before the first paint.
constexpr COREWEBVIEW2_COLOR BACKGROUND = {255, 0x23, 0x23, 0x23};

}  // namespace

Expected<void, std::string> WebView::create(HWND parent, const WebEnvironment& environment,
                                            const std::function<bool()>& parent_alive) {
  // The handler captures this record by value, not by reference: create() can return before the
  // runtime has answered, when pump_until() gives up because the program ends.
  const auto made = Completion<ComRef<ICoreWebView2Controller>>::make();
  auto handler = Handler<
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
      ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      [made](HRESULT outcome, ICoreWebView2Controller* controller) {
                                        made->result = outcome;
                                        // The controller is only lent for the length of this call,
                                        // so keeping it takes a reference of its own.
                                        if (SUCCEEDED(outcome)) {
                                          made->value =
                                              ComRef<ICoreWebView2Controller>::retain(controller);
                                        }
                                        made->done = true;
                                        return S_OK;
                                      });
  // InPrivate where the runtime has it: the pages keep nothing between runs.
  HRESULT result = E_NOINTERFACE;
  const auto environment10 = ComRef<ICoreWebView2Environment>::retain(environment.get())
                                 .query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
  // E_NOINTERFACE also stands for "not tried": it survives when the environment has no tenth
  // version or the options cannot be made, and then the plain creation below runs. Another failure
  // of the creation with options is reported, not retried.
  if (environment10) {
    ComRef<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
      options->put_IsInPrivateModeEnabled(TRUE);
      result = environment10->CreateCoreWebView2ControllerWithOptions(parent, options.get(),
                                                                      handler.get());
    }
  }
  if (result == E_NOINTERFACE) {
    result = environment.get()->CreateCoreWebView2Controller(parent, handler.get());
  }
  // A call that fails at once has started nothing, so this check comes before the wait: the
  // handler might never mark the record done.
  if (FAILED(result)) return unexpected("its web view cannot be created: " + error_text(result));
  if (!pump_until(made->done)) return unexpected(std::string("the program ended during start-up"));
  // A reported success without a controller counts as a failure too. E_POINTER stands in for the
  // result there, since the error text would otherwise describe a success.
  if (FAILED(made->result) || !made->value) {
    return unexpected("its web view cannot be created: " +
                      error_text(FAILED(made->result) ? made->result : E_POINTER));
  }
  // Taken only now: the window may have gone while the runtime made the controller.
  if (!parent_alive()) return unexpected(std::string("its window was closed during start-up"));
  controller_ = std::move(made->value);
  // On failure controller_ stays set, so close() still has a controller to shut down.
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    return unexpected(std::string("its web view cannot be reached"));
  }
  // The numbered interfaces are optional. A runtime too old for one fails the query and keeps its
  // own default, and start-up goes on.
  if (auto controller2 =
          controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    controller2->put_DefaultBackgroundColor(BACKGROUND);
  }
  if (auto controller3 =
          controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3)) {
    // The monitor's scale alone would leave the text scale out: the scale is set here, at
    // creation, on WM_DPICHANGED and on a change of the text size (fit_scale, by the window).
    controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
  }
  if (auto controller4 =
          controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    // Otherwise files dragged in from other programs could be dropped on the page.
    controller4->put_AllowExternalDrop(FALSE);
  }
  return {};
}

Expected<void, std::string> WebView::configure(const WebEnvironment& environment) {
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    // Requests arrive as web messages; with these off, on_message() would never be called.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The scale belongs to fit_scale(); a user's Ctrl+wheel zoom would come on top of it and break
    // the fit.
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    if (auto settings4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
      settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto settings5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      // Pinching is a setting separate from the zoom control above, so both have to be off.
      settings5->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto settings6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      // A sideways swipe would otherwise go back or forward in the history and leave the page.
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  // These callbacks hold `this` and a reference to the environment, so both must stay in place for
  // as long as the view can raise events. The class cannot be copied, which keeps `this` from
  // going stale through a copy.
  const ViewEventHandlers handlers{
      .navigation_started = [this] { ++navigation_; },
      .message = [this](ICoreWebView2WebMessageReceivedEventArgs* args) { on_message(args); },
      .resource_requested =
          [&environment,
           &assets = setup_.assets](ICoreWebView2WebResourceRequestedEventArgs* args) {
            return environment.serve(args, assets);
          },
      .page_loaded = [this] { setup_.page_loaded(); },
      .process_failed =
          [this](ICoreWebView2ProcessFailedEventArgs* args) { on_process_failed(args); },
  };
  if (auto added = add_view_events(view_, handlers); !added) return added;

  const std::wstring& script = setup_.page_script;
  // Without a script there is nothing to wait for, and the view is ready.
  if (script.empty()) return {};
  const auto added = Completion<>::make();
  // The script applies only to documents created after the runtime has accepted it. Waiting for
  // the completion therefore keeps a navigation that follows configure() from showing a page
  // without it.
  const HRESULT result = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
              LPCWSTR>::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             [added](HRESULT outcome, LPCWSTR) {
                               added->result = outcome;
                               added->done = true;
                               return S_OK;
                             })
          .get());
  if (FAILED(result)) return unexpected("its page script cannot be added: " + error_text(result));
  if (!pump_until(added->done)) return unexpected(std::string("the program ended during start-up"));
  if (FAILED(added->result)) {
    return unexpected("its page script cannot be added: " + error_text(added->result));
  }
  return {};
}

void WebView::navigate(const std::string& address) {
  if (view_) view_->Navigate(wide(address).c_str());
}

void WebView::show() {
  if (controller_) controller_->put_IsVisible(TRUE);
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::close() {
  // Close() shuts the view down now, whoever else still holds a reference. Both members are null
  // afterwards, so a second close() or a late call from the window does nothing.
  if (controller_) controller_->Close();
  controller_.reset();
  view_.reset();
}

void WebView::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The document that posted, not the view's current one: they differ while it navigates.
  LPWSTR source = nullptr;
  LPWSTR message = nullptr;
  args->get_Source(&source);
  args->get_WebMessageAsJson(&message);
  // The runtime allocates both strings for the caller; these holders free them on each way out of
  // the method.
  const CoTaskString source_text(source);
  const CoTaskString message_text(message);
  // A getter that fails leaves its pointer null, which is passed on as an empty string.
  const std::string address = source != nullptr ? narrow(source) : "";
  auto envelope = decode_envelope(message != nullptr ? narrow(message) : "");
  if (!envelope) {
    // A malformed envelope whose id could still be read is refused by that id, so the page's call
    // does not wait forever. Without an id no call can be matched, and the message is dropped.
    if (envelope.error().id) {
      PageAnswer(setup_.app, setup_.window.label(), navigation_, *envelope.error().id)
          .answer(false, envelope.error().reason);
    }
    return;
  }
  // The answer is shared because a request may be settled after this method has returned. It is
  // built with the navigation count as it stands now, before a later navigation raises it.
  setup_.pages.handle(
      envelope->request, address, setup_.window,
      std::make_shared<PageAnswer>(setup_.app, setup_.window.label(), navigation_, envelope->id));
}

void WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
  // Runtimes before the reason was reported have no second version of the arguments.
  const auto args2 =
      ComRef<ICoreWebView2ProcessFailedEventArgs>::retain(args)
          .query<ICoreWebView2ProcessFailedEventArgs2>(IID_ICoreWebView2ProcessFailedEventArgs2);
  COREWEBVIEW2_PROCESS_FAILED_REASON given{};
  // The reason stays empty unless the runtime really gave one, so that the zero value of `given`
  // is not taken for a report.
  if (args2 && SUCCEEDED(args2->get_Reason(&given))) reason = given;
  const std::string text = process_failure_text(kind, reason);
  // Only failures that cost the page go to the window, which decides what follows. The others are
  // just logged.
  if (const auto loss = page_loss(kind)) {
    setup_.process_lost({*loss, text});
    return;
  }
  std::fprintf(stderr, "the web view of the window \"%s\": its %s; the program goes on\n",
               setup_.window.label().c_str(), text.c_str());
  std::fflush(stderr);
}

std::string WebView::address() const {
  if (!view_) return {};
  LPWSTR address = nullptr;
  if (FAILED(view_->get_Source(&address)) || address == nullptr) return {};
  // The holder frees the runtime's string when the method ends, after narrow() has built the
  // returned one.
  const CoTaskString address_text(address);
  return narrow(address);
}

void WebView::fit_bounds(const RECT& client) {
  if (controller_) controller_->put_Bounds(client);
}

void WebView::fit_scale(const RECT& client, double monitor_scale, double text_scale,
                        LogicalSize page_size) {
  if (!controller_) return;
  const auto controller3 =
      controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3);
  // A minimized window has no client area to fit the page into: it keeps its scale.
  if (!controller3 || client.right <= 0 || client.bottom <= 0) return;
  // The client area is in physical pixels and starts at 0,0, so right and bottom are its width and
  // height. Dividing by the monitor's scale gives logical units: 1500 pixels at 1.5 are 1000.
  const LogicalSize inner{static_cast<int>(std::lround(client.right / monitor_scale)),
                          static_cast<int>(std::lround(client.bottom / monitor_scale))};
  // With a monitor scale of 1.5, a text scale of 1.2 and a fitting level of 1 the page is drawn at
  // 1.8; a level of 0.9 brings that down to 1.62.
  controller3->put_RasterizationScale(monitor_scale * text_scale *
                                      fitting_zoom_level(text_scale, inner, page_size));
}

}  // namespace k7r::shell::windows
