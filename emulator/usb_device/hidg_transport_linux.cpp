// The speaker as a USB HID gadget function. usbhid on the host has already dropped the
// report-ID byte: every read of /dev/hidgN returns the packet bytes of one output report,
// whether it came over the interrupt OUT endpoint or as a SET_REPORT on the control pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport.hpp"

namespace k7r::emu::usb {

namespace {

// Larger than any report, so that a report longer than expected shows as such.
constexpr std::size_t READ_BUFFER_LEN = 256;

class HidgTransport final : public Transport {
 public:
  HidgTransport(int fd, std::string udc_file) : fd_(fd), udc_file_(std::move(udc_file)) {}
  ~HidgTransport() override { close(fd_); }
  HidgTransport(const HidgTransport&) = delete;
  HidgTransport& operator=(const HidgTransport&) = delete;

  Status receive(int wait_ms, std::vector<std::uint8_t>& packet, std::string& error) override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Status::Idle;
    if (ready < 0) {
      error = std::string("poll: ") + std::strerror(errno);
      return Status::Ended;
    }
    packet.resize(READ_BUFFER_LEN);
    const ssize_t n = read(fd_, packet.data(), packet.size());
    if (n < 0 && errno == EINTR) return Status::Idle;
    if (n < 0) {
      error = std::string("read: ") + std::strerror(errno);
      return Status::Ended;
    }
    packet.resize(static_cast<std::size_t>(n));
    return Status::Packet;
  }

  bool send(std::span<const std::uint8_t> report, std::string& error) override {
    const ssize_t n = write(fd_, report.data(), report.size());
    if (n < 0) {
      error = std::string("write: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  void unplug() override {
    const int udc = open(udc_file_.c_str(), O_WRONLY);
    if (udc < 0) return;
    const ssize_t ignored = write(udc, "\n", 1);
    (void)ignored;
    close(udc);
  }

 private:
  int fd_;
  std::string udc_file_;
};

}  // namespace

std::unique_ptr<Transport> open_hidg(const std::string& device, const std::string& udc_file,
                                     std::string& error) {
  const int fd = open(device.c_str(), O_RDWR);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<HidgTransport>(fd, udc_file);
}

}  // namespace k7r::emu::usb
