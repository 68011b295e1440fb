// The devices the emulated library shows: what K7R_EMU_DEVICES describes, and the
// hid_device_info lists that hid_enumerate hands out for them.
#pragma once

#include <hidapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k7r::emu {

inline constexpr std::uint16_t SPEAKER_VENDOR_ID = 0x0416;
inline constexpr std::uint16_t SPEAKER_PRODUCT_ID = 0x3F00;

struct DeviceEntry {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::wstring> product;  // nullopt: the device reports no product string
  std::wstring manufacturer;
  std::wstring serial;
  std::string path;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;

  bool is_speaker() const {
    return vendor_id == SPEAKER_VENDOR_ID && product_id == SPEAKER_PRODUCT_ID;
  }
};

// The path of the device at `index` of the list. Each process that loads the emulated speaker
// has speakers of its own, so the path names the process too: two test programs running side
// by side never see the same device, as two programs on one machine see one real speaker.
std::string device_path(std::size_t index);

// With K7R_EMU_NODES, the path of device `index` is a real file in that folder, standing in for
// its /dev/hidrawN node: every process sees the same path, as every program on a machine sees
// one real speaker's node, whatever its process or user.
std::string node_path(const std::string& nodes_dir, std::size_t index);
// Makes the stand-in node files of `devices` that are missing (without truncating any), as
// the kernel makes a node when a device appears.
void make_node_files(const std::vector<DeviceEntry>& devices);

// The devices of a K7R_EMU_DEVICES value, in enumeration order; entries it cannot understand
// go to `errors` and are left out.
std::vector<DeviceEntry> parse_devices(std::string_view text, std::vector<std::string>& errors);

// A hid_device_info whose strings are malloc'ed, freed by free_device_info.
hid_device_info* make_device_info(const DeviceEntry& entry);
// Frees a whole list.
void free_device_info(hid_device_info* info);
// hid_enumerate's list of the devices that match (0 matches any identifier); nullptr when none
// does, with hidapi's text for that in `error`.
hid_device_info* list_devices(const std::vector<DeviceEntry>& devices, unsigned short vendor_id,
                              unsigned short product_id, const wchar_t*& error);

}  // namespace k7r::emu
