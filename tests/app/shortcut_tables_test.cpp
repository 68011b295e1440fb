// The combinations the application registers are texts; a typo in one is only found when the
// shell parses it at run time. Every entry of both tables must parse, and no two entries may
// name the same combination: registering one would replace the other, and releasing one would
// free both.
#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <vector>

#include "k7r/app/device.hpp"
#include "k7r/app/main.hpp"
#include "k7r/shell/accelerator.hpp"

namespace k7r {
namespace {

TEST(ShortcutTablesTest, EveryBrowserAndQuitShortcutParsesToItsOwnCombination) {
  std::vector<std::string_view> texts(app::BROWSER_SHORTCUTS.begin(), app::BROWSER_SHORTCUTS.end());
  texts.insert(texts.end(), app::QUIT_SHORTCUTS.begin(), app::QUIT_SHORTCUTS.end());
  ASSERT_EQ(texts.size(), 91u);

  std::map<shell::Accelerator, std::string_view> seen;
  for (auto text : texts) {
    SCOPED_TRACE(text);
    const auto parsed = shell::parse_accelerator(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto [it, inserted] = seen.emplace(parsed.value(), text);
    EXPECT_TRUE(inserted) << text << " names the same combination as " << it->second;
  }
}

}  // namespace
}  // namespace k7r
