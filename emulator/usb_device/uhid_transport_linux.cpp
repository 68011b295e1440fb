// The speaker as a uhid device: the kernel's HID core without USB. uhid hands over the raw
// write, report-ID byte included, so this side drops a leading 0 exactly as usbhid does.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "transport.hpp"

namespace k7r::emu::usb {

namespace {

constexpr std::uint16_t SPEAKER_VENDOR_ID = 0x0416;
constexpr std::uint16_t SPEAKER_PRODUCT_ID = 0x3F00;
// Vendor page, one 64-byte input and one 64-byte output report, no report IDs: the same
// descriptor as the gadget's.
constexpr std::uint8_t REPORT_DESCRIPTOR[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                              0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                              0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};

// Owns the descriptor, over which the kernel and this object exchange one `uhid_event` per read or
// write. The device exists from a successful `create` until `unplug` or the destructor.
class UhidTransport final : public Transport {
 public:
  explicit UhidTransport(int fd) : fd_(fd) {}
  ~UhidTransport() override {
    unplug();
    close(fd_);
  }
  UhidTransport(const UhidTransport&) = delete;
  UhidTransport& operator=(const UhidTransport&) = delete;

  // Handles at most one event per call. Only an output report becomes a Packet; the others are
  // dealt with here and give Idle, which can therefore come before `wait_ms` has passed.
  Status receive(int wait_ms, std::vector<std::uint8_t>& packet, std::string& error) override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Status::Idle;
    if (ready < 0) {
      error = std::string("poll: ") + std::strerror(errno);
      return Status::Ended;
    }
    uhid_event ev{};
    const ssize_t n = read(fd_, &ev, sizeof ev);
    if (n < 0 && errno == EINTR) return Status::Idle;
    if (n < 0) {
      error = std::string("read: ") + std::strerror(errno);
      return Status::Ended;
    }
    switch (ev.type) {
      case UHID_OPEN:
        ++opens_;
        return Status::Idle;
      case UHID_CLOSE:
        ++closes_;
        return Status::Idle;
      case UHID_OUTPUT: {
        const std::uint8_t* data = ev.u.output.data;
        std::size_t size = std::min<std::size_t>(ev.u.output.size, UHID_DATA_MAX);
        // Only one byte goes: a 65-byte write of 0 and 64 data bytes gives a 64-byte packet, and
        // data that itself starts with 0 keeps that 0.
        if (size > 0 && data[0] == 0) {
          ++data;
          --size;
        }
        packet.assign(data, data + size);
        return Status::Packet;
      }
      case UHID_GET_REPORT:
        // The loader has no feature or input reports to give.
        reply(UHID_GET_REPORT_REPLY, ev.u.get_report.id);
        ++other_requests_;
        return Status::Idle;
      case UHID_SET_REPORT:
        // Unlike on the gadget, a report sent this way does not become a packet: the host gets an
        // error, and only the counter records it.
        reply(UHID_SET_REPORT_REPLY, ev.u.set_report.id);
        ++other_requests_;
        return Status::Idle;
      default:
        return Status::Idle;
    }
  }

  bool send(std::span<const std::uint8_t> report, std::string& error) override {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    // The report goes out with no ID byte in front, since the descriptor declares no report IDs.
    ev.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::copy(report.begin(), report.end(), ev.u.input2.data);
    if (write(fd_, &ev, sizeof ev) < 0) {
      error = std::string("write: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  void unplug() override {
    if (destroyed_) return;
    // Set before the write, so the destroy event is sent at most once, even when the destructor
    // follows an explicit unplug.
    destroyed_ = true;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    const ssize_t ignored = write(fd_, &ev, sizeof ev);
    (void)ignored;
  }

  std::string summary() const override {
    // Starts with a space because the caller prints it directly after the last value of its
    // summary line.
    return " opens=" + std::to_string(opens_) + " closes=" + std::to_string(closes_) +
           " other_requests=" + std::to_string(other_requests_);
  }

  // Must succeed before the object is used as a transport: until then the descriptor has no device
  // behind it.
  bool create(const std::string& name, std::string& error) {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    auto& c = ev.u.create2;
    // The event starts zeroed and the last byte is never written, so a name that is too long is
    // cut but still terminated.
    std::strncpy(reinterpret_cast<char*>(c.name), name.c_str(), sizeof c.name - 1);
    std::strncpy(reinterpret_cast<char*>(c.phys), "k7r-usb-speaker", sizeof c.phys - 1);
    c.rd_size = sizeof REPORT_DESCRIPTOR;
    // Programs on the host see a USB device by its bus type, although no USB is involved.
    c.bus = BUS_USB;
    c.vendor = SPEAKER_VENDOR_ID;
    c.product = SPEAKER_PRODUCT_ID;
    c.version = 0x0100;
    std::memcpy(c.rd_data, REPORT_DESCRIPTOR, sizeof REPORT_DESCRIPTOR);
    if (write(fd_, &ev, sizeof ev) < 0) {
      error = std::string("UHID_CREATE2: ") + std::strerror(errno);
      // No device came into being, so the destructor must not send a destroy event for one.
      destroyed_ = true;
      return false;
    }
    return true;
  }

 private:
  // Refuses a request with EIO. The host's call waits for this answer until uhid times out, and
  // `id` must be the request's own for the kernel to match the two.
  void reply(std::uint32_t type, std::uint32_t id) {
    uhid_event ev{};
    ev.type = type;
    if (type == UHID_GET_REPORT_REPLY) {
      ev.u.get_report_reply.id = id;
      ev.u.get_report_reply.err = EIO;
    } else {
      ev.u.set_report_reply.id = id;
      ev.u.set_report_reply.err = EIO;
    }
    const ssize_t ignored = write(fd_, &ev, sizeof ev);
    (void)ignored;
  }

  int fd_;
  bool destroyed_ = false;
  int opens_ = 0;
  int closes_ = 0;
  int other_requests_ = 0;
};

}  // namespace

std::unique_ptr<Transport> open_uhid(const std::string& name, std::string& error) {
  const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("/dev/uhid: ") + std::strerror(errno);
    return nullptr;
  }
  auto transport = std::make_unique<UhidTransport>(fd);
  // On failure the transport goes out of scope here, which closes the descriptor; `error` has been
  // set by `create`.
  if (!transport->create(name, error)) return nullptr;
  return transport;
}

}  // namespace k7r::emu::usb
