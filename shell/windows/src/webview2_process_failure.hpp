// What the failure of one of a web view's processes means for its page, by the kind the runtime
// reports. The renderer that runs the page ending, or no longer answering, and the browser
// process ending are what the shell's policy (page_recovery.hpp) answers; the runtime restarts
// the GPU, utility and sandbox helper processes itself, and a frame's renderer serves only an
// embedded frame: those are logged only.
#pragma once

#include <WebView2.h>

#include <optional>
#include <string>

#include "page_recovery.hpp"

namespace k7r::shell::windows {

// The loss the policy answers; nullopt when the program only logs the failure.
std::optional<PageProcessLoss> page_loss(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The process the kind names, for the log ("GPU process exited").
std::string process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The cause the runtime gives ("crashed", "out of memory").
std::string process_failure_reason_text(COREWEBVIEW2_PROCESS_FAILED_REASON reason);
// The process and, where the runtime gives it, the cause: "render process exited (crashed)".
std::string process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                 std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason);

}  // namespace k7r::shell::windows
