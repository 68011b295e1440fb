// The answer to one request of the page-side script, through WebKit's script message reply.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "glib_handles.hpp"
#include "page_requests.hpp"

namespace k7r::shell::gtk {

// Answers on the UI thread with {ok, value}; the page-side script turns a failure back into
// the plain value.
class ScriptReply final : public PageAnswer {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(WebKitScriptMessageReplyRef::ref(reply)),
        context_(GObjectRef<JSCContext>::ref(context)) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() override;

  void answer(bool ok, const nlohmann::json& value) override;  // UI thread; once

 private:
  WebKitScriptMessageReplyRef reply_;
  GObjectRef<JSCContext> context_;
};

}  // namespace k7r::shell::gtk
