// How the page's embedded files go out: their bytes, their content type and
// the policy headers every response of the application's origin carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/app_context.h"
#include "host/embedded_assets.h"

namespace tavin::host {

// The policy every response of the application's origin carries: no
// frames, workers or plug-in objects. The page uses none of them.
inline constexpr std::string_view kFramePolicy = "frame-src 'none'; child-src 'none'; object-src 'none'";

// The page's own policy: scripts, style sheets, images and fonts from the
// application's origin only, the inline scripts and style sheets it was
// built with allowed by their hashes (`script_hashes`, `style_hashes`: the
// policy sources, space-separated), and nothing else: no connections, no
// frames, workers or objects, no other base address, no form submission.
std::string page_policy(std::string_view script_hashes, std::string_view style_hashes);

// The Content-Security-Policy header value for the application's responses:
// the frame policy, after the configured page policy when there is one. Two
// policies in one header are both enforced, so the configured one loses
// nothing and gains the frame policy.
std::string content_security_policy(const std::optional<std::string>& configured);

// The extra headers of every response of the application's origin, as
// (name, value) pairs; the content type is set apart.
std::vector<std::pair<std::string, std::string>> app_response_headers(const PageSettings& page);

// The content type served for an asset path.
std::string content_type_for(std::string_view asset_path);

// The decompressed bytes of the asset at `path`.
Result<std::string> load_asset(const EmbeddedAssets& assets, std::string_view path);

}  // namespace tavin::host
