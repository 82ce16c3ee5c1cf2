/*
 * Checks the host's rules for the embedded page. These cover which URIs count as the app origin
 * and may be navigated to or loaded, the Content-Security-Policy header, the keyed framing of
 * bridge messages, how URIs map to embedded assets and content types, download file naming, the
 * dialog answer queue and event record, the XDG folders, page permissions, and which window edge a
 * pointer resizes. Most tests run a table of cases through a loop and stream the failing input
 * into each expectation.
 */
#include "host/host_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "host/embedded_assets.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tavin::host {
namespace {

using tavin::testing::read_file;
using tavin::testing::TempDir;
using tavin::testing::write_file;

// An app URI must be the app scheme in lower case, then exactly the host "app", then a slash; a
// fragment may follow. A missing slash, a longer host, a user part before @, another host or an
// upper-case scheme all fail. A blob URI of the app origin may be navigated to but is not itself
// an app URI.
TEST(HostRulesTest, OnlyTheAppOriginMayNavigate) {
  struct Case {
    const char* uri;
    bool app;
    bool navigable;
  };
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

// may_load_document needs both a navigable URI and the top frame, so a subframe is refused even
// the app's own page and a foreign URI is refused even in the top frame.
TEST(HostRulesTest, OnlyTheTopFrameLoadsDocuments) {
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
  for (const Case& c : cases) EXPECT_EQ(may_load_document(c.uri, c.top), c.loads) << c.uri << " " << c.top;
}

TEST(HostRulesTest, ResponsesForbidFramesWorkersAndObjects) {
  // The frame policy must match this exact text, because the expected headers below are built from
  // it.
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
  // A value that is blank or made only of spaces, semicolons and commas counts as no policy.
  // Otherwise a trailing "; " is dropped and the frame policy is appended after ", ". For example,
  // "default-src 'self'; frame-src *; " becomes "default-src 'self'; frame-src *, " followed by
  // the frame policy.
  for (const Case& c : cases) {
    EXPECT_EQ(content_security_policy(c.configured), c.header) << c.configured.value_or("(none)");
    PageSettings page;
    page.content_security_policy = c.configured;
    // App responses carry exactly one header, and it has the same value content_security_policy
    // gives.
    const auto headers = app_response_headers(page);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(headers[0].second, c.header);
  }
}

TEST(HostRulesTest, BridgeMessagesCarryTheTopFramesKey) {
  const auto key = new_bridge_key();
  ASSERT_TRUE(key.ok()) << key.error();
  // 64 characters, all lower-case hex digits; the next line checks that each call makes a new key.
  ASSERT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*key, *new_bridge_key());

  const std::string k = *key;
  std::string other = k;
  // Changes only the last character, so the key has the right length and differs in just one
  // place.
  other.back() = other.back() == '0' ? '1' : '0';
  const std::string text = R"({"cmd":"check_if_system_is_empty_command","args":{}})";
  struct Case {
    std::string posted;
    std::optional<std::string> message;
  };
  // A posted message must be the key, a newline, then the body. Everything after the first newline
  // is returned as it stands, even another key or an empty body. A missing newline, another key, a
  // 63-character prefix of the key or a leading newline gives no message.
  const Case cases[] = {
      {k + "\n" + text, text},
      {k + "\n" + k + "\n", k + "\n"},
      {k + "\n ", " "},
      {text, std::nullopt},
      {other + "\n" + text, std::nullopt},
      {k + text, std::nullopt},
      {k + "\n", ""},
      {k, std::nullopt},
      {k.substr(0, 63) + "\n" + text, std::nullopt},
      {"\n" + text, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto message = unwrap_bridge_message(c.posted, k);
    // The result is compared as optional<string> so that a refusal and an empty body stay
    // distinguishable.
    EXPECT_EQ(message ? std::optional<std::string>(std::string(*message)) : std::nullopt, c.message)
        << c.posted;
  }
  // Without a key nothing passes.
  EXPECT_EQ(unwrap_bridge_message("\n" + text, ""), std::nullopt);

  // The script must register under handlers for the given channel name and expose the transport on
  // globalThis. It must end by calling a function with the key as a quoted string argument.
  const std::string script = bridge_transport_script("tavindb", k);
  EXPECT_NE(script.find("handlers['tavindb']"), std::string::npos) << script;
  EXPECT_NE(script.find("})('" + k + "');"), std::string::npos) << script;
  EXPECT_NE(script.find("globalThis.__tavindbTransport = "), std::string::npos) << script;
}

// The root maps to /index.html, and the query and fragment are cut off. Any other host or scheme
// gives no path, and app_uri turns a path back into the app origin's URI.
TEST(HostRulesTest, AssetPathsComeOnlyFromTheAppOrigin) {
  EXPECT_EQ(asset_path_of("tavindb://app/index.html"), "/index.html");
  EXPECT_EQ(asset_path_of("tavindb://app/"), "/index.html");
  EXPECT_EQ(asset_path_of("tavindb://app/app-icon.png?v=2#x"), "/app-icon.png");
  EXPECT_EQ(asset_path_of("tavindb://app/index.html#top"), "/index.html");
  EXPECT_EQ(asset_path_of("tavindb://elsewhere/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_of("https://app/index.html"), std::nullopt);
  EXPECT_EQ(app_uri("/index.html"), "tavindb://app/index.html");
}

// The content type is chosen by file extension; a path without one gets the generic binary type.
TEST(HostRulesTest, ContentTypesFitTheFiles) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/bridge.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

TEST(HostRulesTest, EmbeddedFilesDecompressToTheirSources) {
  const EmbeddedAssets& assets = embedded_assets();
  // Exactly two files, in this order.
  ASSERT_EQ(assets.files.size(), 2u);
  EXPECT_EQ(assets.files[0].path, "/index.html");
  EXPECT_EQ(assets.files[1].path, "/app-icon.png");
  // TAVIN_UI_DIR and TAVIN_JOINED_PAGE come from the build; each embedded file must decompress
  // byte for byte to its source.
  const std::filesystem::path ui = TAVIN_UI_DIR;
  // The page is served as the one document the packer joined.
  const std::pair<const char*, std::filesystem::path> sources[] = {
      {"/index.html", TAVIN_JOINED_PAGE}, {"/app-icon.png", ui / "app-icon.png"}};
  for (const auto& [path, source] : sources) {
    auto bytes = load_asset(assets, path);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, read_file(source)) << path;
  }
  // The bridge is injected, not served.
  EXPECT_EQ(assets.bridge_script, read_file(ui / "bridge.js"));
  // The bridge script is kept apart from the files, so asking for it by path fails like any
  // unknown name.
  EXPECT_FALSE(load_asset(assets, "/bridge.js").ok());
  EXPECT_EQ(load_asset(assets, "/missing.html").error(), "no embedded file /missing.html");
}

// Bytes that do not decompress must produce the "damaged" error naming the path, never a result of
// the wrong content.
TEST(HostRulesTest, DamagedEntryIsAnErrorNotGarbage) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile files[] = {{"/index.html", garbage, 100}};
  const EmbeddedAssets assets{files, ""};
  EXPECT_EQ(load_asset(assets, "/index.html").error(), "embedded file /index.html is damaged");
}

// Each letter becomes a bracket holding both cases, the dots stay bare, and "*." comes first; a
// "*" inside the extension is bracketed so that it matches only itself.
TEST(HostRulesTest, FilterPatternsIgnoreLetterCase) {
  EXPECT_EQ(case_insensitive_pattern("tdb"), "*.[tT][dD][bB]");
  EXPECT_EQ(case_insensitive_pattern("SQL"), "*.[sS][qQ][lL]");
  EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(case_insensitive_pattern("x*y"), "*.[xX][*][yY]");
}

// A free name is used as given. Otherwise " (n)" goes before the extension, with n counting up
// from 1 until a free name is found; a name without an extension gets the suffix at its end.
TEST(HostRulesTest, DownloadsNeverReplaceAFile) {
  TempDir dir;
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export.csv");
  write_file(dir / "users_export.csv", "a");
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export (1).csv");
  write_file(dir / "users_export (1).csv", "b");
  EXPECT_EQ(download_destination(dir.path(), "users_export.csv"), dir / "users_export (2).csv");
  write_file(dir / "notes", "c");
  EXPECT_EQ(download_destination(dir.path(), "notes"), dir / "notes (1)");
  // A dangling link counts as taken: writing through it would create its target.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link.csv");
  EXPECT_EQ(download_destination(dir.path(), "link.csv"), dir / "link (1).csv");
}

// Only the last part of the name is kept, with backslashes treated as separators too. ".." and the
// empty name fall back to "download", and a newline becomes an underscore.
TEST(HostRulesTest, DownloadNamesStayInTheFolder) {
  TempDir dir;
  EXPECT_EQ(download_destination(dir.path(), "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(download_destination(dir.path(), "..\\x.csv"), dir / "x.csv");
  EXPECT_EQ(download_destination(dir.path(), ".."), dir / "download");
  EXPECT_EQ(download_destination(dir.path(), ""), dir / "download");
  EXPECT_EQ(download_destination(dir.path(), "a\nb.csv"), dir / "a_b.csv");
}

// Each call takes the next line of the queue file. A path gives kPath, an empty line gives
// kCancelled, a line that is not a usable path gives kNotAPath, and an exhausted queue or a
// missing file gives kCancelled.
TEST(HostRulesTest, QueuedDialogAnswersAreTakenInOrder) {
  TempDir dir;
  const auto queue = dir / "answers";
  write_file(queue, "/data/one.tdb\n\n\x01\n");
  DialogChoice first = take_queued_dialog_answer(queue);
  EXPECT_EQ(first.kind, DialogChoice::Kind::kPath);
  EXPECT_EQ(first.path, "/data/one.tdb");
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kCancelled);
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kNotAPath);
  EXPECT_EQ(take_queued_dialog_answer(queue).kind, DialogChoice::Kind::kCancelled);
  EXPECT_EQ(take_queued_dialog_answer(dir / "absent").kind, DialogChoice::Kind::kCancelled);
}

// Each event is appended as one line ending in a newline, so order is kept. A record in a folder
// that does not exist is an error, not a reason to create the folder.
TEST(HostRulesTest, HostRecordKeepsEventsInOrder) {
  TempDir dir;
  const auto record = dir / "record";
  ASSERT_TRUE(record_host_event(record, "command {\"cmd\":\"logout_command\"}").ok());
  ASSERT_TRUE(record_host_event(record, "refused blob:tavindb://app/1").ok());
  EXPECT_EQ(read_file(record), "command {\"cmd\":\"logout_command\"}\nrefused blob:tavindb://app/1\n");
  EXPECT_FALSE(record_host_event(dir / "missing" / "record", "x").ok());
}

// An absolute XDG_CACHE_HOME is used with the identifier appended; a relative one is ignored in
// favour of HOME/.cache. The original value is restored by hand at the end.
TEST(HostRulesTest, CacheFolderFollowsXdg) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string restore = saved ? saved : "";
  setenv("XDG_CACHE_HOME", "/tmp/cache-home", 1);
  EXPECT_EQ(*user_cache_dir(kAppIdentifier), std::filesystem::path("/tmp/cache-home/ambervalesoft.tavindb"));
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(*user_cache_dir(kAppIdentifier),
            std::filesystem::path(std::getenv("HOME")) / ".cache" / "ambervalesoft.tavindb");
  if (saved) setenv("XDG_CACHE_HOME", restore.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
}

TEST(HostRulesTest, FoldersAreNamedByTheIdentifier) {
  struct Case {
    const char* data_home;  // nothing: unset
    const char* home;
    const char* data;       // nothing: "unknown path"
    const char* cache;
  };
  const Case cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data/other.app", "/home/u/.cache/other.app"},
      {"relative", "/home/u", "/home/u/.local/share/other.app", "/home/u/.cache/other.app"},
      {nullptr, "/home/u", "/home/u/.local/share/other.app", "/home/u/.cache/other.app"},
      {nullptr, "relative", nullptr, nullptr},
      {"/xdg/data", nullptr, "/xdg/data/other.app", nullptr},
  };
  // ScopedEnv restores each variable at the end of the iteration. XDG_CACHE_HOME is cleared so
  // that the cache always comes from HOME. A relative HOME makes both folders fail, while an unset
  // HOME still allows an absolute data home.
  for (const Case& c : cases) {
    const std::string name = std::string(c.data_home ? c.data_home : "-") + " " + (c.home ? c.home : "-");
    tavin::testing::ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    tavin::testing::ScopedEnv cache_home("XDG_CACHE_HOME", nullptr);
    tavin::testing::ScopedEnv home("HOME", c.home);
    const auto data = user_data_dir("other.app");
    const auto cache = user_cache_dir("other.app");
    if (c.data) {
      ASSERT_TRUE(data.ok()) << name;
      EXPECT_EQ(*data, std::filesystem::path(c.data)) << name;
    } else {
      ASSERT_FALSE(data.ok()) << name;
      EXPECT_EQ(data.error(), "unknown path") << name;
    }
    if (c.cache) {
      ASSERT_TRUE(cache.ok()) << name;
      EXPECT_EQ(*cache, std::filesystem::path(c.cache)) << name;
    } else {
      EXPECT_FALSE(cache.ok()) << name;
    }
    // The host's folder for the shipped identifier is the one the command
    // harness and the account tests use.
    const auto shipped = user_data_dir(kAppIdentifier);
    // In every case, including failure, user_data_dir for the shipped identifier and
    // default_app_data_dir agree.
    const auto shared = default_app_data_dir();
    ASSERT_EQ(shipped.ok(), shared.ok()) << name;
    if (shipped.ok()) {
      EXPECT_EQ(*shipped, *shared) << name;
    }
  }
}

// No permissions passes. Any listed permission is refused, and the error names the first one.
TEST(HostRulesTest, ThePageIsGrantedNoHostCapability) {
  PageSettings page;
  EXPECT_TRUE(check_page_permissions(page).ok());
  page.permissions = {"window:allow-close", "dialog:allow-open"};
  const Status refused = check_page_permissions(page);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the page is granted the host capability \"window:allow-close\", and this host has none to grant");
}

