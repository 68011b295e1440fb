// The hidapi C functions, answered by emulated devices instead of hidraw nodes. A speaker's
// loader is the loader model (k7r/emu/loader_model.hpp), which decides every answer and applies
// every exchange fault; this file only carries its decisions out the way hidapi would show
// them: the 65-byte writes with their report ID, answers queued until read, delays, time-outs,
// failed calls for an unplugged device, and the hidapi-level misuse a host can commit.
//
// One mutex guards everything shared (configuration, counters, sessions and the handles' own
// state); it is never held while a read waits for an answer or a time-out, nor while a call
// holds the global error text (which has no guard, as in hidapi).
#include <hidapi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.hpp"
#include "global_error_text.hpp"
#include "k7r/emu/answer_timer.hpp"
#include "k7r/emu/loader_model.hpp"
#include "k7r/emulated_speaker.h"

using k7r::emu::AchievedDelay;
using k7r::emu::AnswerTimer;
using k7r::emu::Config;
using k7r::emu::DeviceEntry;
using k7r::emu::GlobalErrorText;
using k7r::emu::LibraryFault;
using k7r::emu::LoaderModel;
using k7r::emu::Outcome;
using k7r::emu::Session;
using k7r::emu::system_clock;

namespace {

// An input report on its way to the host.
struct PendingAnswer {
  std::array<std::uint8_t, k7r::emu::ANSWER_LEN> bytes{};
  std::size_t length = 0;
  std::int64_t arrival_ns = 0;  // when its packet arrived (CLOCK_MONOTONIC)
  std::int64_t due_ns = 0;      // when it can be read; 0 means at once
  std::uint32_t exchange = 0;
  bool last = false;
};

// Like the kernel's per-reader buffer: a host that gives up waiting and writes on leaves the
// late answer queued, and its next read gets that stale answer first.
class AnswerQueue {
 public:
  bool empty() const { return size_ == 0; }
  PendingAnswer& front() { return items_[head_]; }
  void pop() {
    head_ = (head_ + 1) % items_.size();
    --size_;
  }
  void push(const PendingAnswer& answer) {
    if (size_ == items_.size()) pop();
    items_[(head_ + size_) % items_.size()] = answer;
    ++size_;
  }

