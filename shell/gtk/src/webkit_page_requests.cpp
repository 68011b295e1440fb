/*
 * Answers the messages that the windows' pages post. handle() checks that the page is one of the
 * application's own and turns the message into JSON, and respond() picks the operation by its
 * kind: a command or an exit goes to the handlers, an address to the desktop, an event to the
 * application, and queries are answered on the spot. One shared answer object travels with each
 * request, since a command or an opened address may finish long after respond() has returned. What
 * no branch takes ends in a refusal.
 */
#include "webkit_page_requests.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "glib_handles.hpp"
#include "k7r/output.hpp"
#include "webkit_web_context.hpp"

namespace k7r::shell::gtk {
namespace {

// Longer addresses are refused unmatched: the pattern is matched by backtracking.
constexpr std::size_t LONGEST_ADDRESS = 4096;
// The deepest nesting of objects and arrays a request may have, the request itself counted as
// one level (the page-side script refuses deeper ones first). Copying and writing a JSON value
// recurses once per level, so a deeper request posted past the script could end the program.
constexpr int DEEPEST_REQUEST = 256;

// The request as JSON; discarded when it cannot be read or is nested too deeply. Deeper levels
// are dropped as they are parsed, so nothing deep is ever built.
nlohmann::json parse_request(const char* text, bool& too_deep) {
  too_deep = false;
  auto keep = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The depth of an object's or array's start is that of its holder.
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // The request itself starts at depth 0 and counts as 1, so the 256th nested level starts at
    // 255 and is kept, while the 257th gives 257 and is dropped.
    if (depth + (opens ? 1 : 0) <= DEEPEST_REQUEST) return true;
    too_deep = true;
    return false;
  };
  // The final false turns exceptions off: malformed text gives a discarded value, which handle()
  // refuses because it is not an object.
  return nlohmann::json::parse(text, keep, false);
}

struct OpenRequest {
  std::shared_ptr<ScriptReply> answer;
};

void opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
  GErrorPtr error;
  if (g_app_info_launch_default_for_uri_finish(result, out(error))) {
    request->answer->answer(true, nullptr);
  } else {
    request->answer->answer(false, std::string("the address cannot be opened: ") +
                                       (error ? error->message : "unknown error"));
  }
}

// The refusal a page gets for an operation it may not use.
std::string refusal(std::string_view operation) {
  std::string text = "not allowed: the pages may not use ";
  text.append(operation);
  return text;
}

}  // namespace

PageRequests::PageRequests(Application& app, const PackageInfo& package,
                           std::shared_ptr<UiQueue> ui, Handlers handlers)
    : app_(app), package_(package), ui_(std::move(ui)), handlers_(std::move(handlers)) {}

