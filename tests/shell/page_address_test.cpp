// The app's own address and the rules on addresses that every backend applies.
#include <gtest/gtest.h>

#include <string>

#include "page_address.hpp"

namespace k7r::shell {
namespace {

// However many slashes the page starts with (none, one or two here), exactly one follows the host.
// Otherwise "//pages/splash.html" could be read as naming a host "pages". An empty page gives the
// root.
TEST(PageAddress, AWindowLoadsItsPageFromTheAppsOrigin) {
  const struct {
    const char* page;
    const char* address;
  } cases[] = {
      {"index.html", "app://localhost/index.html"},
      {"/index.html", "app://localhost/index.html"},
      {"//pages/splash.html", "app://localhost/pages/splash.html"},
      {"", "app://localhost/"},
  };
  for (const auto& [page, address] : cases) {
    EXPECT_EQ(page_address(page), address) << page;
  }
}

TEST(PageAddress, TheResolverGetsThePathAsWrittenWithoutQueryAndFragment) {
  const struct {
    const char* address;
    const char* path;
  } cases[] = {
      {"app://localhost/index.html", "/index.html"},
      {"app://localhost/images/a%402x.png", "/images/a%402x.png"},
      {"app://localhost/assets/app.js?v=2", "/assets/app.js"},
      {"app://localhost/index.html#update", "/index.html"},
      {"app://localhost/a.css?x=1#y", "/a.css"},
      {"app://localhost?x=/y", "/"},
      {"app://localhost", "/"},
      {"app:", "/"},
  };
  for (const auto& [address, path] : cases) {
    EXPECT_EQ(asset_path(address), path) << address;
  }
}

TEST(PageAddress, AViewNavigatesOnlyToTheAppsOwnPagesAndEmptyDocuments) {
  for (const char* address :
       {"app://localhost/index.html", "APP://localhost/", "about:blank", "about:srcdoc"}) {
    EXPECT_TRUE(may_navigate(address)) << address;
  }
  for (const char* address : {"https://example.org/", "file:///etc/passwd", "about:blank#x",
                              "application://x", "app", "", "app://elsewhere/index.html"}) {
    EXPECT_FALSE(may_navigate(address)) << address;
  }
}

}  // namespace
}  // namespace k7r::shell