 private:
  std::array<PendingAnswer, 8> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

wchar_t* dup_wide(const std::optional<std::wstring>& text) {
  if (!text) return nullptr;
  auto* copy = static_cast<wchar_t*>(std::malloc((text->size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text->c_str(), text->size() + 1);
  return copy;
}

// A hid_device_info whose strings are malloc'ed, freed by free_info.
hid_device_info* make_info(const DeviceEntry& entry) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  if (info == nullptr) return nullptr;
  info->path = strdup(entry.path.c_str());
  info->vendor_id = entry.vendor_id;
  info->product_id = entry.product_id;
  info->serial_number = dup_wide(entry.serial);
  info->release_number = 0x0100;
  info->manufacturer_string = dup_wide(entry.manufacturer);
  info->product_string = dup_wide(entry.product);
  info->usage_page = entry.usage_page;
  info->usage = entry.usage;
  info->interface_number = 0;
  info->next = nullptr;
  info->bus_type = HID_API_BUS_USB;
  return info;
}

void free_info(hid_device_info* info) {
  while (info != nullptr) {
    hid_device_info* next = info->next;
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
    info = next;
  }
}

}  // namespace

struct hid_device_ {
  std::shared_ptr<const Config> config;  // as it was when the device was opened
  DeviceEntry entry;
  hid_device_info* info = nullptr;
  LoaderModel model;  // a speaker's loader; unused for other devices
  AnswerQueue answers;
  bool read_since_write = true;
  bool withheld = false;   // the last packet's answer is never coming
  bool vanishing = false;  // the speaker leaves instead of answering: the next read fails
  bool gone = false;       // unplugged
  bool nonblocking = false;
  std::wstring error;  // last error of a call on this device; empty: none
  // Shared with a read that waits unlocked, so a close meanwhile cannot pull it away.
  std::shared_ptr<AnswerTimer> timer = std::make_shared<AnswerTimer>(system_clock());
};

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const Config> config = std::make_shared<Config>();
  std::string printed_config_errors;
  k7r_emu_counters counters{};
  std::string first_violation;
  std::shared_ptr<Session> last_session;
  std::vector<hid_device*> open;
  std::vector<int> read_timeouts;  // distinct, in the order first asked
  AchievedDelay achieved;          // of every delayed answer delivered
};

// Enough for any sane host; a host that computes a fresh time-out per read fills it quickly.
constexpr std::size_t MAX_READ_TIMEOUTS = 16;

// Never destroyed: a program may still call in while static destructors run.
State& state() {
  static State* s = new State;
  return *s;
}

// hid_error(NULL): one text for the whole process, never destroyed either.
GlobalErrorText& global_error() {
  static GlobalErrorText* text = new GlobalErrorText;
  return *text;
}

void log_line(const Config& config, const std::string& text) {
  if (config.log) std::fprintf(stderr, "k7r-emulated-speaker: %s\n", text.c_str());
}

std::shared_ptr<const Config> refresh_config() {
  auto fresh = std::make_shared<const Config>(k7r::emu::load_config());
  std::string errors;
  for (const auto& e : fresh->errors) errors += e + "\n";
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (errors != s.printed_config_errors) {
    // A misspelt fault would otherwise let a test pass without the fault ever happening.
    if (!errors.empty()) std::fprintf(stderr, "k7r-emulated-speaker: %s", errors.c_str());
    s.printed_config_errors = errors;
  }
  s.config = fresh;
  return fresh;
}

// Caller holds the mutex.
bool is_open(const State& s, const hid_device* dev) {
  return dev != nullptr && std::find(s.open.begin(), s.open.end(), dev) != s.open.end();
}

// Caller holds the mutex.
void record_violation(State& s, hid_device* dev, const std::string& text) {
  const Config& config = dev != nullptr ? *dev->config : *s.config;
  log_line(config, "host violated the protocol: " + text);
  if (s.first_violation.empty()) s.first_violation = text;
  if (dev != nullptr) dev->model.halt();
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::int64_t to_ns(double ms) { return std::llround(ms * 1e6); }

void write_file(const std::string& path, const void* data, std::size_t size) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The end of every call that rewrites the global error text: writes `text` (empty: none) and
// holds it; a call on another thread that touched the text meanwhile is a host fault.
void set_global_error(const char* function, std::wstring_view text) {
  if (global_error().rewrite_and_hold(text)) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  record_violation(s, nullptr,
                   std::string(function) +
                       " overlapped another thread's use of the global error text (hid_init, "
                       "hid_exit, hid_enumerate, hid_open, hid_open_path and hid_error(NULL) "
                       "must not run concurrently)");
}

int fail_device(hid_device* dev, const std::wstring& text) {
  dev->error = text;
  return -1;
}

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

size_t copy_text(const std::string& text, char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

// Caller holds the mutex. Returns the device, or nullptr and the reason in `error`.
hid_device* open_matching(State& s, const std::shared_ptr<const Config>& config,
                          bool (*matches)(const DeviceEntry&, const void*), const void* context,
                          const wchar_t* not_found, std::wstring& error) {
  if (config->has_fault(LibraryFault::Open)) {
    ++s.counters.failed_opens;
    log_line(*config, "open failed (injected)");
    error = L"Failed to open a HID device: Permission denied (injected fault)";
    return nullptr;
  }
  const auto entry = std::find_if(config->devices.begin(), config->devices.end(),
                                  [&](const DeviceEntry& d) { return matches(d, context); });
  if (entry == config->devices.end()) {
    ++s.counters.failed_opens;
    error = not_found;
    return nullptr;
  }
  auto* dev = new hid_device;
  dev->config = config;
  dev->entry = *entry;
  dev->info = make_info(*entry);
  dev->model = LoaderModel(config->loader_faults);
  if (entry->is_speaker()) s.last_session = dev->model.session();
  s.open.push_back(dev);
  ++s.counters.opens;
  log_line(*config, "opened " + entry->path);
  return dev;
}

hid_device* open_device(const char* function, bool (*matches)(const DeviceEntry&, const void*),
                        const void* context, const wchar_t* not_found) {
  auto config = refresh_config();
  State& s = state();
  std::wstring error;
  hid_device* dev = nullptr;
  {
    std::lock_guard lock(s.mutex);
    dev = open_matching(s, config, matches, context, not_found, error);
  }
  set_global_error(function, error);
  return dev;
}

int copy_string(hid_device* dev, const std::optional<std::wstring>& text, wchar_t* string,
                size_t maxlen) {
  if (string == nullptr || maxlen == 0) return fail_device(dev, L"Zero-length buffer");
  if (!text) return fail_device(dev, L"The device reports no such string");
  const size_t n = std::min(maxlen - 1, text->size());
  std::wmemcpy(string, text->c_str(), n);
  string[n] = L'\0';
  dev->error.clear();
  return 0;
}

// Shared start of every call on a device handle: a handle that is not open is a host fault.
// Returns false (and has recorded it) when the handle is not usable.
bool check_handle(State& s, hid_device* dev, const char* function) {
  if (is_open(s, dev)) return true;
  record_violation(s, nullptr, std::string(function) + " on a device handle that is not open");
  global_error().rewrite(widen(function) + L": invalid device handle");
  return false;
}

}  // namespace

extern "C" {

// Added to hidapi after 0.13; defined so that newer callers find it.
int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size);

int HID_API_EXPORT hid_init(void) {
  auto config = refresh_config();
  const bool failed = config->has_fault(LibraryFault::Init);
  {
    State& s = state();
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
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters.exits;
  }
  set_global_error("hid_exit", L"");
  return 0;
}

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id,
                                                     unsigned short product_id) {
  auto config = refresh_config();
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters.enumerations;
  }
  if (config->has_fault(LibraryFault::Enumerate)) {
    log_line(*config, "hid_enumerate failed (injected)");
    set_global_error("hid_enumerate",
                     L"Couldn't enumerate HID devices: udev_new failed (injected fault)");
    return nullptr;
  }
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& d : config->devices) {
    if ((vendor_id != 0 && vendor_id != d.vendor_id) ||
        (product_id != 0 && product_id != d.product_id)) {
      continue;
    }
    *tail = make_info(d);
    if (*tail != nullptr) tail = &(*tail)->next;
  }
  const wchar_t* error = L"";
  if (head == nullptr) {
    error = vendor_id == 0 && product_id == 0
                ? L"No HID devices found in the system."
                : L"No HID devices with requested VID/PID found in the system.";
  }
  set_global_error("hid_enumerate", error);
  return head;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) { free_info(devs); }

