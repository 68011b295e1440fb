// Accelerator texts: modifier names and one key name joined by "+", names compared without
// regard to letter case, "+" itself written as the last part after a "+".
//
// Properties, for any text:
// - an accepted text has no empty part and names each modifier at most once;
// - what it parsed to, printed in the canonical form below, parses back to the same value;
// - the same text in other letter case parses to the same value, or is refused alike;
// - a refused text is quoted whole in the error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "k7r/shell/accelerator.hpp"

namespace {

using k7r::fuzz::check;
using k7r::fuzz::fail;
using k7r::shell::Accelerator;
using k7r::shell::Key;

// One name per key, as the program's own combinations write them.
constexpr std::string_view KEY_NAMES[] = {
    "A",         "B",         "C",          "D",         "E",     "F",      "G",        "H",
    "I",         "J",         "K",          "L",         "M",     "N",      "O",        "P",
    "Q",         "R",         "S",          "T",         "U",     "V",      "W",        "X",
    "Y",         "Z",         "0",          "1",         "2",     "3",      "4",        "5",
    "6",         "7",         "8",          "9",         "F1",    "F2",     "F3",       "F4",
    "F5",        "F6",        "F7",         "F8",        "F9",    "F10",    "F11",      "F12",
    "F13",       "F14",       "F15",        "F16",       "F17",   "F18",    "F19",      "F20",
    "F21",       "F22",       "F23",        "F24",       "Enter", "Tab",    "Space",    "Backspace",
    "Delete",    "Insert",    "Escape",     "Home",      "End",   "PageUp", "PageDown", "ArrowUp",
    "ArrowDown", "ArrowLeft", "ArrowRight", "Minus",     "Equal", "Plus",   "[",        "]",
    "Backslash", "Semicolon", "Quote",      "Backquote", "Comma", "Period", "Slash",
};
constexpr std::size_t KEY_COUNT = sizeof KEY_NAMES / sizeof KEY_NAMES[0];
static_assert(static_cast<std::size_t>(Key::Slash) + 1 == KEY_COUNT);

std::string canonical(const Accelerator& a) {
  std::string text;
  if (a.modifiers & k7r::shell::CTRL) text += "CmdOrCtrl+";
  if (a.modifiers & k7r::shell::ALT) text += "Alt+";
  if (a.modifiers & k7r::shell::SHIFT) text += "Shift+";
  if (a.modifiers & k7r::shell::SUPER) text += "Super+";
  const auto index = static_cast<std::size_t>(a.key);
  if (index >= KEY_COUNT) fail("key value out of range: " + std::to_string(index));
  text += KEY_NAMES[index];
  return text;
}

// Splits as the notation reads: the last part is the key, and a text ending in "++" (or "+"
// alone) has "+" as its key. Returns false when some part is empty; `modifier_parts` counts
// the parts before the key.
bool split_parts(std::string_view text, int& modifier_parts) {
  modifier_parts = 0;
  if (text == "+") return true;
  std::string_view modifiers;
  if (text.ends_with("++")) {
    modifiers = text.substr(0, text.size() - 2);
  } else {
    const auto last = text.rfind('+');
    if (last == std::string_view::npos) return !text.empty();
    if (last + 1 == text.size()) return false;
    modifiers = text.substr(0, last);
  }
  for (;;) {
    const auto plus = modifiers.find('+');
    if (plus == 0 || modifiers.empty()) return false;
    ++modifier_parts;
    if (plus == std::string_view::npos) return true;
    modifiers.remove_prefix(plus + 1);
  }
}

int bits(std::uint8_t v) {
  int n = 0;
  for (; v != 0; v = static_cast<std::uint8_t>(v & (v - 1))) ++n;
  return n;
}

std::string other_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = k7r::shell::parse_accelerator(text);
  const auto flipped = k7r::shell::parse_accelerator(other_case(text));
  const auto quoted = [&] { return "\"" + std::string(text) + "\""; };

  if (!parsed) {
    check(parsed.error().message.find(quoted()) != std::string::npos, [&] {
      return "the refusal of " + quoted() + " does not quote it: " + parsed.error().message;
    });
    check(!flipped, [&] { return quoted() + " is refused, but in other letter case accepted"; });
    return 0;
  }

  const Accelerator& value = parsed.value();
  int modifier_parts = 0;
  check(split_parts(text, modifier_parts),
        [&] { return quoted() + " has an empty part but was accepted"; });
  check(modifier_parts == bits(value.modifiers),
        [&] { return quoted() + " was accepted with a repeated or unknown modifier"; });

  const std::string again = canonical(value);
  const auto reparsed = k7r::shell::parse_accelerator(again);
  check(reparsed.has_value() && reparsed.value() == value, [&] {
    return quoted() + " prints as \"" + again + "\", which " +
           (reparsed ? "parses otherwise" : "is refused");
  });
  check(flipped.has_value() && flipped.value() == value,
        [&] { return quoted() + " parses otherwise in other letter case"; });
  return 0;
}
