/*
 * Address rules for the page's own origin. is_app_uri is the single prefix test that navigation
 * (after one "blob:" prefix), frame loads (top frame only) and asset lookup all build on.
 */
#include "host/page_origin.h"

namespace tavin::host {

std::string app_uri(std::string_view asset_path) {
  std::string uri(kOrigin);
  if (asset_path.empty() || asset_path.front() != '/') uri += '/';
  uri += asset_path;
  return uri;
}

bool is_app_uri(std::string_view uri) {
  // The origin must be followed by a path: "tavindb://app.evil/" and
  // "tavindb://app@evil/" are other hosts.
  return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin &&
         uri[kOrigin.size()] == '/';
}

bool is_allowed_navigation(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (uri.substr(0, kBlob.size()) == kBlob) uri.remove_prefix(kBlob.size());
  return is_app_uri(uri);
}

bool may_load_document(std::string_view uri, bool top_frame) {
  return top_frame && is_allowed_navigation(uri);
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return std::string("/index.html");
  return std::string(path);
}

}  // namespace tavin::host
