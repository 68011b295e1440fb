// The hidapi C functions, answered by emulated devices instead of hidraw nodes. Each is a thin
// adapter: the device table lists and opens (device_table.hpp), an open device's link carries
// the loader model's decisions out (emulated_link.hpp), and the library's state keeps the
// counters, the first violation and the global error text (library_state.hpp).
#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>

#include "introspection.hpp"
#include "library_state.hpp"

using k7r::emu::Config;
using k7r::emu::DeviceEntry;
using k7r::emu::library;
using k7r::emu::LibraryFault;
using k7r::emu::LibraryState;
using k7r::emu::set_global_error;

namespace {

// A link's reports, into the library's state; made for one call with the mutex held.
class HandleObserver final : public k7r::emu::LinkObserver {
 public:
  HandleObserver(LibraryState& s, hid_device* dev) : s_(s), dev_(dev) {}

  void violation(const std::string& text) override {
    k7r::emu::record_violation(s_, dev_->link.config(), text);
  }
  void delivered(const k7r::emu::PendingAnswer& answer, std::int64_t now_ns,
                 bool delayed) override {
    // An undelayed answer still counts in the counters below but stays out of the achieved delay,
    // so the mean covers delayed answers alone.
    if (delayed) s_.achieved.add(answer.arrival_ns, now_ns);
    ++s_.counters.answers;
  }
  bool still_open() override {
    // Another thread may have closed the handle while the read waited without the mutex. The
    // pointer is therefore only looked up, and the violation is logged through the library's
    // configuration, not the one reached through the device.
    if (k7r::emu::is_open(s_, dev_)) return true;
    k7r::emu::record_violation(s_, *s_.config,
                               "hid_close while a read on the same device was waiting");
    return false;
  }

 private:
  LibraryState& s_;
  hid_device* dev_;
};

// Caller holds the mutex. Returns the device, or nullptr and the reason in `error`.
template <typename Matches>
hid_device* open_matching(LibraryState& s, const std::shared_ptr<const Config>& config,
                          Matches matches, const wchar_t* not_found, std::wstring& error) {
  // The injected fault is tested before the search, so it wins even when no device would have
  // matched.
  if (config->has_fault(LibraryFault::Open)) {
    ++s.counters.failed_opens;
    log_line(*config, "open failed (injected)");
    error = L"Failed to open a HID device: Permission denied (injected fault)";
    return nullptr;
  }
  const auto entry = std::find_if(config->devices.begin(), config->devices.end(), matches);
  if (entry == config->devices.end()) {
    ++s.counters.failed_opens;
    error = not_found;
    return nullptr;
  }
  // The handle shares ownership of this configuration, so a later refresh_config, which installs a
  // new object, changes nothing for a device already open.
  auto* dev = new hid_device(config, *entry);
  // Sharing the session lets introspection read the received image after hid_close has deleted the
  // handle. Opening a device that is not a speaker leaves the previous session in place.
  if (entry->is_speaker()) s.last_session = dev->link.session();
  // The list holds plain pointers for lookup; the handle itself lives until hid_close removes it
  // here and deletes it.
  s.open.push_back(dev);
  ++s.counters.opens;
  log_line(*config, "opened " + entry->path);
  return dev;
}

template <typename Matches>
hid_device* open_device(const char* function, Matches matches, const wchar_t* not_found) {
  // refresh_config locks the mutex itself, so it has to run before the lock below.
  auto config = k7r::emu::refresh_config();
  LibraryState& s = library();
  std::wstring error;
  hid_device* dev = nullptr;
  {
    std::lock_guard lock(s.mutex);
    dev = open_matching(s, config, matches, not_found, error);
  }
  // Runs after the lock's scope has ended, because it sleeps and may lock the same non-recursive
  // mutex. On success `error` is still empty, which clears the text left by an earlier failure.
  set_global_error(function, error);
  return dev;
}

int copy_string(hid_device* dev, const std::optional<std::wstring>& text, wchar_t* string,
                size_t maxlen) {
  if (string == nullptr || maxlen == 0) return dev->link.fail(L"Zero-length buffer");
  if (!text) return dev->link.fail(L"The device reports no such string");
  // One place is kept for the terminator: with maxlen 4, "ABCDEF" gives n = 3 and the host
  // receives "ABC". Truncation still counts as success. The zero check above keeps maxlen - 1 from
  // wrapping round.
  const size_t n = std::min(maxlen - 1, text->size());
  std::wmemcpy(string, text->c_str(), n);
  string[n] = L'\0';
  dev->link.clear_error();
  return 0;
}

// One of the device's strings, for the hid_get_*_string functions.
template <typename Text>
int device_string(hid_device* dev, const char* function, const Text DeviceEntry::*field,
                  wchar_t* string, size_t maxlen) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, function)) return -1;
  return copy_string(dev, dev->entry.*field, string, maxlen);
}