HID_API_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* serial_number) {
  struct Wanted {
    unsigned short vid, pid;
    const wchar_t* serial;
  } wanted{vendor_id, product_id, serial_number};
  return open_device(
      "hid_open",
      [](const DeviceEntry& d, const void* context) {
        const auto* w = static_cast<const Wanted*>(context);
        return d.vendor_id == w->vid && d.product_id == w->pid &&
               (w->serial == nullptr || d.serial == w->serial);
      },
      &wanted, L"Device with requested VID/PID/(SerialNumber) not found");
}

HID_API_EXPORT hid_device* hid_open_path(const char* path) {
  return open_device(
      "hid_open_path",
      [](const DeviceEntry& d, const void* context) {
        const char* p = static_cast<const char*>(context);
        return p != nullptr && d.path == p;
      },
      path, L"Failed to open a device with path: no such device");
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_write")) return -1;
  ++s.counters.writes;
  if (dev->gone) return fail_device(dev, L"Failed to write to the device: No such device");
  if (data == nullptr) return fail_device(dev, L"hid_write: no data");
  const Config& config = *dev->config;
  const int written = static_cast<int>(length);
  if (!dev->entry.is_speaker()) {
    record_violation(s, dev, "write to " + dev->entry.path + ", which is not a speaker");
    return written;
  }
  if (dev->model.stopped()) return written;

  const std::uint32_t k = dev->model.exchanges();
  const auto violated = [&](const std::string& text) {
    record_violation(s, dev, "exchange " + std::to_string(k) + ": " + text);
    return written;
  };
  if (!dev->read_since_write) {
    return violated("written before the answer to exchange " + std::to_string(k - 1) + " was read");
  }
  // The link's part: one report of REPORT_LEN bytes, report ID 0, then the packet.
  if (length != k7r::emu::REPORT_LEN) {
    return violated("write of " + std::to_string(length) + " bytes, expected " +
                    std::to_string(k7r::emu::REPORT_LEN));
  }
  if (data[0] != 0) return violated("report ID " + hex(data[0]) + ", expected 0x0");

  const Outcome out = dev->model.receive(std::span(data + 1, k7r::emu::PACKET_LEN));
  switch (out.action) {
    case Outcome::Action::Violation:
      record_violation(s, dev, out.violation);
      return written;
    case Outcome::Action::Ignore:
      return written;
    case Outcome::Action::Vanish:
      if (!out.accepted) {
        dev->gone = true;
        log_line(config, "write of exchange " + std::to_string(k) + " failed (injected unplug)");
        return fail_device(dev, L"Failed to write to the device: No such device (unplugged)");
      }
      break;
    case Outcome::Action::Silent:
    case Outcome::Action::Answer:
      break;
  }
  dev->read_since_write = false;
  dev->withheld = out.action == Outcome::Action::Silent;
  dev->vanishing = out.action == Outcome::Action::Vanish;
  if (out.action != Outcome::Action::Answer) return written;

  PendingAnswer answer;
  answer.exchange = k;
  answer.last = out.last;
  answer.bytes = out.answer;
  answer.length = out.length;
  if (config.delay_ms > 0) {
    // Due a fixed time after the packet arrived, however late the host comes to read it.
    answer.arrival_ns = system_clock().now_ns();
    answer.due_ns = AnswerTimer::due(answer.arrival_ns, to_ns(config.delay_ms));
  }
  dev->answers.push(answer);
  return written;
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!check_handle(s, dev, "hid_read_timeout")) return -1;
  ++s.counters.reads;
  if (s.read_timeouts.size() < MAX_READ_TIMEOUTS &&
      std::find(s.read_timeouts.begin(), s.read_timeouts.end(), milliseconds) ==
          s.read_timeouts.end()) {
    s.read_timeouts.push_back(milliseconds);
  }
  if (dev->gone) return fail_device(dev, L"Failed to read from the device: No such device");
  const Config& config = *dev->config;
  dev->read_since_write = true;

  if (dev->entry.is_speaker() && !dev->model.stopped()) {
    if (dev->vanishing) {
      dev->gone = true;
      log_line(config, "read of exchange " + std::to_string(dev->model.exchanges() - 1) +
                           " failed (injected unplug)");
      return fail_device(dev, L"Failed to read from the device: No such device (unplugged)");
    }
    if (dev->answers.empty() && !dev->withheld) {
      record_violation(s, dev,
                       "exchange " + std::to_string(dev->model.exchanges()) +
                           ": read with no packet awaiting an answer");
    }
  }
  if (data == nullptr && length > 0) return fail_device(dev, L"hid_read_timeout: no buffer");

  const auto deliver = [&](std::int64_t now_ns) -> int {
    PendingAnswer& answer = dev->answers.front();
    if (answer.due_ns != 0) s.achieved.add(answer.arrival_ns, now_ns);
    const std::size_t n = std::min(length, answer.length);
    if (n > 0) std::memcpy(data, answer.bytes.data(), n);
    const bool last = answer.last;
    dev->answers.pop();
    ++s.counters.answers;
    dev->error.clear();
    const auto& session = dev->model.session();
    if (last && !session->complete) {
      session->complete = true;
      log_line(config,
               "image of " + std::to_string(session->image.size()) + " bytes received completely");
      if (!config.image_out_path.empty()) {
        // Nothing changes a complete session's image any more, so it can be written unlocked.
        auto kept = session;
        lock.unlock();
        write_file(config.image_out_path, kept->image.data(), kept->image.size());
      }
    }
    return static_cast<int>(n);
  };
  const auto answering = [&] { return !dev->answers.empty() && !dev->model.stopped(); };
  // Without a delay the answer is there at once: no clock needed.
  if (answering() && dev->answers.front().due_ns == 0) return deliver(0);

  // How long this read may wait: the host's time-out, scaled and capped for tests.
  k7r::emu::MonotonicClock& clock = system_clock();
  std::optional<std::int64_t> deadline;
  const std::int64_t start = clock.now_ns();
  if (milliseconds >= 0) {
    double wait = milliseconds * config.timeout_scale;
    if (config.max_wait_ms) wait = std::min(wait, *config.max_wait_ms);
    deadline = start + to_ns(wait);
  } else if (config.max_wait_ms) {
    deadline = start + to_ns(*config.max_wait_ms);
  }

  while (true) {
    const std::int64_t now = clock.now_ns();
    if (answering() && dev->answers.front().due_ns <= now) return deliver(now);
    if (deadline && *deadline <= now) {
      dev->error.clear();
      return 0;
    }
    // Wait for the answer to be due, to its very moment, or sleep until the time-out ends,
    // whichever comes first; a blocking read with nothing coming sleeps on in steps.
    const std::int64_t until = deadline.value_or(now + 1'000'000'000);
    const bool for_answer = answering() && dev->answers.front().due_ns <= until;
    const std::int64_t due = for_answer ? dev->answers.front().due_ns : until;
    const std::shared_ptr<AnswerTimer> timer = dev->timer;
    lock.unlock();
    if (for_answer) {
      timer->wait_until(due);
    } else {
      clock.sleep_until_ns(until);
    }
    lock.lock();
    if (!is_open(s, dev)) {
      record_violation(s, nullptr, "hid_close while a read on the same device was waiting");
      return -1;
    }
  }
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
  bool nonblocking = false;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    nonblocking = is_open(s, dev) && dev->nonblocking;
  }
  return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int nonblock) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_set_nonblocking")) return -1;
  dev->nonblocking = nonblock != 0;
  return 0;
}

