// The page protocol without a display: a page's message and its page's address in, the
// answer out (ok and value, or the exact refusal), on the in-memory backend.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "k7r/shell/testing/test_backend.hpp"
#include "k7r/shell/testing/test_page_host.hpp"
#include "page_messages.hpp"
#include "page_requests.hpp"

namespace k7r::shell {
namespace {

using nlohmann::json;
using testing::AnswerProbe;
using testing::TestApplication;
using testing::TestPageHost;

constexpr const char* OWN_PAGE = "app://localhost/index.html";
// The refusals are compared as whole texts, so a change of wording in the page protocol has to be
// made here too.
const std::string NOT_OWN = "not allowed: the page is not one of the application's own pages";
const std::string UNREADABLE = "the shell cannot read this request";
// Held as a std::string so that one constant serves both the json values and the std::string
// reasons of the tables below.
const std::string TOO_DEEP(TOO_DEEP_REFUSAL);

// `depth` arrays around 0.
std::string nested(int depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); }

// A command request whose arguments hold `arrays` arrays: the request and the arguments
// object are two levels more.
std::string deep_invoke(int arrays) {
  // With arrays = 1 this gives {"kind":"invoke","name":"echo","args":{"deep":[0]}}, three levels;
  // with 254 it gives exactly 256.
  return R"({"kind":"invoke","name":"echo","args":{"deep":)" + nested(arrays) + "}}";
}

// Fixture with one window, "main", and a host that runs posted work only when told to, so a test
// decides when the UI thread's turn comes.
class PageRequestsTest : public ::testing::Test {
 protected:
  // Only the title and the inner size get an answer from the host; isFocused is left without one
  // on purpose, for the case of a query the backend cannot answer.
  PageRequestsTest() {
    app.add_window("main", {400, 300}, true);
    host.answer_query(WindowQuery::Title, "Main window");
    host.answer_query(WindowQuery::InnerSize, {{"width", 400}, {"height", 300}});
    EXPECT_TRUE(pages.allow_links(R"(^((mailto:\w+)|(https?://\w+)).+)"));
  }

  // Every answer the message got.
  std::vector<AnswerProbe::Answer> send(const std::string& message,
                                        const std::string& address = OWN_PAGE) {
    // Shared because the answer can arrive after handle has returned, and the probe is still read
    // here afterwards.
    auto probe = std::make_shared<AnswerProbe>(host);
    pages.handle(message, address, *app.window("main"), probe);
    // The order matters: the first run does what handle posted, the wait lets workers finish, and
    // the second run delivers the answers those workers posted. Without the second run the
    // "worker" command would seem unanswered.
    host.run_posted();
    app.wait_for_tasks();
    host.run_posted();
    return probe->answers();
  }

  // The commands of the tests, chosen by name, each showing one way a command can end: a value, a
  // refusal, an exception, a reply from another thread, or no reply at all.
  static void command(CommandRequest request) {
    if (request.name == "echo") return request.reply.resolve(request.args);
    if (request.name == "window") return request.reply.resolve(request.window.label());
    if (request.name == "fail") return request.reply.reject({{"code", 7}});
    if (request.name == "throw") throw std::runtime_error("thrown");
    if (request.name == "worker") {
      // The task takes shared ownership of the reply, which therefore outlives this call. Left in
      // the request, it would go away with it, and the page would be told that the command ended
      // without a reply.
      auto reply = std::make_shared<Reply>(std::move(request.reply));
      return request.app.spawn([reply] { reply->resolve("from a worker"); });
    }
    // Any other command is dropped unanswered.
  }

