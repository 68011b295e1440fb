/*
 * Parses the text that describes the plugged-in devices and builds hidapi's linked lists from the
 * result. parse_devices takes each item's defaults from kind_defaults, lets decode_text replace
 * the product string, and derives path and serial from the position among accepted entries.
 * list_devices filters those entries and chains the nodes that make_device_info allocates. The
 * nodes hold their own C-heap copies of every string, so a list stays valid when the entries
 * change, until free_device_info releases it.
 */
#include "device_table.hpp"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
// getpid, on Linux and in mingw-w64's C runtime alike.
#include <unistd.h>

#include "k7r/emu/setting_text.hpp"
#include "k7r/utf16_text.hpp"
#include "k7r/utf8_text.hpp"

namespace k7r::emu {

namespace {

// Appends a code value as wchar_t text: UTF-32 on Linux; UTF-16 on Windows, where a value
// beyond the BMP takes a surrogate pair and one beyond Unicode has no form (false).
bool append_wide(std::wstring& out, std::uint32_t value) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (value > 0x10FFFF) return false;
    std::u16string units;
    append_utf16(units, static_cast<char32_t>(value));
    out.append(units.begin(), units.end());
  } else {
    out.push_back(static_cast<wchar_t>(value));
  }
  return true;
}

// UTF-8 to wchar_t text, with \u{HEX} standing for any code value (even ones that are not valid
// text, such as lone surrogates or values above 0x10FFFF) and \\ for a backslash.
std::optional<std::wstring> decode_text(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      if (s.substr(i, 2) == "\\\\") {
        out.push_back(L'\\');
        i += 2;
        continue;
      }
      const auto close = s.find('}', i);
      if (s.substr(i, 3) != "\\u{" || close == std::string_view::npos) return std::nullopt;
      const auto value = parse_u32(s.substr(i + 3, close - i - 3), 16);
      if (!value || !append_wide(out, *value)) return std::nullopt;
      i = close + 1;
      continue;
    }
    const auto code = decode_utf8(s.substr(i));
    if (!code || !append_wide(out, code->value)) return std::nullopt;
    i += code->length;
  }
  return out;
}

// Sets known to false when kind is neither a name listed here nor a valid identifier pair; the
// returned entry is then not to be used.
DeviceEntry kind_defaults(std::string_view kind, bool& known) {
  DeviceEntry d;
  known = true;
  if (kind == "speaker") {
    d.vendor_id = SPEAKER_VENDOR_ID;
    d.product_id = SPEAKER_PRODUCT_ID;
    d.product = L"K7R ISP";
    d.manufacturer = L"VELM Audio";
    d.usage_page = 0xFF00;
    d.usage = 0x01;
  } else if (kind == "keyboard") {
    d.vendor_id = 0x1A2B;
    d.product_id = 0x0001;
    d.product = L"USB Keyboard";
    d.manufacturer = L"Generic";
    d.usage_page = 0x01;
    d.usage = 0x06;
  } else if (kind == "mouse") {
    d.vendor_id = 0x1A2B;
    d.product_id = 0x0002;
    d.product = L"USB Optical Mouse";
    d.manufacturer = L"Generic";
    d.usage_page = 0x01;
    d.usage = 0x02;
  } else {
    // VVVV:PPPP in hexadecimal.
    const auto colon = kind.find(':');
    const auto vid = parse_u32(kind.substr(0, colon), 16);
    const auto pid =
        colon == std::string_view::npos ? std::nullopt : parse_u32(kind.substr(colon + 1), 16);
    // Checked before the narrowing casts, which would otherwise turn 10000 into 0. A text without
    // a colon fails here as well, because pid is then nullopt.
    if (!vid || !pid || *vid > 0xFFFF || *pid > 0xFFFF) {
      known = false;
      return d;
    }
    d.vendor_id = static_cast<std::uint16_t>(*vid);
    d.product_id = static_cast<std::uint16_t>(*pid);
    d.product = L"HID Device";
    d.manufacturer = L"Generic";
    // A speaker given by its numbers gets the same strings and usage as one given by name. The
    // recursion ends after one step, since "speaker" takes the first branch.
    if (d.is_speaker()) {
      d = kind_defaults("speaker", known);
    } else {
      d.usage_page = 0xFF00;
      d.usage = 0x01;
    }
  }
  return d;
}

