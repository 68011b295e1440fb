// The embedded asset table, generated at build time from tests/fixtures/ui.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "k7r/app/asset_bundle.hpp"
#include "k7r_fixture_bundle.hpp"

namespace k7r {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class AssetBundleTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> fixture(const char* relative) const {
    return file_bytes(fs::path(K7R_FIXTURE_UI_DIR) / relative);
  }

  app::AssetBundle bundle{test::fixture_bundle()};
};

TEST_F(AssetBundleTest, TableHoldsEveryFileOnceSortedAndDecodesToItsBytes) {
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(K7R_FIXTURE_UI_DIR)) {
    if (entry.is_regular_file()) {
      on_disk.push_back("/" + fs::relative(entry.path(), K7R_FIXTURE_UI_DIR).generic_string());
    }
  }
  std::sort(on_disk.begin(), on_disk.end());

  std::vector<std::string> keys;
  for (const auto& entry : bundle.entries()) keys.emplace_back(entry.path);
  EXPECT_EQ(keys, on_disk);

  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto asset = bundle.find(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, file_bytes(fs::path(K7R_FIXTURE_UI_DIR) / key.substr(1)));
  }
  EXPECT_FALSE(bundle.find("/images").has_value()) << "no directory entries";
  EXPECT_FALSE(bundle.find("index.html").has_value()) << "keys begin with /";
}

TEST_F(AssetBundleTest, RequestsResolveAfterNormalisationAndFallBacks) {
  const auto index = fixture("index.html");
  const auto splash = fixture("splashscreen.html");
  const auto welcome = fixture("images/K7R_WELCOME@2x.png");
  const auto script = fixture("assets/index.js");
  const auto logo = fixture("images/velm.svg");
  struct Case {
    const char* request;
    const std::vector<std::uint8_t>& body;
    const char* type;
  };
  const Case cases[] = {
      {"", index, "text/html"},
      {"/", index, "text/html"},
      {"index.html", index, "text/html"},
      {"/index.html", index, "text/html"},
      {"/index.html?lang=en#top", index, "text/html"},
      {"?x=1", index, "text/html"},
      {"/splashscreen.html", splash, "text/html"},
      {"/splashscreen", splash, "text/html"},   // ".html" appended
      {"/splashscreen/", splash, "text/html"},  // trailing "/" dropped first
      {"splashscreen", splash, "text/html"},
      {"/images/K7R_WELCOME@2x.png", welcome, "image/png"},
      {"/images/K7R_WELCOME%402x.png", welcome, "image/png"},
      {"/images/K7R_WELCOME%402x.png?v=2", welcome, "image/png"},
      {"/images/K7R_WELCOME%40", index, "text/html"},
      {"/assets/index.js", script, "text/javascript"},
      {"/assets/index%2Ejs", script, "text/javascript"},
      {"/assets/index.js%3Fv=1", index, "text/html"},  // an escaped "?" is part of the name
      {"/images/K7R_no_speaker.png", fixture("images/K7R_no_speaker.png"), "image/png"},
      {"/images/K7R_NO_SPEAKER.png", index, "text/html"},  // names are case-sensitive
      {"/images/", index, "text/html"},
      {"/missing/page", index, "text/html"},
      {"/images/missing.png", index, "text/html"},
      // A path ending in ".svg" is typed by its name, also when the main page stands in.
      {"/images/velm.svg", logo, "image/svg+xml"},
      {"/images/missing.svg", index, "image/svg+xml"},
      {"/images/missing%2Esvg?v=1", index, "image/svg+xml"},
      {"/images/MISSING.SVG", index, "image/svg+xml"},
      {"/images/velm.svg/", logo, "image/svg+xml"},
      {"/%zz", index, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto asset = bundle.resolve(c.request);
    EXPECT_EQ(asset.bytes, c.body);
    EXPECT_EQ(asset.content_type, c.type);
  }
}

TEST_F(AssetBundleTest, DirectoryIndexIsTriedBeforeTheMainPage) {
  // A table of its own with a page below a directory.
  const auto& fixture_entries = test::fixture_bundle();
  std::vector<app::BundleEntry> entries(fixture_entries.begin(), fixture_entries.end());
  const auto splash = *std::find_if(entries.begin(), entries.end(),
                                    [](const auto& e) { return e.path == "/splashscreen.html"; });
  entries.push_back({"/help/index.html", splash.data, splash.size, splash.raw_size});
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  const app::AssetBundle with_directory(entries);

  EXPECT_EQ(with_directory.resolve("/help").bytes, fixture("splashscreen.html"));
  EXPECT_EQ(with_directory.resolve("/help/").bytes, fixture("splashscreen.html"));
  EXPECT_EQ(with_directory.resolve("/helpdesk").bytes, fixture("index.html"));
}

TEST(AssetContentTypeTest, SignatureFirstThenExtensionAndAlwaysExtensionForSvg) {
  struct Case {
    const char* path;
    std::vector<std::uint8_t> data;
    const char* type;
  };
  const Case cases[] = {
      {"/x.png", bytes("\x89PNG\r\n\x1a\n...."), "image/png"},
      {"/x.bin", bytes("\x89PNG\r\n\x1a\n...."), "image/png"},
      {"/a.woff2", bytes("wOF2...."), "application/font-woff"},
      {"/a.woff", bytes("wOFF...."), "application/font-woff"},
      {"/a.otf", bytes("OTTO...."), "application/font-sfnt"},
      {"/a.ttf", bytes(std::string_view("\0\1\0\0....", 8)), "application/font-sfnt"},
      {"/page", bytes("<!DOCTYPE html>\n<html></html>"), "text/html"},
      {"/page", bytes("\xEF\xBB\xBF  <!doctype HTML><p>"), "text/html"},
      {"/page.js", bytes("<!DOCTYPE html>"), "text/html"},
      {"/page", bytes("<!DOCTYPE htmlx>"), "application/octet-stream"},
      {"/page", bytes("<html><body>"), "application/octet-stream"},
      {"/page.html", bytes("<html><body>"), "text/html"},
      {"/a.js", bytes("export const a = 1;"), "text/javascript"},
      {"/a.css", bytes("body{}"), "text/css"},
      {"/a.CSS", bytes("body{}"), "text/css"},
      {"/logo.svg", bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "image/svg+xml"},
      {"/logo.svg", bytes("<!DOCTYPE html><svg/>"), "image/svg+xml"},
      {"/logo.svg", bytes("\x89PNG\r\n\x1a\n"), "image/svg+xml"},
      {"/a.js", {}, "text/javascript"},
      {"/a.unknown", bytes("data"), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app::asset_content_type(c.path, c.data), c.type);
  }
}

}  // namespace
}  // namespace k7r