  TestApplication app;
  TestPageHost host;
  const PackageInfo package{"Shell Test", "test", "2.3.4", "nobody", "org.example.test"};
  std::optional<int> exit_code;  // the code of an exit that went ahead
  // Refused unless a test says otherwise, so the exit cases of the large table get an answer.
  bool exit_allowed = false;
  // Declared last because members are built in declaration order and its initializer uses app,
  // package and host. The exit callback reads exit_allowed through this at the time of the call,
  // so a test can still change it after construction.
  PageRequests pages{
      app, package, host, {.command = &PageRequestsTest::command, .exit = [this](int code) {
                             // The code is recorded only for an exit that goes ahead. The result
                             // decides what the page sees: false becomes the refusal, true leaves
                             // the message unanswered.
                             if (exit_allowed) exit_code = code;
                             return exit_allowed;
                           }}};
};

// All cases run in order on one fixture, so opened addresses and emitted events add up over the
// table and are checked once after the loop.
TEST_F(PageRequestsTest, EachMessageGetsItsOneAnswer) {
  const struct {
    std::string message;
    bool ok;
    json value;
  } cases[] = {
      // Unreadable requests.
      {"not json", false, UNREADABLE},
      {"", false, UNREADABLE},
      {"null", false, UNREADABLE},
      {R"("invoke")", false, UNREADABLE},
      {R"([{"kind":"invoke"}])", false, UNREADABLE},
      {R"({"name":"echo"})", false, UNREADABLE},
      {R"({"kind":7})", false, UNREADABLE},
      // The JSON reader stops at a zero byte; what follows it must not be ignored.
      {std::string(R"({"kind":"emit","event":"x"})") + '\0' + "[", false, UNREADABLE},
      // The depth limit: 256 levels are read, one more is refused, however deep it goes.
      {deep_invoke(DEEPEST_REQUEST - 2), true, {{"deep", json::parse(nested(254))}}},
      {deep_invoke(DEEPEST_REQUEST - 1), false, TOO_DEEP},
      {deep_invoke(100000), false, TOO_DEEP},
      {nested(100000), false, TOO_DEEP},
      // Commands.
      {R"({"kind":"invoke","name":"echo","args":{"a":[1,"x"]}})", true, {{"a", {1, "x"}}}},
      {R"({"kind":"invoke","name":"echo"})", true, json::object()},
      {R"({"kind":"invoke","name":"echo","args":null})", true, json::object()},
      {R"({"kind":"invoke","name":"window"})", true, "main"},
      {R"({"kind":"invoke","name":"fail"})", false, {{"code", 7}}},
      {R"({"kind":"invoke","name":"dropped"})", false, "the command ended without a reply"},
      {R"({"kind":"invoke","name":"throw"})", false, "the command ended without a reply"},
      {R"({"kind":"invoke","name":"worker"})", true, "from a worker"},
      {R"({"kind":"invoke","args":{}})", false, "a command needs a name"},
      {R"({"kind":"invoke","name":"echo","args":[1]})", false,
       "the arguments of a command are an object"},
      // Exit (refused here; see ExitThatGoesAheadIsNotAnswered).
      {R"({"kind":"exit","code":0})", false, "not allowed: the application may not exit now"},
      {R"({"kind":"exit","code":1.5})", false, "an exit code is a whole number"},
      {R"({"kind":"exit","code":"1"})", false, "an exit code is a whole number"},
      {R"({"kind":"exit"})", false, "an exit code is a whole number"},
      // Addresses.
      {R"({"kind":"open","address":"https://example.com/x"})", true, nullptr},
      {R"({"kind":"open","address":"mailto:someone@example.com"})", true, nullptr},
      {R"({"kind":"open","address":"ftp://example.com/x"})", false,
       "not allowed: the address ftp://example.com/x may not be opened"},
      {R"({"kind":"open","address":"https://example.com/)" + std::string(5000, 'a') + "\"}", false,
       "not allowed: the address https://example.com/" + std::string(5000, 'a') +
           " may not be opened"},
      {R"({"kind":"open","address":7})", false, "an address is a text"},
      // Events.
      {R"({"kind":"emit","event":"ping","payload":{"n":1}})", true, nullptr},
      {R"({"kind":"emit","event":""})", false, "an event needs a name"},
      {R"({"kind":"emit"})", false, "an event needs a name"},
      // Application and window queries, and what the pages may not use.
      {R"({"kind":"app","query":"name"})", true, "Shell Test"},
      {R"({"kind":"app","query":"version"})", true, "2.3.4"},
      {R"({"kind":"app","query":"shellVersion"})", true, K7R_SHELL_VERSION},
      {R"({"kind":"app","query":"show"})", false, "not allowed: the pages may not use app.show"},
      {R"({"kind":"window","query":"title"})", true, "Main window"},
      {R"({"kind":"window","query":"innerSize"})", true, {{"width", 400}, {"height", 300}}},
      // A query the backend cannot answer is refused like one that does not exist.
      {R"({"kind":"window","query":"isFocused"})", false,
       "not allowed: the pages may not use window.isFocused"},
      {R"({"kind":"window","query":"setTitle"})", false,
       "not allowed: the pages may not use window.setTitle"},
      {R"({"kind":"window","query":7})", false, "not allowed: the pages may not use window"},
      {R"({"kind":"relaunch"})", false, "not allowed: the pages may not use relaunch"},
  };
  for (const auto& [message, ok, value] : cases) {
    // Shortened because the deepest messages are over 200000 characters long.
    SCOPED_TRACE(message.substr(0, 120));
    const auto answers = send(message);
    // Exactly one, so a second answer fails as well as a missing one; ASSERT also keeps answers[0]
    // from being read when there is none.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, ok);
    EXPECT_EQ(answers[0].value, value);
    EXPECT_TRUE(answers[0].on_ui_thread);
  }
  // Just the two accepted addresses, in table order. The one with 5000 letters fits the link
  // pattern too, yet is refused and must not reach the host.
  EXPECT_EQ(host.opened(),
            (std::vector<std::string>{"https://example.com/x", "mailto:someone@example.com"}));
  // Only "ping" gets through: the events without a name and the message with a zero byte after it
  // must not be emitted.
  ASSERT_EQ(app.emitted_events().size(), 1u);
  EXPECT_EQ(app.emitted_events()[0].payload, json({{"n", 1}}));
}

// The origin is the page's address: only the application's own scheme gets answers.
TEST_F(PageRequestsTest, OnlyTheApplicationsOwnPagesAreAnswered) {
  const std::string message = R"({"kind":"app","query":"name"})";
  // Scheme and host are compared without regard to case, and the host may be followed by a path, a
  // query, a fragment or nothing.
  for (const char* address : {"app://localhost/index.html", "APP://LocalHost/", "app://localhost",
                              "app://localhost?x", "app://localhost#y"}) {
    SCOPED_TRACE(address);
    const auto answers = send(message, address);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, "Shell Test");
  }
  // Mostly near misses: a scheme one letter longer or shorter, a leading space, the own scheme
  // inside another address's path, and the right host with a suffix, a port or a user.
  for (const char* address :
       {"https://app/", "app", "appx://localhost/", "ap://x", "about:blank", "https://x/app://",
        " app://localhost", "", "app:x", "app://elsewhere/", "app://localhost.example/",
        "app://localhost:80/", "app://user@localhost/"}) {
    SCOPED_TRACE(address);
    // Even "not json" must get the refusal for the origin and not the one for unreadable text, so
    // the address has to be judged before the message is.
    for (const std::string& request :
         {message, std::string(R"({"kind":"invoke","name":"echo"})"), std::string("not json")}) {
      const auto answers = send(request, address);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_FALSE(answers[0].ok);
      EXPECT_EQ(answers[0].value, NOT_OWN);
    }
  }
}

// The page is answered on the UI thread even when the command answers from a worker.
TEST_F(PageRequestsTest, AnAnswerFromAWorkerWaitsForTheUiThread) {
  // The steps of send are written out because the check lies between them: once the worker is
  // done, its answer must still be waiting among the host's posted work.
  auto probe = std::make_shared<AnswerProbe>(host);
  pages.handle(R"({"kind":"invoke","name":"worker"})", OWN_PAGE, *app.window("main"), probe);
  app.wait_for_tasks();
  EXPECT_TRUE(probe->answers().empty());
  // One piece of posted work, the one that carries the answer.
  EXPECT_EQ(host.run_posted(), 1u);
  ASSERT_EQ(probe->answers().size(), 1u);
  EXPECT_TRUE(probe->answers()[0].on_ui_thread);
}

TEST_F(PageRequestsTest, AnExitThatGoesAheadIsNotAnsweredAndItsCodeIsClamped) {
  exit_allowed = true;
  // The codes are JSON text so that numbers beyond int reach the parser as written. Cut to 32
  // bits, 1000000000000 would become -727379968, and 18446744073709551615 read as signed would be
  // -1; both must end at INT_MAX.
  const struct {
    const char* code;
    int status;
  } cases[] = {
      {"3", 3},
      {"-1", -1},
      {"1000000000000", INT_MAX},
      {"-1000000000000", INT_MIN},
      {"18446744073709551615", INT_MAX},  // above the largest signed 64-bit value
  };
  for (const auto& [code, status] : cases) {
    SCOPED_TRACE(code);
    // Cleared so that a case whose exit is never called compares as empty instead of showing the
    // previous code.
    exit_code.reset();
    EXPECT_TRUE(send(std::string(R"({"kind":"exit","code":)") + code + "}").empty());
    EXPECT_EQ(exit_code, status);
  }
}

TEST_F(PageRequestsTest, FailuresOfTheHostAndTheBackendAreTheAnswer) {
  host.fail_open("no handler");
  app.fail_emit("the event cannot be sent");
  const auto opened = send(R"({"kind":"open","address":"https://example.com/x"})");
  ASSERT_EQ(opened.size(), 1u);
  // A host's failure to open gets a prefix, while the backend's failure to emit, below, is passed
  // on word for word.
  EXPECT_EQ(opened[0].value, "the address cannot be opened: no handler");
  const auto emitted = send(R"({"kind":"emit","event":"ping"})");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].value, "the event cannot be sent");
}

