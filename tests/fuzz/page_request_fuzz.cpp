// A page's message as the native side receives it, in both transports: the JSON text of a
// request (WebKit's) or of an envelope {id, request} (WebView2's), from the application's own
// page or another one, with the exit allowed or refused.
//
// Properties:
// - every message is answered exactly once, on the UI thread; the only ones not answered
//   are an exit that goes ahead (then the exit handler ran once) and an envelope without a
//   readable id (then the reason is the documented one, and no id could be read);
// - every failure is a documented refusal (or the test command's own failure value); a page
//   that is not the application's own gets its refusal and nothing else happens;
// - the depth limit holds: valid JSON nested deeper than the limit is refused as too deep,
//   and valid JSON within it never is.
//
// Input: one byte of flags (1: an envelope, 2: another origin, 4: the exit goes ahead), then
// the message text.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "k7r/shell/testing/test_backend.hpp"
#include "k7r/shell/testing/test_page_host.hpp"
#include "page_messages.hpp"
#include "page_requests.hpp"

namespace {

using k7r::fuzz::check;
using nlohmann::json;
using namespace k7r::shell;

// The texts a failure may carry: the shell's refusals and the test command's failure.
constexpr std::string_view DOCUMENTED[] = {
    "not allowed: the pages may not use ",
    "not allowed: the application may not exit now",
    "not allowed: the address ",
    "the shell cannot read this request",
    "a command needs a name",
    "the arguments of a command are an object",
    "an exit code is a whole number",
    "an address is a text",
    "an event needs a name",
    "the address cannot be opened: ",
    "the command ended without a reply",
    "it failed",
};

// The nesting of objects and arrays of valid JSON text, counted outside its strings.
K7R_ORACLE int nesting_of(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

K7R_ORACLE bool documented(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  for (std::string_view start : DOCUMENTED) {
    if (text.rfind(start, 0) == 0) return true;
  }
  return false;
}

// What the oracle reads of a message that is valid JSON within the limit (parsed without
// the shell's reader: the nesting is known to be bounded).
struct Shape {
  bool valid = false;
  int nesting = 0;
  json value;
};

K7R_ORACLE Shape shape_of(std::string_view text, int deepest) {
  Shape shape;
  // The reader stops at a zero byte, so text with one is not JSON however it begins.
  shape.valid = text.find('\0') == std::string_view::npos && json::accept(text);
  if (!shape.valid) return shape;
  shape.nesting = nesting_of(text);
  if (shape.nesting <= deepest) shape.value = json::parse(text);
  return shape;
}

K7R_ORACLE bool is_going_exit(const json& request) {
  if (!request.is_object()) return false;
  auto kind = request.find("kind");
  auto code = request.find("code");
  return kind != request.end() && *kind == "exit" && code != request.end() &&
         code->is_number_integer();
}

void command(CommandRequest request) {
  if (request.name == "echo") return request.reply.resolve(request.args);
  if (request.name == "fail") return request.reply.reject("it failed");
  // Any other command is dropped unanswered.
}

struct Run {
  testing::TestApplication app;
  testing::TestPageHost host;
  PackageInfo package{"Fuzz", "fuzz", "1.0.0", "nobody", "org.example.fuzz"};
  bool exit_allowed = false;
  int exits = 0;
  PageRequests pages{app, package, host, {.command = &command, .exit = [this](int) {
                                            if (exit_allowed) ++exits;
                                            return exit_allowed;
                                          }}};
  Window& window = app.add_window("main");

  Run(bool allow_exit) : exit_allowed(allow_exit) {
    host.answer_query(WindowQuery::Title, "Main");
    (void)pages.allow_links(R"(^https?://\w+)");
  }
};

// Hands a request's text to the requests and checks its answer.
K7R_ORACLE void check_request(Run& run, std::string_view text, bool own_page) {
  auto probe = std::make_shared<testing::AnswerProbe>(run.host);
  run.pages.handle(text, own_page ? "app://localhost/index.html" : "https://example.com/",
                   run.window, probe);
  const auto& answers = probe->answers();
  const Shape shape = shape_of(text, DEEPEST_REQUEST);

  if (own_page && shape.valid && shape.nesting <= DEEPEST_REQUEST && run.exit_allowed &&
      is_going_exit(shape.value)) {
    check(answers.empty() && run.exits == 1, "an exit that goes ahead is not answered");
    return;
  }
  check(answers.size() == 1, [&] { return "answers: " + std::to_string(answers.size()); });
  check(run.exits == 0, "an exit went ahead without its request");
  const bool ok = answers.front().ok;
  const json& value = answers.front().value;
  check(answers.front().on_ui_thread, "answered off the UI thread");
  if (!own_page) {
    check(!ok && value == "not allowed: the page is not one of the application's own pages",
          "another origin got an answer other than its refusal");
    check(run.app.emitted_events().empty() && run.host.opened().empty(),
          "another origin's request had an effect");
    return;
  }
  if (shape.valid) {
    const bool refused_deep = !ok && value == TOO_DEEP_REFUSAL;
    check(refused_deep == (shape.nesting > DEEPEST_REQUEST),
          [&] { return "nesting " + std::to_string(shape.nesting) + " answered " + value.dump(); });
  }
  if (!ok) {
    check(documented(value) || value == TOO_DEEP_REFUSAL,
          [&] { return "undocumented failure " + value.dump(); });
  }
}

K7R_ORACLE void check_envelope(Run& run, std::string_view text, bool own_page) {
  const auto decoded = decode_envelope(text);
  // One level above the request.
  const Shape shape = shape_of(text, DEEPEST_REQUEST + 1);
  std::optional<std::int64_t> id;
  if (shape.valid && shape.value.is_object() && shape.value.contains("id")) {
    const json& field = shape.value["id"];
    if (field.is_number_unsigned()) {
      if (field.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        id = static_cast<std::int64_t>(field.get<std::uint64_t>());
      }
    } else if (field.is_number_integer()) {
      id = field.get<std::int64_t>();
    }
  }
  if (!decoded) {
    const auto& refusal = decoded.error();
    if (refusal.id) {
      // Answered under its id: too deep is the one refusal with an id.
      check(refusal.reason == TOO_DEEP_REFUSAL, "an envelope refused with an id, not too deep");
      check(!shape.valid || shape.nesting > DEEPEST_REQUEST + 1,
            "an envelope within the limit refused as too deep");
    } else {
      check(refusal.reason == UNREADABLE_ENVELOPE, "an unreadable envelope's reason");
      check(!id, "an envelope with a readable id was dropped");
    }
    return;
  }
  check(!shape.valid || (shape.nesting <= DEEPEST_REQUEST + 1 && id == decoded.value().id),
        "the envelope's id, or its depth");
  check_request(run, decoded.value().request, own_page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Run run((flags & 4) != 0);
  const bool own_page = (flags & 2) == 0;
  if ((flags & 1) != 0) {
    check_envelope(run, text, own_page);
  } else {
    check_request(run, text, own_page);
  }
  return 0;
}