// The loader talks only through interrupt reports; a host asking for anything else on a
// speaker has misread the protocol.
int unsupported(hid_device* dev, const char* function) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, function)) return -1;
  if (dev->entry.is_speaker()) {
    // On a speaker this is a protocol violation as well as a failed call; other devices only get
    // the error text below.
    dev->link.halt();
    record_violation(s, dev->link.config(), std::string(function) + " on a speaker");
  }
  const std::string name(function);
  // Widening char by char is enough here, since the function names passed in are plain ASCII.
  return dev->link.fail(std::wstring(name.begin(), name.end()) + L": not supported by this device");
}

void write_file(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  // Truncating means that each close with the same path replaces the previous report, so the file
  // describes the latest close only.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" {

// Added to hidapi after 0.13; defined so that newer callers find it.
int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size);

int HID_API_EXPORT hid_init(void) {
  auto config = k7r::emu::refresh_config();
  const bool failed = config->has_fault(LibraryFault::Init);
  {
    LibraryState& s = library();
    std::lock_guard lock(s.mutex);
    ++s.counters.inits;
    if (failed) log_line(*config, "hid_init failed (injected)");
  }
  set_global_error("hid_init",
                   failed ? L"Failed to initialize the HID library (injected fault)" : L"");
  return failed ? -1 : 0;
}

int HID_API_EXPORT hid_exit(void) {
  {
    LibraryState& s = library();
    std::lock_guard lock(s.mutex);
    // Only the count and the error text change here; handles that are still open stay in the list
    // and remain usable.
    ++s.counters.exits;
  }
  set_global_error("hid_exit", L"");
  return 0;
}

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id,
                                                     unsigned short product_id) {
  auto config = k7r::emu::refresh_config();
  {
    LibraryState& s = library();
    std::lock_guard lock(s.mutex);
    // Counted before the injected fault is looked at, so failed enumerations are included.
    ++s.counters.enumerations;
  }
  if (config->has_fault(LibraryFault::Enumerate)) {
    log_line(*config, "hid_enumerate failed (injected)");
    set_global_error("hid_enumerate",
                     L"Couldn't enumerate HID devices: udev_new failed (injected fault)");
    return nullptr;
  }
  const wchar_t* error = L"";
  // Works without the mutex: the shared pointer keeps this read-only configuration alive even if
  // another thread's refresh_config replaces the library's copy meanwhile.
  hid_device_info* head = k7r::emu::list_devices(config->devices, vendor_id, product_id, error);
  set_global_error("hid_enumerate", error);
  return head;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
  k7r::emu::free_device_info(devs);
}

HID_API_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* serial_number) {
  // The first matching entry in configuration order is opened. A null serial number accepts any
  // entry with the right vendor and product IDs.
  return open_device(
      "hid_open",
      [&](const DeviceEntry& d) {
        return d.vendor_id == vendor_id && d.product_id == product_id &&
               (serial_number == nullptr || d.serial == serial_number);
      },
      L"Device with requested VID/PID/(SerialNumber) not found");
}

HID_API_EXPORT hid_device* hid_open_path(const char* path) {
  // The null test must come first, because comparing a std::string with a null pointer is
  // undefined. A null path thus matches nothing and ends as an ordinary failed open.
  return open_device(
      "hid_open_path", [&](const DeviceEntry& d) { return path != nullptr && d.path == path; },
      L"Failed to open a device with path: no such device");
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_write")) return -1;
  // Counts calls on an open handle, whatever the link then makes of the packet.
  ++s.counters.writes;
  HandleObserver observer(s, dev);
  return dev->link.write(data, length, observer);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
  LibraryState& s = library();
  // A unique_lock, not a lock_guard, because the link receives it and must be able to release the
  // mutex while it waits; otherwise no other call could proceed during a long read.
  std::unique_lock lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_read_timeout")) return -1;
  ++s.counters.reads;
  k7r::emu::note_read_timeout(s, milliseconds);
  HandleObserver observer(s, dev);
  return dev->link.read(data, length, milliseconds, lock, observer);
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
  bool nonblocking = false;
  {
    LibraryState& s = library();
    std::lock_guard lock(s.mutex);
    // is_open comes first so that a null or closed handle is never dereferenced. Such a handle
    // falls through as blocking, and hid_read_timeout then records the violation.
    nonblocking = k7r::emu::is_open(s, dev) && dev->nonblocking;
  }
  // The block above has to release the mutex first, since this call locks it again. A time-out of
  // 0 returns at once and -1 waits without limit; that value is also what introspection lists for
  // a plain hid_read.
  return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int nonblock) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_set_nonblocking")) return -1;
  dev->nonblocking = nonblock != 0;
  return 0;
}

