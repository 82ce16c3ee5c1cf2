// How a command's rejection crosses the bridge with its kind.
//
// WebKit rejects the page's posted message with an Error that holds one
// message text and nothing else. A command's rejection puts its text and
// kind in that message as the JSON text {"kind":KIND,"text":TEXT}, which
// the transport script (ui/bridge-transport.js) takes apart again; the
// host's own refusals, to other frames among them, go out as plain text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin::host {

// {"kind":KIND,"text":TEXT}: KIND is error_kind_name(kind), TEXT is `text`
// as a JSON string.
std::string bridge_rejection_message(std::string_view text, ErrorKind kind);

}  // namespace tavin::host
