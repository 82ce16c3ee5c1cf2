#include "host/app_context.h"

#include <gtest/gtest.h>

#include <string>

#include "host/build_version.h"
#include "workspace/app_folders.h"

namespace tavin {
namespace {

ApplicationContext context_over(const EmbeddedAssets& assets) { return build_application_context(assets); }

const EmbeddedFile kFiles[] = {{"/index.html", {}, 0}};
const EmbeddedAssets kAssets{kFiles, "/* bridge */", "/* transport */", "'sha256-script'", "'sha256-style'"};

// What the title, the About box and the version record show is the build's
// version, in its three parts too.
TEST(AppContextTest, CarriesTheBuildsVersion) {
  const ApplicationContext context = context_over(kAssets);
  const AppIdentity& id = context.identity;
  EXPECT_EQ(id.version, kBuildVersion);
  EXPECT_EQ(std::to_string(id.version_major) + "." + std::to_string(id.version_minor) + "." +
                std::to_string(id.version_patch),
            id.version);
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].title, id.product_name + " v" + id.version);
}

// The host names the data folder by the identifier; it must be the one the
// rest of the program looks in.
TEST(AppContextTest, NamesTheDataFolderAsTheProgramDoes) {
  EXPECT_EQ(context_over(kAssets).identity.identifier, kAppIdentifier);
}

// One window without the system's frame (the page draws its own title bar),
// showing a page that the asset table holds.
TEST(AppContextTest, OneFramelessWindowOnAnEmbeddedPage) {
  const ApplicationContext context = context_over(kAssets);
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_FALSE(context.windows[0].decorations);
  EXPECT_EQ(context.windows[0].page, kFiles[0].path);
  EXPECT_EQ(context.assets.files.data(), kFiles);
}

// What the page is given: the bridge on its global scope and nothing else
// of the host, and a policy that lets it run only its own code.
TEST(AppContextTest, ThePageGetsTheBridgeAlone) {
  const ApplicationContext context = context_over(kAssets);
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
  EXPECT_EQ(context.injected_scripts[0].source, kAssets.bridge_script);
  EXPECT_EQ(context.assets.bridge_transport, kAssets.bridge_transport);
}

}  // namespace
}  // namespace tavin