// The loader talks only through interrupt reports; a host asking for anything else on a
// speaker has misread the protocol.
static int unsupported(hid_device* dev, const char* function) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, function)) return -1;
  if (dev->entry.is_speaker()) {
    record_violation(s, dev, std::string(function) + " on a speaker");
  }
  return fail_device(dev, widen(function) + L": not supported by this device");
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
  if (dev == nullptr) return;
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!check_handle(s, dev, "hid_close")) return;
  s.open.erase(std::find(s.open.begin(), s.open.end(), dev));
  ++s.counters.closes;
  char mean_delay[32];
  std::snprintf(mean_delay, sizeof mean_delay, "%.4f", s.achieved.mean_ms());
  log_line(*dev->config, "closed " + dev->entry.path + " (" + std::to_string(s.achieved.answers) +
                             " delayed answers, mean delay " + mean_delay + " ms)");
  std::string report;
  if (!dev->config->report_path.empty()) {
    const auto& c = s.counters;
    const Session& session = *dev->model.session();
    report = "opens=" + std::to_string(c.opens) + "\ncloses=" + std::to_string(c.closes) +
             "\nwrites=" + std::to_string(c.writes) + "\nreads=" + std::to_string(c.reads) +
             "\nread_timeouts=" + joined(s.read_timeouts) +
             "\nviolated=" + (s.first_violation.empty() ? "0" : "1") +
             "\nviolation=" + s.first_violation +
             "\nbytes_received=" + std::to_string(session.image.size()) + "\ndeclared_length=" +
             (session.declared_length ? std::to_string(*session.declared_length) : "") +
             "\ncompleted=" + (session.complete ? "1" : "0") +
             "\ndelayed_answers=" + std::to_string(s.achieved.answers) +
             "\nmean_delay_ms=" + mean_delay + "\n";
  }
  lock.unlock();
  write_file(dev->config->report_path, report.data(), report.size());
  free_info(dev->info);
  delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_manufacturer_string")) return -1;
  return copy_string(dev, dev->entry.manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_product_string")) return -1;
  return copy_string(dev, dev->entry.product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_serial_number_string")) return -1;
  return copy_string(dev, dev->entry.serial, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* hid_get_device_info(hid_device* dev) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_device_info")) return nullptr;
  return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_indexed_string")) return -1;
  return fail_device(dev, L"hid_get_indexed_string: not supported by this device");
}

int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size) {
  // Vendor-defined page, one 64-byte input and one 64-byte output report, no report IDs.
  static constexpr unsigned char REPORT_DESCRIPTOR[] = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
      0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!check_handle(s, dev, "hid_get_report_descriptor")) return -1;
  if (buf == nullptr) return fail_device(dev, L"hid_get_report_descriptor: no buffer");
  const size_t n = std::min(buf_size, sizeof REPORT_DESCRIPTOR);
  std::memcpy(buf, REPORT_DESCRIPTOR, n);
  return static_cast<int>(n);
}

