// libk7r-hid-calls.so: preloaded over the system's hidapi, it counts the device handles a
// program opens and closes and notes when a write or read first failed, passing every call
// on. At exit it writes "opens=N closes=N unknown_closes=N failed_at_ms=T" to the file named
// by K7R_HID_CALLS (T: /proc/uptime's clock in ms, -1 when nothing failed), so a test on the
// real stack can see that a device was closed exactly once on every path, and how soon the
// library reported an unplug.
#include <dlfcn.h>
#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

struct Calls {
  std::mutex mutex;
  std::vector<hid_device*> open;
  unsigned long opens = 0;
  unsigned long closes = 0;
  unsigned long unknown_closes = 0;  // handles never opened, or closed before
  long long failed_at_ms = -1;
};

Calls& calls() {
  static Calls* c = new Calls;  // never destroyed: the report runs from a destructor
  return *c;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// hidapi's hid_open opens through hid_open_path, so both see the same handle.
hid_device* opened(hid_device* dev) {
  Calls& c = calls();
  std::lock_guard lock(c.mutex);
  if (dev != nullptr && std::find(c.open.begin(), c.open.end(), dev) == c.open.end()) {
    c.open.push_back(dev);
    ++c.opens;
  }
  return dev;
}

int checked(int result) {
  if (result < 0) {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    Calls& c = calls();
    std::lock_guard lock(c.mutex);
    if (c.failed_at_ms < 0) c.failed_at_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  }
  return result;
}

struct Report {
  ~Report() {
    const char* path = std::getenv("K7R_HID_CALLS");
    if (path == nullptr || *path == '\0') return;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return;
    Calls& c = calls();
    std::lock_guard lock(c.mutex);
    std::fprintf(out, "opens=%lu closes=%lu unknown_closes=%lu failed_at_ms=%lld\n", c.opens,
                 c.closes, c.unknown_closes, c.failed_at_ms);
    std::fclose(out);
  }
} report;

}  // namespace

extern "C" {

HID_API_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* serial_number) {
  static const auto real = next<decltype(&hid_open)>("hid_open");
  return opened(real(vendor_id, product_id, serial_number));
}

HID_API_EXPORT hid_device* hid_open_path(const char* path) {
  static const auto real = next<decltype(&hid_open_path)>("hid_open_path");
  return opened(real(path));
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  static const auto real = next<decltype(&hid_write)>("hid_write");
  return checked(real(dev, data, length));
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
  static const auto real = next<decltype(&hid_read_timeout)>("hid_read_timeout");
  return checked(real(dev, data, length, milliseconds));
}

void HID_API_EXPORT hid_close(hid_device* dev) {
  static const auto real = next<decltype(&hid_close)>("hid_close");
  {
    Calls& c = calls();
    std::lock_guard lock(c.mutex);
    const auto it = std::find(c.open.begin(), c.open.end(), dev);
    if (it == c.open.end()) {
      ++c.unknown_closes;
      return;  // passing it on would be a use after free
    }
    c.open.erase(it);
    ++c.closes;
  }
  real(dev);
}

}  // extern "C"
