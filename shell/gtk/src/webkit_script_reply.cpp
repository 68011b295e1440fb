#include "webkit_script_reply.hpp"

#include <string>

#include "page_messages.hpp"

namespace k7r::shell::gtk {

ScriptReply::~ScriptReply() {
  // A request left unanswered at shutdown may go on a worker thread, and WebKit objects
  // belong to the UI thread: their references are given up without releasing them.
  reply_.release();
  context_.release();
}

void ScriptReply::answer(bool ok, const nlohmann::json& value) {
  if (!reply_) return;
  const std::string text = encode_answer(ok, value);
  if (auto result =
          GObjectRef<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), text.c_str()))) {
    webkit_script_message_reply_return_value(reply_.get(), result.get());
  } else {
    webkit_script_message_reply_return_error_message(reply_.get(),
                                                     "the answer could not be encoded");
  }
  reply_.reset();
  context_.reset();
}

}  // namespace k7r::shell::gtk
