// The host's decisions that need no display: which addresses belong to the
// application's own page and which frames may load them, how embedded files
// are served and with which policy, how the top frame's bridge messages are
// told from others, how dialog filters and download names are formed. Kept
// apart from GTK so they can be tested.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/app_context.h"
#include "commands/app_handle.h"
#include "host/embedded_assets.h"

namespace tavin::host {

// The page's origin. It must never change: the web view keeps the page's
// localStorage under it.
inline constexpr const char* kScheme = "tavindb";
inline constexpr std::string_view kOrigin = "tavindb://app";

// The address of an embedded file, e.g. "tavindb://app/index.html".
std::string app_uri(std::string_view asset_path);

// Whether `uri` is on the application's origin.
bool is_app_uri(std::string_view uri);

// Whether the page may navigate to `uri`: its own origin, or a blob of it
// (a download the page built itself).
bool is_allowed_navigation(std::string_view uri);

// Whether a document at `uri` may load in a frame of the window: only in
// the top frame, and only what the top frame may navigate to. The page has
// no frames; a frame's document could reach the bridge's message handler,
// which WebKit puts into every frame.
bool may_load_document(std::string_view uri, bool top_frame);

// The policy every response of the application's origin carries: no
// frames, workers or plug-in objects. The page uses none of them.
inline constexpr std::string_view kFramePolicy = "frame-src 'none'; child-src 'none'; object-src 'none'";

// The Content-Security-Policy header value for the application's responses:
// the frame policy, after the configured page policy when there is one. Two
// policies in one header are both enforced, so the configured one loses
// nothing and gains the frame policy.
std::string content_security_policy(const std::optional<std::string>& configured);

// The extra headers of every response of the application's origin, as
// (name, value) pairs; the content type is set apart.
std::vector<std::pair<std::string, std::string>> app_response_headers(const PageSettings& page);

// The bridge's messages come through a handler that WebKit exposes in every
// frame and that does not say which frame posted. The transport script is
// put into the top frame only, before the page's scripts and before any
// frame can exist; it alone knows the bridge key and puts it in front of
// every message, so a message without it came from another frame.

// A fresh key from the system's random source: 64 lowercase hex digits.
Result<std::string> new_bridge_key();

// The top frame's transport script for `key`: hands the bridge script a
// transport that sends "KEY\nTEXT" through the captured handler.
std::string bridge_transport_script(std::string_view handler_name, std::string_view key);

// The message text of `posted` when it carries `key` in front, as the
// transport script sends it; nothing otherwise. The key is compared in
// constant time.
std::optional<std::string_view> unwrap_bridge_message(std::string_view posted, std::string_view key);

// The asset path of an address on the application's origin ("/index.html"
// for the bare origin), without query or fragment; nothing for any other
// address.
std::optional<std::string> asset_path_of(std::string_view uri);

// The content type served for an asset path.
std::string content_type_for(std::string_view asset_path);

// The decompressed bytes of the asset at `path`.
Result<std::string> load_asset(const EmbeddedAssets& assets, std::string_view path);

// A GTK file-filter pattern that matches `extension` in any letter case
// ("tdb" gives "*.[tT][dD][bB]"); GTK 3 patterns are case-sensitive.
std::string case_insensitive_pattern(std::string_view extension);

// Where a download suggested as `suggested_name` goes in `folder`: only the
// name's last component is used, and an existing file is never replaced:
// " (1)", " (2)", ... go before the extension.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested_name);

// The per-user folders of the application `identifier`: its data in
// $XDG_DATA_HOME/IDENTIFIER (an absolute value), else
// ~/.local/share/IDENTIFIER; the web view's cache in $XDG_CACHE_HOME/IDENTIFIER,
// else ~/.cache/IDENTIFIER. The error text is "unknown path".
Result<std::filesystem::path> user_data_dir(std::string_view identifier);
Result<std::filesystem::path> user_cache_dir(std::string_view identifier);

// Whether the page may have the host capabilities `page` grants it. This
// host offers the page none of its own, only the application's commands,
// so a granted capability is an error rather than silently not there.
Status check_page_permissions(const PageSettings& page);

// The side or corner of the frame that a pointer grabs. The window has no
// frame of its own, so the host treats a thin band along its border as one.
enum class WindowEdge {
  kNone,
  kNorthWest,
  kNorth,
  kNorthEast,
  kWest,
  kEast,
  kSouthWest,
  kSouth,
  kSouthEast,
};

// How far in from the border a press resizes the window: `border` pixels
// along every side, and the corner zones reach `corner` pixels along each
// side so that corners are easier to hit. Only a thin band: the page's own
// controls sit right at the border (the close button in the top right
// corner).
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 12;

// Which edge the point (x, y) of a window `width` by `height` pixels large
// lies on, in window coordinates; kNone inside the band and outside the
// window. On a window thinner than two bands the nearer side wins.
WindowEdge window_edge_at(double x, double y, int width, int height, int border = kResizeBorder,
                          int corner = kResizeCorner);

// The pointer's name for resizing at `edge` ("e-resize", "se-resize", ...);
// empty for kNone.
std::string_view resize_cursor_name(WindowEdge edge);

// Test builds answer open-file dialogs from a queue file, one answer a line:
// a path is picked, an empty line (or no line) cancels, and a line "\x01"
// stands for a pick that is not a file-system path. The answer is removed.
DialogChoice take_queued_dialog_answer(const std::filesystem::path& queue_file);

// Test builds keep a record of what the host let through and what it
// refused ("command TEXT", "refused URI"): `event` is added to
// `record_file` as one line.
Status record_host_event(const std::filesystem::path& record_file, std::string_view event);

}  // namespace tavin::host
