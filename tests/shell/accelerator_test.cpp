#include "k7r/shell/accelerator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace k7r::shell {
namespace {

// Every combination the main window takes away from its page, in the application's order,
// followed by the two quit combinations of an update.
constexpr std::string_view BLOCKED[] = {
    "CmdOrCtrl+Shift+B",
    "Alt+Shift+B",
    "CmdOrCtrl+D",
    "CmdOrCtrl+Shift+D",
    "CmdOrCtrl+Shift+E",
    "Alt+D",
    "CmdOrCtrl+E",
    "Alt+E",
    "CmdOrCtrl+F",
    "Alt+F",
    "CmdOrCtrl+G",
    "CmdOrCtrl+Shift+G",
    "CmdOrCtrl+H",
    "CmdOrCtrl+Shift+I",
    "Alt+Shift+I",
    "CmdOrCtrl+J",
    "CmdOrCtrl+K",
    "CmdOrCtrl+Shift+K",
    "CmdOrCtrl+L",
    "CmdOrCtrl+Shift+L",
    "CmdOrCtrl+M",
    "CmdOrCtrl+Shift+M",
    "CmdOrCtrl+N",
    "CmdOrCtrl+Shift+N",
    "CmdOrCtrl+O",
    "CmdOrCtrl+Shift+O",
    "CmdOrCtrl+P",
    "CmdOrCtrl+Shift+P",
    "CmdOrCtrl+R",
    "CmdOrCtrl+Shift+R",
    "CmdOrCtrl+S",
    "CmdOrCtrl+T",
    "CmdOrCtrl+Shift+T",
    "Alt+Shift+T",
    "CmdOrCtrl+U",
    "CmdOrCtrl+Shift+U",
    "CmdOrCtrl+Shift+V",
    "CmdOrCtrl+W",
    "CmdOrCtrl+Shift+W",
    "CmdOrCtrl+Shift+Y",
    "CmdOrCtrl+0",
    "CmdOrCtrl+1",
    "CmdOrCtrl+2",
    "CmdOrCtrl+3",
    "CmdOrCtrl+4",
    "CmdOrCtrl+5",
    "CmdOrCtrl+6",
    "CmdOrCtrl+7",
    "CmdOrCtrl+8",
    "CmdOrCtrl+9",
    "CmdOrCtrl+Enter",
    "CmdOrCtrl+Tab",
    "CmdOrCtrl+Shift+Tab",
    "CmdOrCtrl+Backslash",
    "CmdOrCtrl+[",
    "CmdOrCtrl+]",
    "CmdOrCtrl+Shift+Delete",
    "Alt+ArrowLeft",
    "Alt+ArrowRight",
    "Alt+Home",
    "Shift+Space",
    "PageDown",
    "CmdOrCtrl+PageDown",
    "PageUp",
    "CmdOrCtrl+PageUp",
    "Shift+Tab",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "Shift+F1",
    "Shift+F2",
    "Shift+F3",
    "Shift+F4",
    "Shift+F5",
    "Shift+F6",
    "Shift+F7",
    "Shift+F8",
    "Shift+F9",
    "Shift+F10",
    "Shift+F11",
    "Ctrl+F5",
    // quit combinations
    "CmdOrCtrl+Q",
    "Alt+F4",
};

TEST(ParseAccelerator, EveryBlockedCombinationParsesToItsOwnAccelerator) {
  static_assert(std::size(BLOCKED) == 91);
  // A text that parsed to the same accelerator as another would let one registration replace
  // or release the other.
  std::map<Accelerator, std::string_view> seen;
  for (auto text : BLOCKED) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    auto [it, inserted] = seen.emplace(parsed.value(), text);
    EXPECT_TRUE(inserted) << text << " parses like " << it->second;
  }
}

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
