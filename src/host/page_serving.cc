/*
 * Builds what each response of the page's origin carries: the Content-Security-Policy value, the
 * content type and the asset's decompressed bytes. load_asset looks files up by exact path.
 * content_type_for decides by suffix alone. page_policy produces a complete policy string from
 * hash lists, while content_security_policy joins any configured policy with the fixed frame
 * policy.
 */
#include "host/page_serving.h"

#include <brotli/decode.h>

namespace tavin::host {

std::string content_security_policy(const std::optional<std::string>& configured) {
  std::string_view own = configured ? std::string_view(*configured) : std::string_view();
  const auto is_filler = [](char c) { return c == ' ' || c == '\t' || c == ';' || c == ','; };
  while (!own.empty() && is_filler(own.front())) own.remove_prefix(1);
  while (!own.empty() && is_filler(own.back())) own.remove_suffix(1);
  // A configured value that is empty, or only spaces, tabs, semicolons or commas, leaves the frame
  // policy alone.
  if (own.empty()) return std::string(kFramePolicy);
  std::string policy(own);
  policy += ", ";
  policy += kFramePolicy;
  return policy;
}

std::string page_policy(std::string_view script_hashes, std::string_view style_hashes) {
  const auto sources = [](std::string_view hashes) {
    // Each list starts with 'self' and appends the hashes after one space: no hashes gives
    // "'self'", and "'sha256-x'" gives "'self' 'sha256-x'".
    std::string list = "'self'";
    if (!hashes.empty()) {
      list += ' ';
      list += hashes;
    }
    return list;
  };
  // The result starts with "default-src 'none'", so any resource type not named afterwards is
  // refused.
  return "default-src 'none'; script-src " + sources(script_hashes) + "; style-src " + sources(style_hashes) +
         "; img-src 'self'; font-src 'self'; connect-src 'none'; media-src 'none'; frame-src 'none'; "
         "child-src 'none'; worker-src 'none'; object-src 'none'; manifest-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

std::vector<std::pair<std::string, std::string>> app_response_headers(const PageSettings& page) {
  return {{"Content-Security-Policy", content_security_policy(page.content_security_policy)}};
}

std::string content_type_for(std::string_view asset_path) {
  struct Type {
    std::string_view suffix;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".png", "image/png"},        {".js", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},    {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const Type& t : kTypes) {
    if (asset_path.size() >= t.suffix.size() &&
        asset_path.substr(asset_path.size() - t.suffix.size()) == t.suffix) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

Result<std::string> load_asset(const EmbeddedAssets& assets, std::string_view path) {
  for (const EmbeddedFile& file : assets.files) {
    if (file.path != path) continue;
    // The buffer is sized from the recorded uncompressed size. A decode failure or a shorter
    // output is reported as internal damage, and a path missing from the list as not found.
    std::string out(file.size, '\0');
    size_t size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        file.compressed.size(), file.compressed.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
      return make_error(ErrorKind::kInternal, "embedded file " + std::string(path) + " is damaged");
    }
    return out;
  }
  return make_error(ErrorKind::kNotFound, "no embedded file " + std::string(path));
}

}  // namespace tavin::host