HID_API_EXPORT const wchar_t* hid_error(hid_device* dev) {
  State& s = state();
  if (dev == nullptr) {
    bool undisturbed = true;
    const wchar_t* text = global_error().read(undisturbed);
    if (!undisturbed) {
      std::lock_guard lock(s.mutex);
      record_violation(s, nullptr,
                       "hid_error(NULL) while another thread rewrote the global error text");
    }
    return text;
  }
  std::lock_guard lock(s.mutex);
  if (!is_open(s, dev)) return L"hid_error: invalid device handle";
  return dev->error.empty() ? L"Success" : dev->error.c_str();
}

HID_API_EXPORT const struct hid_api_version* hid_version(void) {
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                       HID_API_VERSION_PATCH};
  return &version;
}

HID_API_EXPORT const char* hid_version_str(void) { return HID_API_VERSION_STR; }

// ---- Introspection -------------------------------------------------------------------------

static void emu_reset(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.counters = {};
  s.first_violation.clear();
  s.last_session.reset();
  s.read_timeouts.clear();
  s.achieved = {};
}

static void emu_counters(k7r_emu_counters* out) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (out != nullptr) *out = s.counters;
}

static int emu_violated(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.first_violation.empty() ? 0 : 1;
}

static size_t emu_violation(char* buffer, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return copy_text(s.first_violation, buffer, size);
}

