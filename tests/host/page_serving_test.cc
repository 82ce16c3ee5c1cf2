#include "host/page_serving.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "host/embedded_assets.h"
#include "support/temp_dir.h"

namespace tavin::host {
namespace {

using tavin::testing::read_file;

TEST(PageServingTest, ResponsesForbidFramesWorkersAndObjects) {
  EXPECT_EQ(kFramePolicy, "frame-src 'none'; child-src 'none'; object-src 'none'");
  const std::string frames(kFramePolicy);
  struct Case {
    std::optional<std::string> configured;
    std::string header;
  };
  // A configured policy is kept as it is, as a policy of its own beside
  // the frame policy: both are enforced.
  const Case cases[] = {
      {std::nullopt, frames},
      {"", frames},
      {" ;, ", frames},
      {"default-src 'self'", "default-src 'self', " + frames},
      {"default-src 'self'; frame-src *; ", "default-src 'self'; frame-src *, " + frames},
      {"script-src 'self', img-src data:", "script-src 'self', img-src data:, " + frames},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_security_policy(c.configured), c.header) << c.configured.value_or("(none)");
    PageSettings page;
    page.content_security_policy = c.configured;
    const auto headers = app_response_headers(page);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(headers[0].second, c.header);
  }
}

TEST(PageServingTest, ContentTypesFitTheFiles) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/bridge.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

TEST(PageServingTest, EmbeddedFilesDecompressToTheirSources) {
  const EmbeddedAssets& assets = embedded_assets();
  ASSERT_EQ(assets.files.size(), 2u);
  EXPECT_EQ(assets.files[0].path, "/index.html");
  EXPECT_EQ(assets.files[1].path, "/app-icon.png");
  const std::filesystem::path ui = TAVIN_UI_DIR;
  // The page is served as the one document the packer joined.
  const std::pair<const char*, std::filesystem::path> sources[] = {
      {"/index.html", TAVIN_JOINED_PAGE}, {"/app-icon.png", ui / "app-icon.png"}};
  for (const auto& [path, source] : sources) {
    auto bytes = load_asset(assets, path);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, read_file(source)) << path;
  }
  // The bridge and its transport are injected, not served.
  EXPECT_EQ(assets.bridge_script, read_file(ui / "bridge.js"));
  EXPECT_EQ(assets.bridge_transport, read_file(ui / "bridge-transport.js"));
  EXPECT_FALSE(load_asset(assets, "/bridge.js").ok());
  EXPECT_FALSE(load_asset(assets, "/bridge-transport.js").ok());
  EXPECT_EQ(load_asset(assets, "/missing.html").error(), "no embedded file /missing.html");
}

TEST(PageServingTest, DamagedEntryIsAnErrorNotGarbage) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile files[] = {{"/index.html", garbage, 100}};
  const EmbeddedAssets assets{files, "", ""};
  EXPECT_EQ(load_asset(assets, "/index.html").error(), "embedded file /index.html is damaged");
}

}  // namespace
}  // namespace tavin::host
