// Build-time generator of the embedded asset table: compresses every file below a UI build
// directory with Brotli (quality 11) and writes a C++ source with one sorted table of
// k7r::app::BundleEntry, plus a header declaring the function that returns it.
//
//   k7r-bundle-gen <ui dir> <out.cpp> <out.hpp> <qualified::function> [<depfile>]
//
// Files are written only when their text changes, so an unchanged UI rebuilds nothing.
// The optional depfile lists every input file for the build tool.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;  // "/assets/index.js"
  fs::path file;
};

bool read_file(const fs::path& file, std::vector<std::uint8_t>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;  // only for inputs too large to bound
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), raw.data(), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// The bytes as adjacent string literals: compact to compile, unlike a list of numbers.
void write_literal(std::ostream& os, const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t per_line = 64;
  if (bytes.empty()) {
    os << "    \"\"";
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i += per_line) {
    os << "    \"";
    const std::size_t end = std::min(bytes.size(), i + per_line);
    for (std::size_t k = i; k < end; ++k) {
      // Octal escapes of three digits never swallow the next character.
      const unsigned b = bytes[k];
      os << '\\' << static_cast<char>('0' + ((b >> 6) & 7))
         << static_cast<char>('0' + ((b >> 3) & 7)) << static_cast<char>('0' + (b & 7));
    }
    os << "\"";
    if (end < bytes.size()) os << "\n";
  }
}

std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool write_if_changed(const fs::path& file, const std::string& text) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return true;
    }
  }
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// "k7r::app::ui_bundle" -> namespace "k7r::app", name "ui_bundle".
void split_function(const std::string& qualified, std::string& ns, std::string& name) {
  const auto cut = qualified.rfind("::");
  if (cut == std::string::npos) {
    name = qualified;
    return;
  }
  ns = qualified.substr(0, cut);
  name = qualified.substr(cut + 2);
}

// Make-style depfile: spaces in names are escaped.
std::string depfile_name(const fs::path& p) {
  std::string out;
  for (char c : p.generic_string()) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "k7r-bundle-gen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    return fail(
        "usage: k7r-bundle-gen <ui dir> <out.cpp> <out.hpp> <namespace::function> [<depfile>]");
  }
  const fs::path root = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_hpp = argv[3];
  std::string ns, function;
  split_function(argv[4], ns, function);

  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("no UI directory at " + root.string());

  std::vector<Input> inputs;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::follow_directory_symlink, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // The name inside the tree, links left unresolved: a file reached through a link is
    // stored under the link's path, not under where the link points.
    inputs.push_back({"/" + it->path().lexically_relative(root).generic_string(), it->path()});
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.key < b.key; });
  if (std::none_of(inputs.begin(), inputs.end(),
                   [](const Input& i) { return i.key == "/index.html"; })) {
    return fail("the UI directory " + root.string() + " has no index.html");
  }

  std::ostringstream cpp;
  cpp << "// Generated by k7r-bundle-gen from " << root.generic_string() << ". Do not edit.\n"
      << "#include \"" << out_hpp.filename().string() << "\"\n\n"
      << "namespace {\n\n";
  std::size_t raw_total = 0, stored_total = 0;
  std::vector<std::uint8_t> raw, packed;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!read_file(inputs[i].file, raw)) return fail("cannot read " + inputs[i].file.string());
    if (!compress(raw, packed)) return fail("cannot compress " + inputs[i].file.string());
    raw_total += raw.size();
    stored_total += packed.size();
    cpp << "// " << inputs[i].key << ": " << raw.size() << " bytes, " << packed.size()
        << " stored\n"
        << "constexpr char data_" << i << "[] =\n";
    write_literal(cpp, packed);
    cpp << ";\n"
        << "constexpr std::size_t raw_" << i << " = " << raw.size() << ";\n\n";
  }
  cpp << "const k7r::app::BundleEntry entries[] = {\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    cpp << "    {\"" << escape_key(inputs[i].key)
        << "\", reinterpret_cast<const unsigned char*>(data_" << i << "), sizeof data_" << i
        << " - 1, raw_" << i << "},\n";
  }
  cpp << "};\n\n}  // namespace\n\n";
  if (!ns.empty()) cpp << "namespace " << ns << " {\n\n";
  cpp << "std::span<const k7r::app::BundleEntry> " << function << "() { return entries; }\n";
  if (!ns.empty()) cpp << "\n}  // namespace " << ns << "\n";

  std::ostringstream hpp;
  hpp << "// Generated by k7r-bundle-gen. Do not edit.\n"
      << "#pragma once\n\n"
      << "#include <span>\n\n"
      << "#include \"k7r/app/bundle_entry.hpp\"\n\n";
  if (!ns.empty()) hpp << "namespace " << ns << " {\n\n";
  hpp << "// " << inputs.size() << " assets, " << raw_total << " bytes, " << stored_total
      << " stored.\n"
      << "std::span<const k7r::app::BundleEntry> " << function << "();\n";
  if (!ns.empty()) hpp << "\n}  // namespace " << ns << "\n";

  if (!write_if_changed(out_hpp, hpp.str())) return fail("cannot write " + out_hpp.string());
  if (!write_if_changed(out_cpp, cpp.str())) return fail("cannot write " + out_cpp.string());

  if (argc == 6) {
    std::ostringstream dep;
    dep << depfile_name(out_cpp) << ":";
    for (const auto& input : inputs) {
      // A path from the root directory is kept as given: under Wine, fs::absolute would put
      // a drive letter before the build machine's own path.
      const fs::path file = input.file.has_root_directory() ? input.file : fs::absolute(input.file);
      dep << " \\\n  " << depfile_name(file);
    }
    dep << "\n";
    if (!write_if_changed(argv[5], dep.str())) return fail(std::string("cannot write ") + argv[5]);
  }
  std::printf("k7r-bundle-gen: %zu assets, %zu bytes, %zu stored\n", inputs.size(), raw_total,
              stored_total);
  return 0;
}