// The bands are half-open. West is x from 0 to under 5 and east is 995 to under 1000. A corner
// extends 12 px along each side, so (11,2) is north-west and (12,2) is only north. Points outside
// 0..width and 0..height, and NaN, give kNone.
TEST(HostRulesTest, ResizeEdgesAreAThinBandWithLongerCorners) {
  struct Case {
    double x, y;
    WindowEdge edge;
    const char* cursor;
  };
  // A 1000 by 700 window, a 5 px band, corners 12 px along each side.
  const Case cases[] = {
      {500, 350, WindowEdge::kNone, ""},
      {0, 350, WindowEdge::kWest, "w-resize"},
      {4.9, 350, WindowEdge::kWest, "w-resize"},
      {5, 350, WindowEdge::kNone, ""},
      {994.9, 350, WindowEdge::kNone, ""},
      {995, 350, WindowEdge::kEast, "e-resize"},
      {999.5, 350, WindowEdge::kEast, "e-resize"},
      {500, 0, WindowEdge::kNorth, "n-resize"},
      {500, 5, WindowEdge::kNone, ""},
      {500, 695, WindowEdge::kSouth, "s-resize"},
      {500, 694, WindowEdge::kNone, ""},
      {0, 0, WindowEdge::kNorthWest, "nw-resize"},
      {11, 2, WindowEdge::kNorthWest, "nw-resize"},
      {12, 2, WindowEdge::kNorth, "n-resize"},
      {2, 11, WindowEdge::kNorthWest, "nw-resize"},
      {2, 12, WindowEdge::kWest, "w-resize"},
      {999, 0, WindowEdge::kNorthEast, "ne-resize"},
      {988, 4, WindowEdge::kNorthEast, "ne-resize"},
      {987, 4, WindowEdge::kNorth, "n-resize"},
      {996, 11, WindowEdge::kNorthEast, "ne-resize"},
      {996, 12, WindowEdge::kEast, "e-resize"},
      {0, 699, WindowEdge::kSouthWest, "sw-resize"},
      {11, 697, WindowEdge::kSouthWest, "sw-resize"},
      {999, 699, WindowEdge::kSouthEast, "se-resize"},
      {988, 697, WindowEdge::kSouthEast, "se-resize"},
      {997, 688, WindowEdge::kSouthEast, "se-resize"},
      {997, 687, WindowEdge::kEast, "e-resize"},
      // Outside the window, or no point at all.
      {-1, 350, WindowEdge::kNone, ""},
      {1000, 350, WindowEdge::kNone, ""},
      {500, 700, WindowEdge::kNone, ""},
      {500, -0.5, WindowEdge::kNone, ""},
      {std::nan(""), 350, WindowEdge::kNone, ""},
  };
  for (const Case& c : cases) {
    // The cursor name is the edge's compass letters followed by "-resize", or empty for kNone.
    const WindowEdge edge = window_edge_at(c.x, c.y, 1000, 700);
    EXPECT_EQ(edge, c.edge) << c.x << "," << c.y;
    EXPECT_EQ(resize_cursor_name(edge), c.cursor) << c.x << "," << c.y;
  }
}