// nullopt becomes a null pointer, whereas an empty string becomes an allocated empty one. The
// memory comes from malloc because free_device_info releases it with std::free; the extra element
// holds the terminator.
wchar_t* dup_wide(const std::optional<std::wstring>& text) {
  if (!text) return nullptr;
  auto* copy = static_cast<wchar_t*>(std::malloc((text->size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text->c_str(), text->size() + 1);
  return copy;
}

}  // namespace

std::vector<DeviceEntry> parse_devices(std::string_view text, std::vector<std::string>& errors) {
  std::vector<DeviceEntry> devices;
  text = trim(text);
  if (text.empty() || text == "none") return devices;
  for (const auto item : split_items(text, ";")) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const auto kind = trim(item.substr(0, eq));
    bool known = false;
    DeviceEntry d = kind_defaults(kind, known);
    if (!known) {
      errors.push_back("K7R_EMU_DEVICES: unknown device \"" + std::string(kind) + "\"");
      continue;
    }
    if (eq != std::string_view::npos) {
      const auto product = item.substr(eq + 1);
      // "@null" is compared before decoding and makes the device report no product string;
      // "speaker=" with nothing after it gives an empty string instead.
      if (product == "@null") {
        d.product.reset();
      } else if (auto decoded = decode_text(product)) {
        d.product = std::move(*decoded);
      } else {
        errors.push_back("K7R_EMU_DEVICES: cannot decode product string \"" + std::string(product) +
                         "\"");
        // Drops the whole entry rather than falling back to the default product, and uses up no
        // index.
        continue;
      }
    }
    const auto index = devices.size();
    d.path = device_path(index);
    // Adding 1000 and cutting the first digit pads with zeros: index 0 gives "1000" and so EMU000,
    // index 12 gives EMU012.
    d.serial = L"EMU" + std::to_wstring(1000 + index).substr(1);
    devices.push_back(std::move(d));
  }
  return devices;
}

std::string device_path(std::size_t index) {
  return "k7r-emu:" + std::to_string(getpid()) + ":hidraw" + std::to_string(index);
}

std::string node_path(const std::string& nodes_dir, std::size_t index) {
#ifdef _WIN32
  return nodes_dir + "\\hidraw" + std::to_string(index);
#else
  return nodes_dir + "/hidraw" + std::to_string(index);
#endif
}

void make_node_files(const std::vector<DeviceEntry>& devices) {
  // Append mode creates a missing file and leaves the content of an existing one alone. Each
  // temporary stream closes at once, and a failure to open is ignored.
  for (const auto& d : devices) std::ofstream(d.path, std::ios::binary | std::ios::app);
}

// Returns null when the node itself cannot be allocated; a string whose allocation fails is left
// null in the node. The caller owns the result.
hid_device_info* make_device_info(const DeviceEntry& entry) {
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

void free_device_info(hid_device_info* info) {
  while (info != nullptr) {
    // The link has to be read before its node is freed. A null list is accepted and does nothing.
    hid_device_info* next = info->next;
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
    info = next;
  }
}

hid_device_info* list_devices(const std::vector<DeviceEntry>& devices, unsigned short vendor_id,
                              unsigned short product_id, const wchar_t*& error) {
  hid_device_info* head = nullptr;
  // tail points at the slot to fill next, first head and then the last node's next, so the list
  // keeps the order of devices without a special case for the first match.
  hid_device_info** tail = &head;
  for (const auto& d : devices) {
    if ((vendor_id != 0 && vendor_id != d.vendor_id) ||
        (product_id != 0 && product_id != d.product_id)) {
      continue;
    }
    *tail = make_device_info(d);
    // After a failed allocation tail stays put, so the next match fills the same slot and the list
    // remains properly terminated.
    if (*tail != nullptr) tail = &(*tail)->next;
  }
  // The error texts are string literals, so the caller may keep the pointer and must not free it.
  // A non-empty list leaves the empty text.
  error = L"";
  if (head == nullptr) {
    error = vendor_id == 0 && product_id == 0
                ? L"No HID devices found in the system."
                : L"No HID devices with requested VID/PID found in the system.";
  }
  return head;
}

}  // namespace k7r::emu
