// hidapi 0.13's one error text for the whole process. hid_init, hid_exit, hid_enumerate,
// hid_open and hid_open_path each free it and put their own (or none) in its place, and
// hid_error(NULL) hands out a pointer to it; nothing inside the library guards it, so a host
// must keep these calls and its reading of the text from overlapping.
//
// Modelled the same way, as one heap buffer freed at every rewrite (a host that reads a pointer
// another thread's call has freed meets AddressSanitizer), and made to show the overlap: a call
// writes its text, holds it for a moment as a real enumeration or open takes time, and then
// checks that no other thread rewrote it meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace k7r::emu {

class GlobalErrorText {
 public:
  // Long enough that an unguarded call on another thread lands inside it.
  static constexpr std::chrono::milliseconds HOLD{1};

  GlobalErrorText() = default;
  GlobalErrorText(const GlobalErrorText&) = delete;
  GlobalErrorText& operator=(const GlobalErrorText&) = delete;

  // Writes `text` (empty: none), holds it, and returns false when another thread rewrote or
  // read the text meanwhile.
  bool rewrite_and_hold(std::wstring_view text);
  // Writes `text` at once, without the hold (for calls that are host faults anyway).
  void rewrite(std::wstring_view text);
  // The text, "Success" when there is none; valid until the next rewrite. Returns false in
  // `undisturbed` when another thread is in the middle of a rewrite.
  const wchar_t* read(bool& undisturbed);

 private:
  // Swaps the text in and frees the old one; returns the number of this access.
  std::uint64_t replace(std::wstring_view text);

  std::atomic<wchar_t*> text_{nullptr};
  std::atomic<std::uint64_t> accesses_{0};  // rewrites and reads so far
  std::atomic<int> holding_{0};             // calls inside their hold
};

}  // namespace k7r::emu