int HID_API_EXPORT hid_send_feature_report(hid_device* dev, const unsigned char*, size_t) {
  return unsupported(dev, "hid_send_feature_report");
}

int HID_API_EXPORT hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
  return unsupported(dev, "hid_get_feature_report");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
  return unsupported(dev, "hid_get_input_report");
}

void HID_API_EXPORT hid_close(hid_device* dev) {
  // Closing a null handle does nothing, as in hidapi, so it must return before check_handle would
  // record a violation.
  if (dev == nullptr) return;
  LibraryState& s = library();
  std::unique_lock lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_close")) return;
  // check_handle has just found the handle in the list, so find cannot return end(), which erase
  // must not be given. Once it is erased, a waiting read's still_open reports the close.
  s.open.erase(std::find(s.open.begin(), s.open.end(), dev));
  ++s.counters.closes;
  // The clock-reading time joins the total only at a close, so a report leaves out what other open
  // handles have spent so far.
  s.achieved.spun_ns += dev->link.spun_ns();
  const Config& config = dev->link.config();
  log_line(config, "closed " + dev->entry.path + " (" + std::to_string(s.achieved.answers) +
                       " delayed answers, mean delay " + k7r::emu::mean_delay_text(s.achieved) +
                       " ms)");
  std::string report;
  // Uses this device's own session, not last_session, which may belong to a speaker opened later.
  // The text is built under the mutex so that its counters agree with each other.
  if (!config.report_path.empty()) report = session_report(s, *dev->link.session());
  // The file is written without the mutex, so a slow disk holds up no other call. `config` is a
  // reference obtained through the device, which is why the delete comes last.
  lock.unlock();
  write_file(config.report_path, report);
  delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
  return device_string(dev, "hid_get_manufacturer_string", &DeviceEntry::manufacturer, string,
                       maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return device_string(dev, "hid_get_product_string", &DeviceEntry::product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen) {
  return device_string(dev, "hid_get_serial_number_string", &DeviceEntry::serial, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* hid_get_device_info(hid_device* dev) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_get_device_info")) return nullptr;
  // The handle owns this record and frees it when it is destroyed, so the host must neither free
  // it nor use it after hid_close.
  return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_get_indexed_string")) return -1;
  return dev->link.fail(L"hid_get_indexed_string: not supported by this device");
}

int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size) {
  // Vendor-defined page, one 64-byte input and one 64-byte output report, no report IDs.
  static constexpr unsigned char REPORT_DESCRIPTOR[] = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
      0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
  LibraryState& s = library();
  std::lock_guard lock(s.mutex);
  if (!k7r::emu::check_handle(s, dev, "hid_get_report_descriptor")) return -1;
  if (buf == nullptr) return dev->link.fail(L"hid_get_report_descriptor: no buffer");
  // The descriptor has 27 bytes: a 64-byte buffer gets all 27, a 10-byte buffer the first 10, and
  // the return value is the number copied.
  const size_t n = std::min(buf_size, sizeof REPORT_DESCRIPTOR);
  std::memcpy(buf, REPORT_DESCRIPTOR, n);
  return static_cast<int>(n);
}

HID_API_EXPORT const wchar_t* hid_error(hid_device* dev) {
  LibraryState& s = library();
  if (dev == nullptr) {
    bool undisturbed = true;
    // The text is read without the mutex, as hidapi does; the mutex is taken afterwards only if
    // there is an overlap to record.
    const wchar_t* text = k7r::emu::global_error().read(undisturbed);
    if (!undisturbed) {
      std::lock_guard lock(s.mutex);
      record_violation(s, *s.config,
                       "hid_error(NULL) while another thread rewrote the global error text");
    }
    return text;
  }
  std::lock_guard lock(s.mutex);
  // Asks is_open, not check_handle, so querying the error of a closed handle records no violation
  // and leaves the global text alone.
  if (!k7r::emu::is_open(s, dev)) return L"hid_error: invalid device handle";
  return dev->link.error().empty() ? L"Success" : dev->link.error().c_str();
}

HID_API_EXPORT const struct hid_api_version* hid_version(void) {
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                       HID_API_VERSION_PATCH};
  return &version;
}

HID_API_EXPORT const char* hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