TEST(HostRulesTest, ResizeBandLeavesTheCloseButtonToThePage) {
  // The page's close button: 46 by 32 px in the top right corner. Only the
  // band along the window's own border resizes.
  int taken = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 1000 - 46; x < 1000; ++x) {
      // Each pixel is tested at its centre.
      const WindowEdge edge = window_edge_at(x + 0.5, y + 0.5, 1000, 700);
      if (edge != WindowEdge::kNone) ++taken;
      // Away from the top and right bands, the button area must never resize.
      if (x < 1000 - kResizeBorder && y >= kResizeBorder) EXPECT_EQ(edge, WindowEdge::kNone) << x << "," << y;
    }
  }
  // This is the pixels in the top band plus those in the right band, with their shared corner
  // square counted once. With the 5 px band of the test above, that is 230 + 160 - 25 = 365.
  EXPECT_EQ(taken, 46 * kResizeBorder + 32 * kResizeBorder - kResizeBorder * kResizeBorder);
}

TEST(HostRulesTest, ResizeEdgesOfATinyWindowGoToTheNearerSide) {
  // In an 8 by 8 window the bands and corners overlap, so each point goes to the corner of the
  // sides it is nearer to.
  EXPECT_EQ(window_edge_at(1, 1, 8, 8), WindowEdge::kNorthWest);
  EXPECT_EQ(window_edge_at(6, 1, 8, 8), WindowEdge::kNorthEast);
  EXPECT_EQ(window_edge_at(6, 6, 8, 8), WindowEdge::kSouthEast);
  EXPECT_EQ(window_edge_at(1, 6, 8, 8), WindowEdge::kSouthWest);
  // Wide but flat: every point is on the top or bottom band.
  EXPECT_EQ(window_edge_at(500, 2, 1000, 6), WindowEdge::kNorth);
  EXPECT_EQ(window_edge_at(500, 4, 1000, 6), WindowEdge::kSouth);
  // A window of zero size has no edges, and neither does a border and corner of zero width.
  EXPECT_EQ(window_edge_at(0, 0, 0, 0), WindowEdge::kNone);
  EXPECT_EQ(window_edge_at(0, 0, 1000, 700, 0, 0), WindowEdge::kNone);
}

}  // namespace
}  // namespace tavin::host
