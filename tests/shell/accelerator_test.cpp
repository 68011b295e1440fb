#include "k7r/shell/accelerator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace k7r::shell {
namespace {

// The parser's rules. That every browser and quit combination of the application parses, each
// to an accelerator of its own, is checked against the real tables beside them
// (tests/app/shortcut_tables_test.cpp), not against a copy here that could go stale.
TEST(ParseAccelerator, ModifiersAndKey) {
  struct Case {
    std::string_view text;
    std::uint8_t modifiers;
    Key key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Delete", CTRL | SHIFT, Key::Delete},
      {"Alt+ArrowLeft", ALT, Key::ArrowLeft},
      {"CmdOrCtrl+[", CTRL, Key::BracketLeft},
      {"CmdOrCtrl+]", CTRL, Key::BracketRight},
      {"Shift+Space", SHIFT, Key::Space},
      {"F11", NO_MODIFIER, Key::F11},
      {"F24", NO_MODIFIER, Key::F24},
      {"PageDown", NO_MODIFIER, Key::PageDown},
      {"CmdOrCtrl+Backslash", CTRL, Key::Backslash},
      {"CmdOrCtrl+Enter", CTRL, Key::Enter},
      {"CmdOrCtrl+Shift+Tab", CTRL | SHIFT, Key::Tab},
      {"Ctrl+F5", CTRL, Key::F5},
      {"CmdOrCtrl+Q", CTRL, Key::Q},
      {"Alt+F4", ALT, Key::F4},
      {"CmdOrCtrl+0", CTRL, Key::Digit0},
      {"CmdOrCtrl+9", CTRL, Key::Digit9},
      {"Alt+Shift+I", ALT | SHIFT, Key::I},
      {"Super+Z", SUPER, Key::Z},
      // names compare without regard to case; aliases; "+" as the key
      {"cmdorctrl+shift+b", CTRL | SHIFT, Key::B},
      {"Control+Return", CTRL, Key::Enter},
      {"Shift+Alt+Left", ALT | SHIFT, Key::ArrowLeft},
      {"Ctrl++", CTRL, Key::Plus},
      {"+", NO_MODIFIER, Key::Plus},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value(), (Accelerator{c.modifiers, c.key})) << c.text;
  }
}

TEST(ParseAccelerator, MalformedTextsAreErrorsThatQuoteTheTextAndSayWhy) {
  struct Case {
    std::string_view text;
    std::string_view why;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {"Ctrl+", "it has an empty part"},
      {"Ctrl++A", "it has an empty part"},
      // An empty part in front is as wrong as one behind.
      {"+A", "it has an empty part"},
      {"++", "it has an empty part"},
      {"+Ctrl", "it has an empty part"},
      {"+Ctrl+A", "it has an empty part"},
      {"+++", "it has an empty part"},
      {"Ctrl+Shift", "it has no key"},
      {"Ctrl+A+B", "it names more than one key"},
      {"ArrowLeft+Alt", "it names more than one key"},
      {"Ctrl+Ctrl+A", "\"Ctrl\" repeats a modifier"},
      {"CmdOrCtrl+Ctrl+A", "\"Ctrl\" repeats a modifier"},
      {"Hyper+A", "\"Hyper\" is not a modifier"},
      {"Ctrl+Foo", "\"Foo\" is not a key"},
      {"F0", "\"F0\" is not a key"},
      {"F01", "\"F01\" is not a key"},
      {"F25", "\"F25\" is not a key"},
      {"Ctrl + A", "\"Ctrl \" is not a modifier"},
      {"Ctrl+AB", "\"AB\" is not a key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    if (parsed) {
      ADD_FAILURE() << '"' << c.text << "\" parsed";
      continue;
    }
    EXPECT_EQ(parsed.error().message,
              "invalid accelerator \"" + std::string(c.text) + "\": " + std::string(c.why));
  }
}

}  // namespace
}  // namespace k7r::shell
