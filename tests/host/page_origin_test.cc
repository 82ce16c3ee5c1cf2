/*
 * Tests the origin rules of the page. is_app_uri accepts only the lowercase tavindb scheme with
 * host app followed by a path. Navigation also admits blob URIs of that origin. Documents load
 * only in the top frame. asset_path_of maps app URIs to embedded paths, and app_uri maps them
 * back.
 */
#include "host/page_origin.h"

#include <gtest/gtest.h>

namespace tavin::host {
namespace {

TEST(PageOriginTest, OnlyTheAppOriginMayNavigate) {
  struct Case {
    const char* uri;
    bool app;
    bool navigable;
  };
  // An origin without a slash, a longer host, userinfo before @, an upper-case scheme and every
  // other scheme are refused. A blob of the app may be navigated to but is not an app URI.
  const Case cases[] = {
      {"tavindb://app/index.html", true, true},
      {"tavindb://app/", true, true},
      {"tavindb://app/index.html#after", true, true},
      {"blob:tavindb://app/6f1c2e4a", false, true},
      {"tavindb://app", false, false},
      {"tavindb://app.evil/", false, false},
      {"tavindb://app@evil/", false, false},
      {"tavindb://other/index.html", false, false},
      {"TAVINDB://app/index.html", false, false},
      {"https://example.com/", false, false},
      {"blob:https://example.com/1", false, false},
      {"data:text/html,x", false, false},
      {"about:blank", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
    EXPECT_EQ(is_allowed_navigation(c.uri), c.navigable) << c.uri;
  }
}

TEST(PageOriginTest, OnlyTheTopFrameLoadsDocuments) {
  struct Case {
    const char* uri;
    bool top;
    bool loads;
  };
  const Case cases[] = {
      {"tavindb://app/index.html", true, true},
      {"blob:tavindb://app/6f1c2e4a", true, true},
      {"tavindb://app/index.html", false, false},
      {"blob:tavindb://app/6f1c2e4a", false, false},
      {"about:blank", false, false},
      {"https://example.com/", true, false},
      {"https://example.com/", false, false},
  };
  // A subframe is refused even app URIs, and the top frame is refused any other origin.
  for (const Case& c : cases) EXPECT_EQ(may_load_document(c.uri, c.top), c.loads) << c.uri << " " << c.top;
}

TEST(PageOriginTest, AssetPathsComeOnlyFromTheAppOrigin) {
  EXPECT_EQ(asset_path_of("tavindb://app/index.html"), "/index.html");
  // The root path maps to the page.
  EXPECT_EQ(asset_path_of("tavindb://app/"), "/index.html");
  // Query and fragment are dropped before the path is returned.
  EXPECT_EQ(asset_path_of("tavindb://app/app-icon.png?v=2#x"), "/app-icon.png");
  EXPECT_EQ(asset_path_of("tavindb://app/index.html#top"), "/index.html");
  EXPECT_EQ(asset_path_of("tavindb://elsewhere/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_of("https://app/index.html"), std::nullopt);
  EXPECT_EQ(app_uri("/index.html"), "tavindb://app/index.html");
}

}  // namespace
}  // namespace tavin::host
