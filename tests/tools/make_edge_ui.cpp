// Writes the edge-case UI directory (see edge_ui.hpp): make_edge_ui <dir> <stamp>
#include <filesystem>
#include <fstream>

#include "edge_ui.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path root = argv[1];
  std::filesystem::remove_all(root);
  for (const auto& [name, bytes] : k7r::test::edge_ui_files()) {
    const auto file = root / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return 1;
  }
  std::ofstream(argv[2]) << "written\n";
  return 0;
}
