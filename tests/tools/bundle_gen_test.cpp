// The generator's table, built from the edge-case directory, holds every file under its exact
// name (files reached through links under the link's path) and decodes to its exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "edge_ui.hpp"
#include "k7r/app/asset_bundle.hpp"
#include "k7r_edge_bundle.hpp"

namespace k7r {
namespace {

TEST(BundleGeneratorTest, EveryFileRoundTripsUnderItsExactName) {
  const auto table = test::edge_bundle();
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : test::edge_ui_files()) expected["/" + name] = bytes;
  for (const auto& [name, bytes] : test::edge_elsewhere_files()) {
    expected["/" + std::string(test::EDGE_DIR_LINK) + "/" + name] = bytes;
  }
  expected["/" + std::string(test::EDGE_FILE_LINK)] =
      expected.at("/" + std::string(test::EDGE_FILE_LINK_TARGET));

  std::vector<std::string> keys;
  for (const auto& entry : table) keys.emplace_back(entry.path);
  std::vector<std::string> expected_keys;
  for (const auto& [key, bytes] : expected) expected_keys.push_back(key);
  ASSERT_EQ(keys, expected_keys);

  const app::AssetBundle bundle(table);
  for (const auto& [key, bytes] : expected) {
    SCOPED_TRACE(key);
    const auto asset = bundle.find(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), bytes);
  }

  const auto large = std::find_if(table.begin(), table.end(),
                                  [](const auto& e) { return e.path == "/assets/large.css"; });
  ASSERT_NE(large, table.end());
  EXPECT_LT(large->size * 10, large->raw_size) << "repetitive text is stored compressed";
}

}  // namespace
}  // namespace k7r