// Until a pattern is stored, every address is refused. One that does not compile leaves
// link_pattern_ empty as well, since a throwing emplace leaves the optional without a value.
Expected<void, std::string> PageRequests::allow_links(const std::string& pattern) {
  if (pattern.empty()) return {};
  try {
    link_pattern_.emplace(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    return unexpected("the link pattern does not compile: " + std::string(error.what()));
  }
  return {};
}

void PageRequests::handle(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  if (!is_app_address(webkit_web_view_get_uri(window.view()))) {
    answer->answer(false, "not allowed: the page is not one of the application's own pages");
    return;
  }
  nlohmann::json request;
  bool too_deep = false;
  if (jsc_value_is_object(message)) {
    const GCharPtr text(jsc_value_to_json(message, 0));
    if (text) request = parse_request(text.get(), too_deep);
  }
  // This comes before the check of the shape: with its deep parts dropped, the rest can still look
  // like a complete request and would run with data missing.
  if (too_deep) {
    answer->answer(false, "the shell cannot read this request: it is nested too deeply");
    return;
  }
  if (!request.is_object() || !request.contains("kind") || !request["kind"].is_string()) {
    answer->answer(false, "the shell cannot read this request");
    return;
  }
  respond(window, request, std::move(answer));
}

void PageRequests::respond(WebWindow& window, const nlohmann::json& request,
                           std::shared_ptr<ScriptReply> answer) {
  // Relies on handle() having checked that kind is there and is a string; on a const object,
  // operator[] with a missing key is undefined.
  const auto& kind = request["kind"].get_ref<const std::string&>();
  auto text_field = [&](const char* field) -> const std::string* {
    auto it = request.find(field);
    return it != request.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };

  if (kind == "invoke") {
    const std::string* name = text_field("name");
    if (name == nullptr) return answer->answer(false, "a command needs a name");
    // Arguments left out or given as null become an empty object; a list such as [1] is refused.
    nlohmann::json args = request.value("args", nlohmann::json::object());
    if (args.is_null()) args = nlohmann::json::object();
    if (!args.is_object()) return answer->answer(false, "the arguments of a command are an object");
    // A command may answer from another thread, but WebKit objects belong to the UI thread, so the
    // answer is posted there. The sender holds its own shares of the queue and the answer and does
    // not need this object.
    Reply::Sender sender = [ui = ui_, answer](bool ok, nlohmann::json value) {
      if (ui->on_ui_thread()) return answer->answer(ok, value);
      ui->post([answer, ok, value = std::move(value)] { answer->answer(ok, value); });
    };
    CommandRequest command{*name, std::move(args), window, app_, Reply(std::move(sender))};
    if (handlers_.command) {
      // An exception must not unwind into the C frames of WebKit and GLib above this call.
      try {
        handlers_.command(std::move(command));
      } catch (const std::exception& error) {
        write_line("the command " + *name + " ended with an exception: " + error.what());
      }
    }
    return;  // an unanswered request is rejected when its Reply goes
  }

  if (kind == "exit") {
    auto code = request.find("code");
    if (code == request.end() || !code->is_number_integer()) {
      return answer->answer(false, "an exit code is a whole number");
    }
    // Clamped, not cut: 3000000000 becomes 2147483647, whereas a plain cast would turn 4294967296
    // into 0, the code for success.
    const auto wide = code->get<long long>();
    const int status = wide < std::numeric_limits<int>::min()   ? std::numeric_limits<int>::min()
                       : wide > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                : static_cast<int>(wide);
    if (!handlers_.exit(status)) {
      return answer->answer(false, "not allowed: the application may not exit now");
    }
    unanswered_exits_.push_back(std::move(answer));  // the process ends instead
    return;
  }

  if (kind == "open") {
    const std::string* address = text_field("address");
    if (address == nullptr) return answer->answer(false, "an address is a text");
    bool allowed = false;
    // Without a pattern, or beyond the length limit, allowed keeps its false. regex_search is
    // content with a match anywhere, so a pattern meant for the start of the address needs a ^.
    if (link_pattern_ && address->size() <= LONGEST_ADDRESS) {
      try {
        allowed = std::regex_search(*address, *link_pattern_);
      } catch (const std::regex_error&) {
        allowed = false;
      }
    }
    if (!allowed)
      return answer->answer(false, "not allowed: the address " + *address + " may not be opened");
    return open_address(*address, std::move(answer));
  }

  if (kind == "emit") {
    const std::string* event = text_field("event");
    if (event == nullptr || event->empty()) return answer->answer(false, "an event needs a name");
    auto sent = app_.emit(*event, request.value("payload", nlohmann::json()));
    return sent ? answer->answer(true, nullptr) : answer->answer(false, sent.error().message);
  }

  const std::string* query = text_field("query");
  const std::string operation = kind + (query != nullptr ? "." + *query : "");
  if (kind == "app" && query != nullptr) {
    if (*query == "name") return answer->answer(true, package_.product_name);
    if (*query == "version") return answer->answer(true, package_.version);
    if (*query == "shellVersion") return answer->answer(true, K7R_SHELL_VERSION);
  }
  if (kind == "window" && query != nullptr) {
    if (auto value = window.query(*query)) return answer->answer(true, *value);
  }
  // Reached by an unknown kind and by an unknown query alike: kind "window" with query "color" is
  // refused as "window.color".
  answer->answer(false, refusal(operation));
}

void PageRequests::open_address(const std::string& address, std::shared_ptr<ScriptReply> answer) {
  // GLib's callback carries one plain pointer, so the request is handed over raw; opened() becomes
  // its owner and frees it whether the launch worked or not.
  auto* request = new OpenRequest{std::move(answer)};
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, &opened, request);
}

}  // namespace k7r::shell::gtk
