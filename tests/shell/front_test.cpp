// The rules every backend shares, applied by the interface before a backend's own operation:
// checked on the in-memory backend, whose records show what reached the backend.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "k7r/shell/testing/test_backend.hpp"

namespace k7r::shell {
namespace {

using testing::TestApplication;
using testing::TestWindow;

// Closing takes two steps: queue_close only queues the request, and process_queued_closes then
// makes the label lookup return null. The reference is used after that, so the test needs the
// window object to outlive its lookup entry.
TEST(WindowFront, AClosedWindowRefusesEveryOperationBeforeTheBackendSeesIt) {
  TestApplication app;
  TestWindow& window = app.add_window("main", {400, 300});
  ASSERT_TRUE(window.queue_close());
  app.process_queued_closes();
  EXPECT_EQ(app.window("main"), nullptr);

  // The list is built in full before the loop body runs, so all three calls are made even if the
  // first result fails the check.
  for (const Status& result :
       {window.show(), window.queue_close(), window.set_inner_size({10, 10})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the window has been closed");
  }
  EXPECT_EQ(window.show_calls(), 0);
  EXPECT_TRUE(window.size_requests().empty());
}

TEST(WindowFront, SizesOutsideTheLimitsAreRefused) {
  TestApplication app;
  TestWindow& window = app.add_window("main");
  // Both bounds are inclusive: 1 and LARGEST_WINDOW_SIDE pass, while 0, -1 and 32768 fail. Each
  // side is put out of range on its own, with 300 for the other, so a check of only one side would
  // be caught.
  const struct {
    LogicalSize size;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{1, 1}, nullptr},
      {{LARGEST_WINDOW_SIDE, LARGEST_WINDOW_SIDE}, nullptr},
      {{0, 300}, "the size 0x300 is outside 1..32767"},
      {{300, -1}, "the size 300x-1 is outside 1..32767"},
      {{32768, 300}, "the size 32768x300 is outside 1..32767"},
      {{300, 32768}, "the size 300x32768 is outside 1..32767"},
  };
  for (const auto& [size, error] : cases) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const auto result = window.set_inner_size(size);
    if (error == nullptr) {
      EXPECT_TRUE(result);
    } else {
      // Reading error() needs a result that holds one, so a wrongly accepted size ends the test
      // here.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, error);
    }
  }
  EXPECT_EQ(window.size_requests().size(), 2u);  // only the accepted ones reached the backend
}

TEST(ApplicationFront, AnEndedLoopRefusesShortcutsAndEventsFromAnyThread) {
  TestApplication app;
  ASSERT_TRUE(app.register_shortcut("CmdOrCtrl+Q", [] {}));
  // Drops the record of the registration above, so the empty lists below speak only for calls made
  // after end_loop.
  app.clear_records();
  app.end_loop();

  auto check = [&] {
    for (const Status& result : {app.register_shortcut("Alt+F4", [] {}),
                                 app.unregister_shortcut("CmdOrCtrl+Q"), app.emit("tick", 1)}) {
      // A failed ASSERT leaves only this lambda, so the second run and the checks after it still
      // happen.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "the event loop has ended");
    }
  };
  check();
  // Joined before the records are read, so the other thread's calls are complete by then.
  std::thread(check).join();
  EXPECT_TRUE(app.shortcut_calls().empty());
  EXPECT_TRUE(app.emitted_events().empty());
  // The refused calls changed nothing: Alt+F4 was not added and CmdOrCtrl+Q was not removed.
  EXPECT_EQ(app.registered_shortcuts(), std::vector<std::string>{"CmdOrCtrl+Q"});
}

TEST(ApplicationFront, AnAcceleratorThatDoesNotParseNeverReachesTheBackend) {
  TestApplication app;
  for (const Status& result :
       {app.register_shortcut("Ctrl+Nope", [] {}), app.unregister_shortcut("Ctrl+Nope")}) {
    ASSERT_FALSE(result);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(result.error().message.rfind("invalid accelerator \"Ctrl+Nope\"", 0), 0u)
        << result.error().message;
  }
  EXPECT_TRUE(app.shortcut_calls().empty());
}

}  // namespace
}  // namespace k7r::shell
