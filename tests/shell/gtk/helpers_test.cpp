// The GTK backend's helpers that need no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gdk_keys.hpp"
#include "glib_ui_wake.hpp"
#include "ui_queue.hpp"

namespace k7r::shell::gtk {
namespace {

// A key grab is named by its keystring; the toolkit must read every combination the
// application blocks back as the same key and modifiers.
TEST(Keystring, EveryCombinationReadsBackAsItsKeyAndModifiers) {
  const char* texts[] = {"CmdOrCtrl+Shift+Delete",
                         "Alt+ArrowLeft",
                         "CmdOrCtrl+[",
                         "CmdOrCtrl+]",
                         "Shift+Space",
                         "PageDown",
                         "CmdOrCtrl+PageUp",
                         "CmdOrCtrl+Backslash",
                         "CmdOrCtrl+Enter",
                         "CmdOrCtrl+Shift+Tab",
                         "Shift+Tab",
                         "Ctrl+F5",
                         "Shift+F11",
                         "CmdOrCtrl+0",
                         "Alt+Shift+I",
                         "Alt+Home",
                         "CmdOrCtrl+Q",
                         "Alt+F4",
                         "Super+Slash",
                         "Ctrl+Plus",
                         "Ctrl+Quote",
                         "Ctrl+Backquote"};
  for (const char* text : texts) {
    auto accelerator = parse_accelerator(text);
    ASSERT_TRUE(accelerator) << text;
    const std::string keystring = keystring_of(accelerator.value());
    guint keyval = 0;
    GdkModifierType mask{};
    gtk_accelerator_parse(keystring.c_str(), &keyval, &mask);
    EXPECT_EQ(keyval, keyval_of(accelerator.value().key)) << text << " as " << keystring;
    EXPECT_NE(keyval, 0U) << text << " as " << keystring;
    EXPECT_EQ(modifiers_of(mask), accelerator.value().modifiers) << text << " as " << keystring;
  }
}

// Tasks handed to the loop from workers run on the loop's thread, and what each worker built to
// wake the loop is seen whole there. The main loop's own lock, which orders the two, lives in
// GLib: under ThreadSanitizer this fails unless the hand-over states that order itself.
TEST(UiWake, TasksFromWorkersRunOnTheLoopThread) {
  constexpr int WORKERS = 2;
  constexpr int TASKS = 300;
  auto queue = std::make_shared<UiQueue>();
  queue->set_wake(glib_ui_wake(queue));
  int ran = 0;
  int on_loop_thread = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < WORKERS; ++w) {
    workers.emplace_back([&] {
      for (int t = 0; t < TASKS; ++t) {
        EXPECT_TRUE(queue->run_and_wait([&] {
          ++ran;
          if (queue->on_ui_thread()) ++on_loop_thread;
        }));
      }
    });
  }
  while (ran < WORKERS * TASKS) g_main_context_iteration(nullptr, TRUE);
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(on_loop_thread, WORKERS * TASKS);
}

}  // namespace
}  // namespace k7r::shell::gtk
