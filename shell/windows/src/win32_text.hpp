// Text between the wide API (UTF-16) and our UTF-8, and the system's description of an error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace k7r::shell::windows {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);
// "0x80070002 (The system cannot find the file specified.)"; the code alone when the system
// has no text for it.
std::string error_text(HRESULT result);

}  // namespace k7r::shell::windows