static size_t emu_image_size(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.last_session ? s.last_session->image.size() : 0;
}

static size_t emu_image(unsigned char* buffer, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.last_session || buffer == nullptr) return 0;
  const size_t n = std::min(size, s.last_session->image.size());
  if (n > 0) std::memcpy(buffer, s.last_session->image.data(), n);
  return n;
}

static long long emu_image_declared_length(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.last_session || !s.last_session->declared_length) return -1;
  return *s.last_session->declared_length;
}

static int emu_image_complete(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.last_session && s.last_session->complete ? 1 : 0;
}

static size_t emu_read_timeouts(int* out, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (out != nullptr)
    std::copy_n(s.read_timeouts.begin(), std::min(size, s.read_timeouts.size()), out);
  return s.read_timeouts.size();
}

static size_t emu_config_errors(char* buffer, size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return copy_text(s.printed_config_errors, buffer, size);
}

const struct k7r_emu_interface* k7r_emu_get_interface(void) {
  static const k7r_emu_interface api{K7R_EMU_INTERFACE_VERSION,
                                     emu_reset,
                                     emu_counters,
                                     emu_violated,
                                     emu_violation,
                                     emu_image_size,
                                     emu_image,
                                     emu_image_declared_length,
                                     emu_image_complete,
                                     emu_config_errors,
                                     emu_read_timeouts};
  return &api;
}

}  // extern "C"
