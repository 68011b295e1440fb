/*
 * Swaps one heap-allocated text atomically and numbers each access, so that a writer holding its
 * text can tell from the number whether another thread came in between.
 */
#include "global_error_text.hpp"

#include <cstdlib>
#include <cwchar>
#include <thread>

namespace k7r::emu {

void GlobalErrorText::rewrite(std::wstring_view text) { replace(text); }

std::uint64_t GlobalErrorText::replace(std::wstring_view text) {
  wchar_t* fresh = nullptr;
  if (!text.empty()) {
    fresh = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (fresh != nullptr) {
      std::wmemcpy(fresh, text.data(), text.size());
      fresh[text.size()] = L'\0';
    }
  }
  std::free(text_.exchange(fresh));
  return ++accesses_;
}

bool GlobalErrorText::rewrite_and_hold(std::wstring_view text) {
  ++holding_;
  const std::uint64_t mine = replace(text);
  std::this_thread::sleep_for(HOLD);
  // If the swap was access 7, one read or rewrite during the sleep makes the count 8 and the
  // comparison fails.
  const bool undisturbed = accesses_.load() == mine;
  --holding_;
  return undisturbed;
}

const wchar_t* GlobalErrorText::read(bool& undisturbed) {
  undisturbed = holding_.load() == 0;
  ++accesses_;
  const wchar_t* text = text_.load();
  return text != nullptr ? text : L"Success";
}

}  // namespace k7r::emu
