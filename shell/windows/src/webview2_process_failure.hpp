// What a window does when one of its web view's processes fails, by the kind the runtime
// reports. Only the browser process is beyond saving: the runtime restarts the GPU, utility and
// sandbox helper processes itself, reports an unresponsive renderer every few seconds while the
// machine is busy, and a frame's renderer serves only an embedded frame.
#pragma once

#include <WebView2.h>

#include <string>

namespace k7r::shell::windows {

enum class ProcessFailureResponse {
  EndProgram,  // the view is gone for good
  ReloadPage,  // the page's renderer is gone: the page that was shown is loaded again
  Ignore,      // the runtime recovers, or the page is unaffected: logged only
};

ProcessFailureResponse response_to(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The process the kind names, for the log ("GPU process exited").
std::string process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

}  // namespace k7r::shell::windows
