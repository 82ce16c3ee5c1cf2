// How the top frame's bridge messages are told from other frames'.
//
// The bridge's messages come through a handler that WebKit exposes in every
// frame and that does not say which frame posted. The transport script
// (ui/bridge-transport.js) is put into the top frame only, before the page's
// scripts and before any frame can exist; it alone knows the bridge key and
// puts it in front of every message, so a message without it came from
// another frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin::host {

// The name of the message handler the transport script posts through.
inline constexpr char kBridgeHandler[] = "tavindb";

// The text in the transport script's source that the key takes the place of.
inline constexpr std::string_view kBridgeKeyPlaceholder = "'TAVINDB_BRIDGE_KEY'";

// A fresh key from the system's random source: 64 lowercase hex digits.
Result<std::string> new_bridge_key();

// The top frame's transport script: `source` with `key` in the one place
// kept for it. An error when the source has no such place, or more than one.
Result<std::string> bridge_transport_script(std::string_view source, std::string_view key);

// The message text of `posted` when it carries `key` in front, as the
// transport script sends it; nothing otherwise. The key is compared in
// constant time.
std::optional<std::string_view> unwrap_bridge_message(std::string_view posted, std::string_view key);

}  // namespace tavin::host
