// Writes the edge-case UI directory (see edge_ui.hpp): make_edge_ui <dir> <stamp>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "edge_ui.hpp"

namespace fs = std::filesystem;

namespace {

// Stops at the first file that cannot be written and leaves the earlier ones in place; a folder
// that cannot be created throws instead of returning false.
bool write_files(const fs::path& root,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    const auto file = root / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path root = argv[1];
  const fs::path elsewhere = root.string() + "-elsewhere";
  // Leftovers from an earlier run would otherwise stay in the tree, and creating a link where one
  // already exists fails.
  fs::remove_all(root);
  fs::remove_all(elsewhere);
  if (!write_files(root, k7r::test::edge_ui_files()) ||
      !write_files(elsewhere, k7r::test::edge_elsewhere_files())) {
    return 1;
  }

  std::error_code ec;
  const auto dir_link = root / k7r::test::EDGE_DIR_LINK;
  fs::create_directories(dir_link.parent_path(), ec);
  // Absolute, because a relative target would be resolved from the link's own folder, not from the
  // working directory.
  if (!ec) fs::create_directory_symlink(fs::absolute(elsewhere), dir_link, ec);
  if (!ec) {
    fs::create_symlink(k7r::test::EDGE_FILE_LINK_TARGET, root / k7r::test::EDGE_FILE_LINK, ec);
  }
  if (ec) return 1;

  // Written last, so a run that failed above leaves no new stamp.
  std::ofstream(argv[2]) << "written\n";
  return 0;
}
