// k7r-flash: the command-line front end of the protocol core, for service technicians and
// automation. Standard output carries exactly the core's progress and checksum lines.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/core/updater.hpp"

namespace {

// The usage text spells this pair out as 0416:3f00, so a change here needs one there too.
constexpr std::uint16_t FW_MODE_VENDOR_ID = 0x0416;
constexpr std::uint16_t FW_MODE_PRODUCT_ID = 0x3F00;

// Exit statuses.
constexpr int OK = 0;
constexpr int UPDATE_FAILED = 1;
constexpr int BAD_USAGE = 2;

constexpr std::string_view USAGE = R"(Usage: k7r-flash IMAGE
       k7r-flash --list
       k7r-flash --help

Writes the firmware IMAGE into the K7R speaker connected in firmware mode (USB HID 0416:3f00).
The file is read whole before the speaker is opened. Standard output shows one progress line
("Wrote {sent}/{total} bytes") and one checksum line per packet.

  --list   print every HID device present: vendor and product identifier in hex, then the
           product name ("Unknown" when the device reports none)
  --help   print this text

Exit status: 0 when the update succeeded; 1 when the update or the listing failed, or IMAGE
is too large for the speaker's loader (the reason on standard error); 2 when IMAGE is
missing, empty, unreadable or the arguments are wrong (the speaker is then not touched).
)";

// With no device present it prints nothing and still returns OK; only a failed listing gives
// UPDATE_FAILED.
int list() {
  auto devices = k7r::core::list_devices();
  if (!devices) {
    std::cerr << devices.error().display() << '\n';
    return UPDATE_FAILED;
  }
  for (const auto& d : *devices) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", d.vendor_id, d.product_id);
    std::cout << ids << "  " << d.name << '\n';
  }
  return OK;
}

// Checks run from cheap to costly, and the core's update is called only once the whole image is in
// memory, so a bad file ends the run before that call. File trouble returns BAD_USAGE, a refusal
// by the core UPDATE_FAILED.
int flash(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) {
    std::cerr << "k7r-flash: cannot read " << path << ": " << std::strerror(errno) << '\n';
    return BAD_USAGE;
  }
  // For a directory or a pipe, st_size does not tell how many bytes a read would give, and the
  // buffer below is sized from it.
  if (!S_ISREG(info.st_mode)) {
    std::cerr << "k7r-flash: cannot read " << path << ": not a regular file\n";
    return BAD_USAGE;
  }
  if (info.st_size == 0) {
    std::cerr << "k7r-flash: " << path << " is empty, not a firmware image\n";
    return BAD_USAGE;
  }
  // Refused before gigabytes are read into memory, with the core's own error.
  if (auto fits = k7r::core::check_image_len(static_cast<std::uint64_t>(info.st_size)); !fits) {
    std::cerr << fits.error().display() << '\n';
    return UPDATE_FAILED;
  }

  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(info.st_size));
  // The file must still have exactly the size stat reported. If that was 1000 bytes and 900 are
  // left, the read fails; if there are now 1001, the read succeeds but peek finds another byte
  // instead of the end.
  if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size())) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    std::cerr << "k7r-flash: cannot read " << path << ": the file changed or a read failed\n";
    return BAD_USAGE;
  }

  auto result = k7r::core::update_firmware(FW_MODE_VENDOR_ID, FW_MODE_PRODUCT_ID, image);
  if (!result) {
    std::cerr << result.error().display() << '\n';
    return UPDATE_FAILED;
  }
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << USAGE;
    return BAD_USAGE;
  }
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    std::cout << USAGE;
    return OK;
  }
  if (arg == "--list") return list();
  // A file whose name starts with a dash has to be given with a folder, as in ./-image.bin.
  if (arg.starts_with("-")) {
    std::cerr << "k7r-flash: unknown option " << arg << "\n" << USAGE;
    return BAD_USAGE;
  }
  // Passes argv[1] rather than arg, since stat needs a zero-terminated string and a string_view
  // does not promise one.
  return flash(argv[1]);
}
