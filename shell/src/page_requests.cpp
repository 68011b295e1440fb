/*
 * Turns a page's JSON message into a command, an exit, an opened address, an event or a query, and
 * settles it through the PageAnswer. handle() checks the message in order, and respond() relies on
 * those checks when it picks the branch. The answer is a shared pointer because a command or an
 * address being opened may settle after handle() has returned. Addresses are refused until
 * allow_links() has stored a pattern.
 */
#include "page_requests.hpp"

#include <limits>
#include <utility>

#include "page_address.hpp"
#include "page_messages.hpp"
#include "reported_task.hpp"

namespace k7r::shell {
namespace {

// Longer addresses are refused unmatched: the pattern is matched by backtracking.
constexpr std::size_t LONGEST_ADDRESS = 4096;

// The refusal a page gets for an operation it may not use.
std::string refusal(std::string_view operation) {
  std::string text = "not allowed: the pages may not use ";
  text.append(operation);
  return text;
}

// The request's field when it is a text; nullptr otherwise.
const std::string* text_field(const nlohmann::json& request, const char* field) {
  // On JSON that is not an object find() gives end(), so the result is nullptr. The pointer leads
  // into the request and is good only while that lives.
  auto it = request.find(field);
  return it != request.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

PageRequests::PageRequests(Application& app, const PackageInfo& package, PageHost& host,
                           Handlers handlers)
    : app_(app), package_(package), host_(host), handlers_(std::move(handlers)) {}

Expected<void, std::string> PageRequests::allow_links(const std::string& pattern) {
  if (pattern.empty()) return {};
  try {
    // A pattern that does not compile leaves link_pattern_ empty, even if an earlier one was
    // stored, as emplace() destroys the old value first; may_open() then refuses every address.
    link_pattern_.emplace(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    return unexpected("the link pattern does not compile: " + std::string(error.what()));
  }
  return {};
}

void PageRequests::handle(std::string_view message_json, std::string_view page_address,
                          Window& window, std::shared_ptr<PageAnswer> answer) {
  // Checked before the text is parsed: a message from a foreign page costs no parsing and reaches
  // no handler.
  if (!is_app_address(page_address)) {
    return answer->answer(false, "not allowed: the page is not one of the application's own pages");
  }
  const BoundedJson request = read_bounded_json(message_json, DEEPEST_REQUEST);
  if (request.too_deep) return answer->answer(false, TOO_DEEP_REFUSAL);
  if (!request.value.is_object() || text_field(request.value, "kind") == nullptr) {
    return answer->answer(false, "the shell cannot read this request");
  }
  // The parsed request lives only until this returns, so what runs later must hold copies of what
  // it needs from it.
  respond(request.value, window, std::move(answer));
}

void PageRequests::respond(const nlohmann::json& request, Window& window,
                           std::shared_ptr<PageAnswer> answer) {
  const std::string& kind = *text_field(request, "kind");
  if (kind == "invoke") return invoke(request, window, std::move(answer));
  if (kind == "exit") return exit(request, std::move(answer));
  if (kind == "open") return open(request, std::move(answer));
  if (kind == "emit") {
    const std::string* event = text_field(request, "event");
    if (event == nullptr || event->empty()) return answer->answer(false, "an event needs a name");
    // An event without a payload is emitted with null.
    auto sent = app_.emit(*event, request.value("payload", nlohmann::json()));
    return sent ? answer->answer(true, nullptr) : answer->answer(false, sent.error().message);
  }

  const std::string* name = text_field(request, "query");
  if (kind == "app" && name != nullptr) {
    if (auto query = query_named(APP_QUERIES, *name)) {
      switch (*query) {
        case AppQuery::Name:
          return answer->answer(true, package_.product_name);
        case AppQuery::Version:
          return answer->answer(true, package_.version);
        case AppQuery::ShellVersion:
          return answer->answer(true, K7R_SHELL_VERSION);
      }
    }
  }
  if (kind == "window" && name != nullptr) {
    if (auto query = query_named(WINDOW_QUERIES, *name)) {
      if (auto value = host_.query_window(window, *query)) return answer->answer(true, *value);
    }
  }
  // An unknown kind, an unknown or missing query name and a window query the host refuses all end
  // here. Kind "app" with an unknown query "foo" is refused as "app.foo", without a query as
  // "app".
  answer->answer(false, refusal(kind + (name != nullptr ? "." + *name : "")));
}

void PageRequests::invoke(const nlohmann::json& request, Window& window,
                          std::shared_ptr<PageAnswer> answer) {
  const std::string* name = text_field(request, "name");
  if (name == nullptr) return answer->answer(false, "a command needs a name");
  nlohmann::json args = request.value("args", nlohmann::json::object());
  // An explicit null counts as no arguments, like a missing field; an array or a text is refused.
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) return answer->answer(false, "the arguments of a command are an object");
  // The command may answer from any thread; the page is answered on the UI thread.
  Reply::Sender sender = [&host = host_, answer](bool ok, nlohmann::json value) {
    if (host.on_ui_thread()) return answer->answer(ok, value);
    // The task holds its own answer and value, since the sender may be gone when it runs.
    host.post_to_ui([answer, ok, value = std::move(value)] { answer->answer(ok, value); });
  };
  CommandRequest command{*name, std::move(args), window, app_, Reply(std::move(sender))};
  if (!handlers_.command) return;  // the Reply, dropped, rejects
  run_reported([&] { handlers_.command(std::move(command)); }, "the command " + *name);
  // An unanswered request is rejected when its Reply goes.
}

void PageRequests::exit(const nlohmann::json& request, std::shared_ptr<PageAnswer> answer) {
  auto code = request.find("code");
  // An unsigned number counts as an integer here, but 3.0 is a floating-point number and is
  // refused.
  if (code == request.end() || !code->is_number_integer()) {
    return answer->answer(false, "an exit code is a whole number");
  }
  // Read as a signed value, an unsigned one above the largest would wrap round to a negative
  // code; it is clamped like every code out of range.
  constexpr auto LARGEST = std::numeric_limits<long long>::max();
  // For 9223372036854775808 beyond is true, wide becomes the largest long long and status
  // 2147483647; -5000000000 is read as it is and becomes -2147483648.
  const bool beyond = code->is_number_unsigned() &&
                      code->get<unsigned long long>() > static_cast<unsigned long long>(LARGEST);
  const long long wide = beyond ? LARGEST : code->get<long long>();
  const int status = wide < std::numeric_limits<int>::min()   ? std::numeric_limits<int>::min()
                     : wide > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                              : static_cast<int>(wide);
  if (!handlers_.exit || !handlers_.exit(status)) {
    return answer->answer(false, "not allowed: the application may not exit now");
  }
  unanswered_exits_.push_back(std::move(answer));  // the process ends instead
}

void PageRequests::open(const nlohmann::json& request, std::shared_ptr<PageAnswer> answer) {
  const std::string* address = text_field(request, "address");
  if (address == nullptr) return answer->answer(false, "an address is a text");
  if (!may_open(*address)) {
    return answer->answer(false, "not allowed: the address " + *address + " may not be opened");
  }
  host_.open_address(*address, [answer](Expected<void, std::string> opened) {
    if (opened) return answer->answer(true, nullptr);
    answer->answer(false, "the address cannot be opened: " + opened.error());
  });
}

bool PageRequests::may_open(const std::string& address) const {
  if (!link_pattern_ || address.size() > LONGEST_ADDRESS) return false;
  try {
    // The pattern may match any part of the address; one meant for the whole needs its own ^ and
    // $.
    return std::regex_search(address, *link_pattern_);
  } catch (const std::regex_error&) {
    // Matching can throw when it grows too complex; the address is then refused like one that does
    // not match.
    return false;
  }
}

}  // namespace k7r::shell
