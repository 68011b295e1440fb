// k7r-flash: the command-line front end of the protocol core, for service technicians and
// automation. Standard output carries exactly the core's progress and checksum lines.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/command_line.hpp"
#include "k7r/core/speaker_ids.hpp"
#include "k7r/core/updater.hpp"
#include "k7r/image_digest.hpp"
#include "k7r/regular_file.hpp"
#include "k7r/sha256.hpp"
#include "k7r/terminal_text.hpp"

namespace {

using k7r::core::FW_MODE_PRODUCT_ID;
using k7r::core::FW_MODE_VENDOR_ID;

// Exit statuses.
constexpr int OK = 0;
constexpr int UPDATE_FAILED = 1;
constexpr int BAD_USAGE = 2;

constexpr std::string_view USAGE = R"(Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE
       k7r-flash --list
       k7r-flash --help

Writes the firmware IMAGE into the K7R speaker connected in firmware mode (USB HID 0416:3f00).
The file is read whole before the speaker is opened. Standard output shows one progress line
("Wrote {sent}/{total} bytes") and one checksum line per packet.

  --sha256 DIGEST
           write IMAGE only if its SHA-256 digest is DIGEST (64 hexadecimal digits, as
           sha256sum prints them); otherwise the speaker is not touched. Without it, a digest
           file IMAGE.sha256 beside the image (as sha256sum writes it) is checked the same way
           when there is one; DIGEST wins over it. A released k7r-flash (the one a package
           installs) writes no image without a digest: DIGEST or IMAGE.sha256
  --list   print every HID device present: vendor and product identifier in hex, then the
           product name ("Unknown" when the device reports none; control characters are
           written as escapes such as \x1b)
  --help   print this text
  --       end of the options: the next argument is IMAGE, even if it starts with -

Exit status: 0 when the update succeeded; 1 when the update or the listing failed, IMAGE
is too large for the speaker's loader, or another program is updating the speaker (the
reason on standard error); 2 when IMAGE is missing, empty, unreadable, not the image that
DIGEST or IMAGE.sha256 names, IMAGE.sha256 cannot be read (or, in a release, is missing and
no DIGEST is given), or the arguments are wrong (the speaker is then not touched).
)";

// Text from the device, the HID library or the user, as it may be written to a terminal.
std::string safe(std::string_view text) { return k7r::escape_controls(text); }

int list() {
  auto devices = k7r::core::list_devices();
  if (!devices) {
    std::cerr << safe(devices.error().display()) << '\n';
    return UPDATE_FAILED;
  }
  for (const auto& d : *devices) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", d.vendor_id, d.product_id);
    std::cout << ids << "  " << safe(d.name) << '\n';
  }
  return OK;
}

int refuse(const char* path, const k7r::FileError& error) {
  if (error.kind == k7r::FileError::Kind::Empty) {
    std::cerr << "k7r-flash: " << safe(path) << " is empty, not a firmware image\n";
  } else {
    std::cerr << "k7r-flash: cannot read " << safe(path) << ": " << error.reason << '\n';
  }
  return BAD_USAGE;
}

int flash(const char* path, const std::optional<std::string>& sha256) {
  // Opened once, and the image read whole through what was opened, before the speaker is.
  auto file = k7r::RegularFile::open(path);
  if (!file) return refuse(path, file.error());
  // Refused before gigabytes are read into memory, with the core's own error.
  if (auto fits = k7r::core::check_image_len(file->size()); !fits) {
    std::cerr << safe(fits.error().display()) << '\n';
    return UPDATE_FAILED;
  }
  auto image = file->read();
  if (!image) return refuse(path, image.error());
  // Checked before the speaker is looked for: DIGEST when given, else the digest file beside the
  // image, which a release insists on and a development build checks when there is one.
  const auto digest_rule = k7r::installed_digest_rule();
  auto intact = sha256 ? k7r::check_sha256(image->bytes(), *sha256)
                       : k7r::check_image_digest(
                             std::filesystem::path(reinterpret_cast<const char8_t*>(path)),
                             image->bytes(), digest_rule);
  if (!intact) {
    std::cerr << "k7r-flash: " << safe(path)
              << " is not the image to write: " << safe(intact.error()) << '\n';
    return BAD_USAGE;
  }

  auto result = k7r::core::update_firmware(FW_MODE_VENDOR_ID, FW_MODE_PRODUCT_ID, image->bytes());
  if (!result) {
    std::cerr << safe(result.error().display()) << '\n';
    return UPDATE_FAILED;
  }
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments in UTF-8 whatever the platform; a reader that goes away (`k7r-flash IMAGE |
  // head -1`) must not end an update half way: writes to it fail quietly, and the exit status
  // still says how the update went.
  std::vector<std::string> args = k7r::start_command_line(argc, argv);

  // --sha256 DIGEST comes first, once, and goes with an image only.
  std::optional<std::string> sha256;
  const auto later = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--sha256");
  const bool image_named_so = args.size() == 2 && args[0] == "--";
  if (later != args.end() && !image_named_so) {
    std::cerr << (args[0] == "--sha256" ? "k7r-flash: --sha256 is given twice\n"
                                        : "k7r-flash: --sha256 DIGEST goes before IMAGE\n")
              << USAGE;
    return BAD_USAGE;
  }
  if (!args.empty() && args[0] == "--sha256") {
    if (args.size() < 3 || !k7r::parse_sha256(args[1]) || args[1].size() != 64) {
      std::cerr << "k7r-flash: --sha256 takes 64 hexadecimal digits and an IMAGE\n" << USAGE;
      return BAD_USAGE;
    }
    sha256 = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (args.size() == 1 && args[0].starts_with("-") && args[0] != "-") {
      std::cerr << "k7r-flash: --sha256 goes with an IMAGE, not with " << safe(args[0]) << "\n"
                << USAGE;
      return BAD_USAGE;
    }
  }

  if (args.size() == 2 && args[0] == "--") return flash(args[1].c_str(), sha256);
  if (args.size() != 1 || args[0] == "--") {
    std::cerr << USAGE;
    return BAD_USAGE;
  }
  const std::string_view arg = args[0];
  if (arg == "--help" || arg == "-h") {
    std::cout << USAGE;
    return OK;
  }
  if (arg == "--list") return list();
  if (arg.starts_with("-")) {
    std::cerr << "k7r-flash: unknown option " << safe(arg) << "\n" << USAGE;
    return BAD_USAGE;
  }
  return flash(args[0].c_str(), sha256);
}
