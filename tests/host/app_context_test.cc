#include "host/app_context.h"

#include <gtest/gtest.h>

namespace tavin {
namespace {

TEST(AppContextTest, FixedIdentityAndOneFramelessWindow) {
  static const EmbeddedFile files[] = {{"/index.html", {}, 0}};
  const EmbeddedAssets assets{files, "/* bridge */", "/* transport */", "'sha256-script'", "'sha256-style'"};
  const ApplicationContext context = build_application_context(assets);

  EXPECT_EQ(context.identity.product_name, "TavinDB Studio");
  EXPECT_EQ(context.identity.version, "1.0.4");
  EXPECT_EQ(context.identity.version_major, 1);
  EXPECT_EQ(context.identity.version_minor, 0);
  EXPECT_EQ(context.identity.version_patch, 4);
  EXPECT_EQ(context.identity.identifier, "ambervalesoft.tavindb");

  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "/index.html");
  EXPECT_EQ(window.title, "TavinDB Studio v1.0.4");
  EXPECT_EQ(window.width, 1000);
  EXPECT_EQ(window.height, 700);
  EXPECT_FALSE(window.decorations);

  EXPECT_TRUE(context.page.global_bridge_object);
  // The page's inline code by the hashes it was built with, nothing from
  // elsewhere, no connections.
  ASSERT_TRUE(context.page.content_security_policy);
  const std::string& policy = *context.page.content_security_policy;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-script';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'sha256-style';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'none';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;

  ASSERT_EQ(context.injected_scripts.size(), 1u);
  EXPECT_EQ(context.injected_scripts[0].source, "/* bridge */");
  EXPECT_EQ(context.assets.files.data(), files);
  EXPECT_EQ(context.assets.bridge_transport, "/* transport */");
}

}  // namespace
}  // namespace tavin
