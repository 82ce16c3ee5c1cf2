/*
 * Tests what the host serves to the page: the policy header, content types by file name, and
 * embedded assets that decompress back to their build sources. It also checks a page policy whose
 * hashes match the inline code actually served. sha256_source and element_hashes compute those
 * hashes separately with OpenSSL, so the hashes the packer stored are checked against the served
 * page itself.
 */
#include "host/page_serving.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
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
  // The frame policy is fixed text and always comes last in the header.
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
  // A configured policy that is empty or only separators counts as none. Otherwise its trailing
  // separators are trimmed and it is joined to the frame policy with ", ", so the header holds two
  // policies.
  for (const Case& c : cases) {
    EXPECT_EQ(content_security_policy(c.configured), c.header) << c.configured.value_or("(none)");
    PageSettings page;
    page.content_security_policy = c.configured;
    const auto headers = app_response_headers(page);
    // Only one header is sent, and it carries both policies.
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(headers[0].second, c.header);
  }
}

TEST(PageServingTest, ContentTypesFitTheFiles) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/bridge.js"), "text/javascript");
  // A name without a known extension gets the generic byte type.
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

TEST(PageServingTest, EmbeddedFilesDecompressToTheirSources) {
  const EmbeddedAssets& assets = embedded_assets();
  // Only the page and the icon are served as files.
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
    // Each served file must equal its source byte for byte after decompression.
    EXPECT_EQ(*bytes, read_file(source)) << path;
  }
  // The bridge and its transport are injected, not served.
  EXPECT_EQ(assets.bridge_script, read_file(ui / "bridge.js"));
  EXPECT_EQ(assets.bridge_transport, read_file(ui / "bridge-transport.js"));
  // The bridge scripts are not in the file table, so no path can fetch them.
  EXPECT_FALSE(load_asset(assets, "/bridge.js").ok());
  EXPECT_FALSE(load_asset(assets, "/bridge-transport.js").ok());
  // A missing path is an error naming that path.
  EXPECT_EQ(load_asset(assets, "/missing.html").error(), "no embedded file /missing.html");
}

// The policy source of a text: 'sha256-' and its digest in base64.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 writes 32 bytes and sets size to 32.
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char encoded[128];
  // 32 bytes give 44 base64 characters plus a NUL, well within the 128-byte buffer.
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// The policy sources of every `tag` element's text in `document`.
std::string element_hashes(const std::string& document, const std::string& tag) {
  std::string hashes;
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  // Each search resumes after the last closing tag, so each element is hashed once. Only bare tags
  // without attributes match.
  for (std::size_t at = document.find(open); at != std::string::npos; at = document.find(open, at)) {
    at += open.size();
    const std::size_t end = document.find(close, at);
    // An opening tag with no closing tag ends the scan.
    if (end == std::string::npos) break;
    // Spaces separate the hashes, the form a policy source list uses.
    if (!hashes.empty()) hashes += ' ';
    hashes += sha256_source(document.substr(at, end - at));
    at = end;
  }
  return hashes;
}

TEST(PageServingTest, PolicyAllowsExactlyTheServedInlineCode) {
  const EmbeddedAssets& assets = embedded_assets();
  auto page = load_asset(assets, "/index.html");
  ASSERT_TRUE(page.ok()) << page.error();
  const std::string scripts = element_hashes(*page, "script");
  const std::string styles = element_hashes(*page, "style");
  // The page has two runs of scripts and one of style sheets.
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), ' '), 1) << scripts;
  EXPECT_EQ(std::count(styles.begin(), styles.end(), ' '), 0) << styles;
  // The stored hashes must equal the ones computed here from the page as served.
  EXPECT_EQ(assets.script_hashes, scripts);
  EXPECT_EQ(assets.style_hashes, styles);
  // Besides 'self' plus those hashes for scripts and styles, the policy allows only same-origin
  // images and fonts; every other directive is 'none'.
  EXPECT_EQ(page_policy(scripts, styles),
            "default-src 'none'; script-src 'self' " + scripts + "; style-src 'self' " + styles +
                "; img-src 'self'; font-src 'self'; connect-src 'none'; media-src 'none'; frame-src 'none'; "
                "child-src 'none'; worker-src 'none'; object-src 'none'; manifest-src 'none'; base-uri 'none'; "
                "form-action 'none'; frame-ancestors 'none'");
}

TEST(PageServingTest, DamagedEntryIsAnErrorNotGarbage) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile files[] = {{"/index.html", garbage, 100}};
  const EmbeddedAssets assets{files, "", "", "", ""};
  // Bytes that do not decompress give an error naming the path, not partial output.
  EXPECT_EQ(load_asset(assets, "/index.html").error(), "embedded file /index.html is damaged");
}

}  // namespace
}  // namespace tavin::host
