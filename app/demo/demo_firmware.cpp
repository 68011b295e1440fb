// Writes a deterministic pseudo-random stand-in for the firmware image, so that a build tree
// can run a whole update against the emulated speaker. The maker's image is never built.
//
//   k7r-demo-firmware <output file> [<size in bytes>]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: k7r-demo-firmware <output file> [<size in bytes>]\n");
    return 1;
  }
  const std::filesystem::path out = argv[1];
  const std::size_t size = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 256 * 1024;

  // xorshift64*, fixed seed: the same bytes on every build.
  std::uint64_t state = 0x4B37525F44454D4FULL;
  std::vector<char> image(size);
  for (auto& byte : image) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    byte = static_cast<char>((state * 0x2545F4914F6CDD1DULL) >> 56);
  }

  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(image.data(), static_cast<std::streamsize>(image.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "k7r-demo-firmware: cannot write %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
