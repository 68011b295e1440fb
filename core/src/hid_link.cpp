/*
 * Wraps the HID library's C calls in results that carry an UpdaterError. The free functions and
 * the two open functions first check that the library loaded, then take the global lock for the
 * call and for reading its error text. An opened HidDevice owns its handle until destruction; its
 * reads and writes skip both steps, because a handle exists only after a successful load. Library
 * text passes through to_utf8 before it reaches an error.
 */
#include "hid_link.hpp"

#include <mutex>
#include <string>

#include "hid_library.hpp"
#include "k7r/utf16_surrogates.hpp"
#include "k7r/utf8_text.hpp"

namespace k7r::core {

namespace {

// UTF-8 of a wide string from the library (UTF-32 on Linux, UTF-16 elsewhere). Returns false
// for text that is not valid Unicode.
bool to_utf8(const wchar_t* text, std::string& out) {
  out.clear();
  // On a 16-bit wchar_t, the pair D83D DE00 is joined to 1F600 and the extra increment skips its
  // second half. Reading p[1] stays in bounds: after a final high surrogate it is the terminator,
  // which is no low surrogate, so the text is rejected.
  for (const wchar_t* p = text; *p != 0; ++p) {
    auto cp = static_cast<char32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (is_high_surrogate(cp)) {
        const auto low = static_cast<char32_t>(p[1]);
        if (!is_low_surrogate(low)) return false;
        cp = join_surrogates(cp, low);
        ++p;
      }
    }
    // Catches a low surrogate with no high one before it and, where wchar_t is 32 bits, values
    // beyond Unicode.
    if (is_surrogate(cp) || cp > MAX_CODE_POINT) return false;
    append_utf8(out, cp);
  }
  return true;
}

// The library, once hid_library() has answered with it (every caller below runs after a call
// that checked it).
const HidLibrary& hid() { return *hid_library().value(); }

// A null device asks for the global error text, so such callers hold the global lock; with a
// handle, the text is that device's own. Absent, invalid or empty text gives the fixed fallback.
std::string library_error(hid_device* device) {
  const wchar_t* text = hid().error(device);
  std::string out;
  if (text == nullptr || !to_utf8(text, out) || out.empty()) return "unknown HID error";
  return out;
}

}  // namespace

std::optional<UpdaterError> enumeration_failure() {
  const wchar_t* why = hid().error(nullptr);
  std::string text;
  // Text that is absent, invalid, empty or "Success" also counts as finding nothing, so only a
  // readable complaint becomes an error.
  if (why != nullptr && to_utf8(why, text) && !text.empty() && text != "Success" &&
      text.find("No HID devices") == std::string::npos) {
    return UpdaterError::hid(text);
  }
  return std::nullopt;
}

bool wide_to_utf8(const wchar_t* text, std::string& out) { return to_utf8(text, out); }

std::mutex& hid_global_lock() {
  // A function-local static exists from the first call, whatever order other globals are
  // initialised in.
  static std::mutex m;
  return m;
}

UpdaterResult<void> hid_initialise() {
  auto library = hid_library();
  if (!library) return unexpected(library.error());
  std::lock_guard lock(hid_global_lock());
  if ((*library)->init() != 0) return unexpected(UpdaterError::hid(library_error(nullptr)));
  return {};
}

UpdaterResult<std::vector<std::string>> device_paths(std::uint16_t vendor_id,
                                                     std::uint16_t product_id) {
  auto library = hid_library();
  if (!library) return unexpected(library.error());
  std::lock_guard lock(hid_global_lock());
  hid_device_info* first = (*library)->enumerate(vendor_id, product_id);
  if (first == nullptr) {
    // Runs while the lock is still held, so another thread's call cannot replace the error text
    // first.
    if (auto failed = enumeration_failure()) return unexpected(std::move(*failed));
    return std::vector<std::string>();
  }
  std::vector<std::string> paths;
  for (const hid_device_info* d = first; d != nullptr; d = d->next) {
    // Each path is copied because the list that owns it is freed below.
    if (d->path != nullptr) paths.emplace_back(d->path);
  }
  (*library)->free_enumeration(first);
  return paths;
}

UpdaterResult<HidDevice> HidDevice::open(std::uint16_t vendor_id, std::uint16_t product_id) {
  auto library = hid_library();
  if (!library) return unexpected(library.error());
  std::lock_guard lock(hid_global_lock());
  // The null serial number accepts any device with these identifiers.
  hid_device* handle = (*library)->open(vendor_id, product_id, nullptr);
  if (handle == nullptr) return unexpected(UpdaterError::hid(library_error(nullptr)));
  return HidDevice(handle);
}

UpdaterResult<HidDevice> HidDevice::open_path(const std::string& path) {
  auto library = hid_library();
  if (!library) return unexpected(library.error());
  std::lock_guard lock(hid_global_lock());
  hid_device* handle = (*library)->open_path(path.c_str());
  if (handle == nullptr) return unexpected(UpdaterError::hid(library_error(nullptr)));
  return HidDevice(handle);
}

HidDevice::HidDevice(HidDevice&& other) noexcept : handle_(other.handle_) {
  // Emptying the source leaves one owner, so the handle is closed once.
  other.handle_ = nullptr;
}

HidDevice::~HidDevice() {
  if (handle_ != nullptr) hid().close(handle_);
}

UpdaterError HidDevice::last_error() const { return UpdaterError::hid(library_error(handle_)); }

UpdaterResult<void> HidDevice::write(std::span<const std::uint8_t> report) {
  // Only a negative count is a failure.
  if (hid().write(handle_, report.data(), report.size()) < 0) return unexpected(last_error());
  return {};
}

UpdaterResult<std::size_t> HidDevice::read(std::span<std::uint8_t> buffer, int timeout_ms) {
  int n = hid().read_timeout(handle_, buffer.data(), buffer.size(), timeout_ms);
  // Tested before the cast, since -1 would turn into a huge size; 0, a time-out, passes through as
  // success.
  if (n < 0) return unexpected(last_error());
  return static_cast<std::size_t>(n);
}

}  // namespace k7r::core
