/*
 * Converts text between UTF-8 and the wide API's UTF-16, and builds readable messages from system
 * error codes.
 */
#include "win32_text.hpp"

#include <cstdio>

#include "k7r/utf16_text.hpp"

namespace k7r::shell::windows {

std::wstring wide(std::string_view text) {
  const std::u16string converted = utf8_to_utf16(text);
  // Copied unit by unit: wchar_t has 16 bits on Windows, so a surrogate pair stays two elements.
  return {converted.begin(), converted.end()};
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string error_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  wchar_t* buffer = nullptr;
  // Without FORMAT_MESSAGE_IGNORE_INSERTS, a text with placeholders such as %1 would ask for
  // arguments, and none are passed. The system allocates the buffer, which LocalFree gives back.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return code;
  std::wstring message(buffer, length);
  LocalFree(buffer);
  // System texts usually end in a line break, which would come before the closing parenthesis.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return std::string(code) + " (" + narrow(message) + ")";
}

}  // namespace k7r::shell::windows
