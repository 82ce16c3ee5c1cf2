// The host's decisions that need no display: which addresses belong to the
// application's own page, how embedded files are served, how dialog filters
// and download names are formed. Kept apart from GTK so they can be tested.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/app_handle.h"
#include "main/embedded_assets.h"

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

// The web view's cache folder: $XDG_CACHE_HOME/IDENTIFIER (an absolute
// value), else ~/.cache/IDENTIFIER.
Result<std::filesystem::path> default_cache_dir();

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

}  // namespace tavin::host
