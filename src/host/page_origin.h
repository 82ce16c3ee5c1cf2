// The page's own origin: the address of every embedded file, and which
// addresses the window may navigate to or load in a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavin::host {

// The page's origin. It must never change: the web view keeps the page's
// localStorage under it.
inline constexpr const char* kScheme = "tavindb";
inline constexpr std::string_view kOrigin = "tavindb://app";

// The address of an embedded file, e.g. "tavindb://app/index.html".
std::string app_uri(std::string_view asset_path);

// The fragment the page is loaded with again after its web process ended:
// the page tells the user so, once.
inline constexpr std::string_view kPageRestartedMark = "#web-process-ended";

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

// The asset path of an address on the application's origin ("/index.html"
// for the bare origin), without query or fragment; nothing for any other
// address.
std::optional<std::string> asset_path_of(std::string_view uri);

}  // namespace tavin::host
