/*
 * Turns a text of names joined by "+" into a set of modifier bits and one key, or into an error
 * that says what is wrong with it. The parser first cuts the key off the end, then reads the
 * modifiers from left to right, and looks the key up last. Two lookup functions give an empty
 * result for an unknown name, and the parser asks the other one as well to choose a more exact
 * message. Nothing is kept between calls.
 */
#include "k7r/shell/accelerator.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace k7r::shell {
namespace {

// Folds only ASCII letters, whatever the locale; other bytes must match exactly. The length test
// comes first and keeps b[i] in range.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Several spellings share one bit, which is how the parser finds a repeat such as
// "Ctrl+Control+A".
std::optional<Modifier> modifier_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Modifier> NAMES[] = {
      {"CmdOrCtrl", CTRL}, {"CommandOrControl", CTRL},
      {"Ctrl", CTRL},      {"Control", CTRL},
      {"Alt", ALT},        {"Option", ALT},
      {"Shift", SHIFT},    {"Super", SUPER},
      {"Cmd", SUPER},      {"Command", SUPER},
      {"Meta", SUPER},
  };
  for (const auto& [text, modifier] : NAMES) {
    if (same_name(name, text)) return modifier;
  }
  return std::nullopt;
}

// Letters and digits are computed from their offset, so Key must keep A to Z, Digit0 to Digit9 and
// F1 to F24 in unbroken runs: "c" is Key::A + 2.
std::optional<Key> key_named(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') {
      return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
    }
  }
  // The length test leaves a lone "F" to the letter branch above. No name in the table below has
  // two or three characters and starts with F, so a failure here can be final.
  if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // A leading zero is refused, so "F05" is not another spelling of F5. "F12" gives 12 and thus
    // F1 + 11; "F25" is out of range.
    if (name[1] == '0' || number < 1 || number > 24) return std::nullopt;
    return static_cast<Key>(static_cast<int>(Key::F1) + number - 1);
  }
  static constexpr std::pair<std::string_view, Key> NAMES[] = {
      {"Enter", Key::Enter},
      {"Return", Key::Enter},
      {"Tab", Key::Tab},
      {"Space", Key::Space},
      {"Backspace", Key::Backspace},
      {"Delete", Key::Delete},
      {"Del", Key::Delete},
      {"Insert", Key::Insert},
      {"Escape", Key::Escape},
      {"Esc", Key::Escape},
      {"Home", Key::Home},
      {"End", Key::End},
      {"PageUp", Key::PageUp},
      {"PageDown", Key::PageDown},
      {"ArrowUp", Key::ArrowUp},
      {"Up", Key::ArrowUp},
      {"ArrowDown", Key::ArrowDown},
      {"Down", Key::ArrowDown},
      {"ArrowLeft", Key::ArrowLeft},
      {"Left", Key::ArrowLeft},
      {"ArrowRight", Key::ArrowRight},
      {"Right", Key::ArrowRight},
      {"Minus", Key::Minus},
      {"-", Key::Minus},
      {"Equal", Key::Equal},
      {"=", Key::Equal},
      {"Plus", Key::Plus},
      {"+", Key::Plus},
      {"[", Key::BracketLeft},
      {"]", Key::BracketRight},
      {"Backslash", Key::Backslash},
      {"\\", Key::Backslash},
      {"Semicolon", Key::Semicolon},
      {";", Key::Semicolon},
      {"Quote", Key::Quote},
      {"'", Key::Quote},
      {"Backquote", Key::Backquote},
      {"`", Key::Backquote},
      {"Comma", Key::Comma},
      {",", Key::Comma},
      {"Period", Key::Period},
      {".", Key::Period},
      {"Slash", Key::Slash},
      {"/", Key::Slash},
  };
  for (const auto& [text, key] : NAMES) {
    if (same_name(name, text)) return key;
  }
  return std::nullopt;
}

// `name` in double quotes, then `rest`. Appended rather than joined with `+`, which GCC 12 at -O3
// wrongly warns may copy overlapping bytes (-Wrestrict).
std::string quoted(std::string_view name, std::string_view rest) {
  std::string out = "\"";
  out.append(name);
  out.append("\"");
  out.append(rest);
  return out;
}

// Gives the error in the form that parse_accelerator can return directly, with the whole text
// quoted before the reason.
Unexpected<ShellError> invalid(std::string_view text, std::string_view why) {
  std::string message = "invalid accelerator \"";
  message.append(text);
  message.append("\": ");
  message.append(why);
  return unexpected(ShellError{std::move(message)});
}

}  // namespace

// For "Ctrl+Shift+A" the key part is "A" and the modifier part "Ctrl+Shift". Modifiers may come in
// any order, but the key must be last.
Expected<Accelerator, ShellError> parse_accelerator(std::string_view text) {
  if (text.empty()) return invalid(text, "it is empty");

  // The key is the last part; "+" itself is written as the last part after a "+" ("Ctrl++").
  std::string_view modifiers;
  std::string_view key_text = text;
  // For "Ctrl++" the key is the last "+", and two characters are cut to leave "Ctrl". A lone "+"
  // matches neither branch and stays whole as the key.
  if (text.size() >= 2 && text.ends_with("++")) {
    key_text = text.substr(text.size() - 1);
    modifiers = text.substr(0, text.size() - 2);
  } else if (const auto last_plus = text.rfind('+');
             text != "+" && last_plus != std::string_view::npos) {
    key_text = text.substr(last_plus + 1);
    modifiers = text.substr(0, last_plus);
  }
  // A separator with nothing in front of it: "+A", "++".
  if (key_text.size() < text.size() && modifiers.empty()) {
    // A plain "A" does not come here, because its key part is as long as the text.
    return invalid(text, "it has an empty part");
  }

  Accelerator accelerator;
  while (!modifiers.empty()) {
    const auto plus = modifiers.find('+');
    const auto name = modifiers.substr(0, plus);
    // Without a further "+", name has already taken the whole rest, and the empty view ends the
    // loop.
    modifiers = plus == std::string_view::npos ? std::string_view{} : modifiers.substr(plus + 1);
    // The second test catches a trailing separator: "Ctrl++A" leaves "Ctrl+" as modifiers, and the
    // loop would otherwise end after "Ctrl" and accept it.
    if (name.empty() || (plus != std::string_view::npos && modifiers.empty())) {
      return invalid(text, "it has an empty part");
    }
    const auto modifier = modifier_named(name);
    if (!modifier) {
      // In "A+B" the "A" stands in a modifier's place but is a key, which deserves a clearer
      // message than an unknown name.
      if (key_named(name)) return invalid(text, "it names more than one key");
      return invalid(text, quoted(name, " is not a modifier"));
    }
    if ((accelerator.modifiers & *modifier) != 0) {
      return invalid(text, quoted(name, " repeats a modifier"));
    }
    accelerator.modifiers = static_cast<std::uint8_t>(accelerator.modifiers | *modifier);
  }

  // Reached by a text such as "Ctrl+", where nothing follows the last separator.
  if (key_text.empty()) return invalid(text, "it has an empty part");
  const auto key = key_named(key_text);
  if (!key) {
    // "Ctrl+Shift" ends here: its last part is a modifier, so the key is missing rather than
    // misspelt.
    if (modifier_named(key_text)) return invalid(text, "it has no key");
    return invalid(text, quoted(key_text, " is not a key"));
  }
  accelerator.key = *key;
  return accelerator;
}

}  // namespace k7r::shell
