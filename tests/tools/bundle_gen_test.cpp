// The generator's table, built from the edge-case directory, holds every file under its exact
// name and decodes to its exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "edge_ui.hpp"
#include "k7r/app/asset_bundle.hpp"
#include "k7r_edge_bundle.hpp"

namespace k7r {
namespace {

TEST(BundleGeneratorTest, EveryFileRoundTripsUnderItsExactName) {
  const auto table = test::edge_bundle();
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : test::edge_ui_files()) expected["/" + name] = bytes;

  ASSERT_EQ(table.size(), expected.size());
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));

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