// Builds its own objects because the fixture's constructor already allows links, and this test
// needs requests that have no valid pattern.
TEST(LinkPattern, OneThatDoesNotCompileIsAnErrorAndNoneAllowsNothing) {
  TestApplication app;
  TestPageHost host;
  PackageInfo package;
  PageRequests pages(app, package, host, {});
  auto& window = app.add_window("main");
  auto refused = pages.allow_links("(");
  ASSERT_FALSE(refused);
  // rfind from position 0 tests for a prefix; what follows it is left open here.
  EXPECT_EQ(refused.error().rfind("the link pattern does not compile: ", 0), 0u);
  auto probe = std::make_shared<AnswerProbe>(host);
  // After the failed pattern no address is allowed, not even a plain https one. The refusal is
  // there as soon as handle returns, with no posted work to run.
  pages.handle(R"({"kind":"open","address":"https://example.com/"})", OWN_PAGE, window, probe);
  ASSERT_EQ(probe->answers().size(), 1u);
  EXPECT_EQ(probe->answers()[0].value,
            "not allowed: the address https://example.com/ may not be opened");
  EXPECT_TRUE(host.opened().empty());
}

// The WebView2 transport's envelope {id, request}: what goes on to the requests, and what is
// answered (or dropped) at once.
TEST(PageEnvelope, DecodesTheIdAndTheRequest) {
  // A request object around `arrays` arrays: one level more.
  auto request_around = [](int arrays) { return R"({"a":)" + nested(arrays) + R"(,"kind":"x"})"; };
  // Three outcomes: with a request, the envelope is decoded; with only an id, it is refused under
  // that id; with neither, it is dropped. The id 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it shows that ids stay integers.
  const struct {
    std::string text;
    std::optional<std::int64_t> id;
    std::optional<std::string> request;  // nullopt: refused with `reason`
    std::string reason;
  } cases[] = {
      {R"({"id":1,"request":{"kind":"app","query":"name"}})", 1, R"({"kind":"app","query":"name"})",
       ""},
      {R"({"request":{"kind":"x"},"id":9007199254740993})", 9007199254740993, R"({"kind":"x"})",
       ""},
      {R"({"id":-4,"request":[1]})", -4, "[1]", ""},
      {R"({"id":2})", 2, "null", ""},
      // 256 levels of request inside the envelope are read, 257 are refused under the id.
      {R"({"id":3,"request":)" + request_around(DEEPEST_REQUEST - 1) + "}", 3,
       request_around(DEEPEST_REQUEST - 1), ""},
      {R"({"id":4,"request":)" + request_around(DEEPEST_REQUEST) + "}", 4, std::nullopt, TOO_DEEP},
      {R"({"id":5,"request":)" + nested(100000) + "}", 5, std::nullopt, TOO_DEEP},
      // No id to answer under: dropped.
      {R"({"request":{"kind":"x"}})", std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
      {R"({"id":"1","request":{}})", std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
      {R"({"id":1.5,"request":{}})", std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
      {R"({"id":18446744073709551615})", std::nullopt, std::nullopt,
       std::string(UNREADABLE_ENVELOPE)},
      {R"([1,2])", std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
      {std::string(R"({"id":1,"request":{}})") + '\0' + "x", std::nullopt, std::nullopt,
       std::string(UNREADABLE_ENVELOPE)},
      {R"({"id":1,"request":{})", std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
      {nested(100000), std::nullopt, std::nullopt, std::string(UNREADABLE_ENVELOPE)},
  };
  for (const auto& [text, id, request, reason] : cases) {
    SCOPED_TRACE(text.substr(0, 120));
    const auto decoded = decode_envelope(text);
    if (request) {
      // The reason is read only if the assertion fails, so error() is not called on an envelope
      // that was decoded.
      ASSERT_TRUE(decoded) << decoded.error().reason;
      EXPECT_EQ(decoded.value().id, id);
      EXPECT_EQ(decoded.value().request, *request);
    } else {
      ASSERT_FALSE(decoded);
      // For a dropped envelope both sides are empty: an id made up here would answer a request the
      // page never numbered.
      EXPECT_EQ(decoded.error().id, id);
      EXPECT_EQ(decoded.error().reason, reason);
    }
  }
}

TEST(PageEnvelope, AnswersKeepTheirIdAndSurviveTextThatIsNotUtf8) {
  EXPECT_EQ(encode_envelope_answer(7, false, "it failed"),
            R"({"id":7,"ok":false,"value":"it failed"})");
  EXPECT_EQ(encode_answer(true, {{"n", 1}}), R"({"ok":true,"value":{"n":1}})");
  // The byte ff never occurs in UTF-8; it comes out as U+FFFD, the bytes ef bf bd. The JSON
  // library's default is to throw on such text, which would leave the page without its answer.
  EXPECT_EQ(encode_answer(false, "a\xff"), "{\"ok\":false,\"value\":\"a\xef\xbf\xbd\"}");
}

// The same script on every backend; escaped to ASCII, so no line separator or invalid byte
// can end the script's string.
TEST(EventScript, DispatchesTheEventWithItsPayload) {
  EXPECT_EQ(
      event_script("ping", {{"n", 1}}),
      R"(window.dispatchEvent(new CustomEvent("k7r-shell:event", {detail: {"event":"ping","payload":{"n":1}}}));)");
  EXPECT_EQ(
      event_script("line", "\xe2\x80\xa8\xff"),
      R"(window.dispatchEvent(new CustomEvent("k7r-shell:event", {detail: {"event":"line","payload":"\u2028\ufffd"}}));)");
}

}  // namespace
}  // namespace k7r::shell
