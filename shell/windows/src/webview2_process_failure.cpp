/*
 * Translates the runtime's process failure codes into a loss the shell can act on and into text
 * for the log. The two uses are independent: page_loss() picks out three kinds, while the text
 * functions also name the others and fall back to the number for a value they do not know.
 */
#include "webview2_process_failure.hpp"

namespace k7r::shell::windows {

std::optional<PageProcessLoss> page_loss(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return PageProcessLoss::EngineExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return PageProcessLoss::ContentExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return PageProcessLoss::Unresponsive;
    // Frame, utility, sandbox helper and GPU failures end up here, as does any kind a newer
    // runtime may add.
    default:
      return std::nullopt;
  }
}

std::string process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "render process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "render process unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return "frame render process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return "utility process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
      return "sandbox helper process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return "GPU process exited";
    default:
      // Keeps an unknown kind traceable: 42 gives "process of kind 42 exited".
      return "process of kind " + std::to_string(static_cast<int>(kind)) + " exited";
  }
}

std::string process_failure_reason_text(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED:
      return "unexpected";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE:
      return "unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED:
      return "terminated";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED:
      return "crashed";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED:
      return "failed to start";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY:
      return "out of memory";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED:
      return "its profile was deleted";
    default:
      // An unknown reason is shown by its number, as in "reason 42".
      return "reason " + std::to_string(static_cast<int>(reason));
  }
}

std::string process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                 std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  // With one argument this picks the overload for the kind alone, so it does not call itself.
  std::string text = process_failure_text(kind);
  // A launch failure of the utility process reads "utility process exited (failed to start)";
  // without a reason the parentheses are left out too.
  if (reason) text += " (" + process_failure_reason_text(*reason) + ")";
  return text;
}

}  // namespace k7r::shell::windows
