// How the device program meets the host: a USB HID gadget function (/dev/hidgN, behind the
// kernel's usbhid on the host side) or a uhid device (/dev/uhid, no USB at all).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace k7r::emu::usb {

class Transport {
 public:
  enum class Status { Packet, Idle, Ended };

  virtual ~Transport() = default;

  // Waits up to `wait_ms` for the next output report. Packet: `packet` holds it as the
  // loader would receive it (no report ID); Idle: nothing came; Ended: the transport failed
  // (`error` says why).
  virtual Status receive(int wait_ms, std::vector<std::uint8_t>& packet, std::string& error) = 0;
  // Sends one input report; false with `error` when it could not be queued.
  virtual bool send(std::span<const std::uint8_t> report, std::string& error) = 0;
  // Takes the device off the bus, as pulling the cable would.
  virtual void unplug() = 0;
  // Extra " key=value" pairs for the closing summary line.
  virtual std::string summary() const { return {}; }
};

// The gadget's HID function node and the gadget's UDC file (written empty to unplug).
std::unique_ptr<Transport> open_hidg(const std::string& device, const std::string& udc_file,
                                     std::string& error);

// A uhid device named `name` with the speaker's identifiers and report descriptor.
std::unique_ptr<Transport> open_uhid(const std::string& name, std::string& error);

}  // namespace k7r::emu::usb
