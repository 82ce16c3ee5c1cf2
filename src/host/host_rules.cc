/*
 * Display-free rules that the GTK host consults. Origin checks gate navigation and frame loads.
 * Served assets are decompressed, typed and given a policy header. Bridge messages are accepted
 * only when they start with the random key that the top frame's transport script puts in front, so
 * new_bridge_key must run first, and its key must go to both bridge_transport_script and
 * unwrap_bridge_message. The remaining functions each stand alone with no shared state: download
 * names, resize edges and cursors, folder lookups, and the test queue and record files.
 */
#include "host/host_rules.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/file_io.h"
#include "workspace/app_folders.h"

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

std::string content_security_policy(const std::optional<std::string>& configured) {
  std::string_view own = configured ? std::string_view(*configured) : std::string_view();
  // Spaces, tabs, semicolons and commas are trimmed at both ends so the join never leaves an empty
  // policy between separators; a value made only of them, such as " ; ", counts as no configured
  // policy.
  const auto is_filler = [](char c) { return c == ' ' || c == '\t' || c == ';' || c == ','; };
  while (!own.empty() && is_filler(own.front())) own.remove_prefix(1);
  while (!own.empty() && is_filler(own.back())) own.remove_suffix(1);
  if (own.empty()) return std::string(kFramePolicy);
  std::string policy(own);
  // For example, "script-src 'self';" becomes "script-src 'self', frame-src 'none'; child-src
  // 'none'; object-src 'none'".
  policy += ", ";
  policy += kFramePolicy;
  return policy;
}

std::vector<std::pair<std::string, std::string>> app_response_headers(const PageSettings& page) {
  return {{"Content-Security-Policy", content_security_policy(page.content_security_policy)}};
}

Result<std::string> new_bridge_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from `got`; an
  // interrupted call (EINTR) is retried, and any other error returns no key at all.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("the system's random source failed: " + os_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0x3a gives "3a", so 32 bytes give the 64-digit key.
    key += kDigits[b >> 4];
    key += kDigits[b & 0xf];
  }
  return key;
}

std::string bridge_transport_script(std::string_view handler_name, std::string_view key) {
  // Everything it uses is taken before the page's first script runs; the
  // page cannot reach the key, only the transport the bridge script takes.
  std::string script = R"js((function (key) {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers[')js";
  // The handler is looked up and postMessage is bound while the script runs, so the page cannot
  // later swap in another postMessage. When no handler exists, no transport is defined.
  script += handler_name;
  script += R"js('];
  if (!handler || typeof handler.postMessage !== 'function') return;
  const post = handler.postMessage.bind(handler);
  globalThis.__tavindbTransport = function (text) { return post(key + '\n' + text); };
})(')js";
  // The key becomes the argument of the immediately called function and lives only in the
  // transport's closure. A key from new_bridge_key is hex digits only, so it needs no escaping
  // inside the quotes.
  script += key;
  script += "');\n";
  return script;
}

std::optional<std::string_view> unwrap_bridge_message(std::string_view posted, std::string_view key) {
  // Rejects an empty key, a message no longer than the key, and one without the newline right
  // after the key; with a 64-digit key the text starts at offset 65.
  if (key.empty() || posted.size() <= key.size() || posted[key.size()] != '\n') return std::nullopt;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Every byte's difference is OR-ed in with no early exit, so the time taken does not depend on
    // where a mismatch lies.
    difference |= static_cast<unsigned char>(posted[i] ^ key[i]);
  }
  if (difference != 0) return std::nullopt;
  // A message that is exactly the key and the newline yields an empty view.
  return posted.substr(key.size() + 1);
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return std::string("/index.html");
  return std::string(path);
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
  // The first matching suffix wins. Matching is case-sensitive, so "A.HTML" goes out as
  // application/octet-stream.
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
    // The output is sized from the recorded uncompressed size. Any result other than success, or a
    // shorter output, counts as damage.
    std::string out(file.size, '\0');
    size_t size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        file.compressed.size(), file.compressed.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
      return make_error("embedded file " + std::string(path) + " is damaged");
    }
    return out;
  }
  // Paths must match exactly, so callers pass a path already stripped of query and fragment.
  return make_error("no embedded file " + std::string(path));
}

std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      // Each letter becomes a bracket pair of both cases: "tar.gz" gives
      // "*.[tT][aA][rR].[gG][zZ]".
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Glob characters stand for themselves.
      pattern += '[';
      // For example, "a*" gives "*.[aA][*]".
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

namespace {

// The last component of a name the page suggested, fit to be a file name.
std::string safe_file_name(std::string_view suggested) {
  // Both slash kinds count as separators, so "../x/evil.txt" and "a\\b.txt" keep only "evil.txt"
  // and "b.txt".
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  // Control bytes below 0x20 and 0x7f become '_'; other bytes, including non-ASCII ones, are kept
  // as they are.
  for (unsigned char c : suggested) name += (c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  // An empty name, "." or ".." would name the folder itself or its parent, so each falls back to
  // "download".
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  // A dangling link is taken too: writing through it would create its target.
  const auto status = std::filesystem::symlink_status(path, ec);
  // symlink_status does not follow links, so a link counts as present even when its target is
  // missing. Any lookup error other than "no such file" also counts as taken, so an unreadable
  // spot is never picked.
  return ec ? ec != std::errc::no_such_file_or_directory : std::filesystem::exists(status);
}

Result<std::filesystem::path> host_folder(const char* variable, const char* fallback, std::string_view identifier) {
  std::optional<std::filesystem::path> folder = folder_from_env(variable, fallback, identifier);
  if (!folder) return make_error("unknown path");
  return std::move(*folder);
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested_name) {
  const std::filesystem::path name = safe_file_name(suggested_name);
  std::filesystem::path candidate = folder / name;
  if (!taken(candidate)) return candidate;
  // With "a.tar.gz" taken, the stem is "a.tar" and the extension ".gz", so the first candidate is
  // "a.tar (1).gz"; ".bashrc" has no extension and gives ".bashrc (1)".
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (unsigned n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
}

WindowEdge window_edge_at(double x, double y, int width, int height, int border, int corner) {
  // A non-positive band, width or height yields no edge at all.
  if (border <= 0 || width <= 0 || height <= 0) return WindowEdge::kNone;
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return WindowEdge::kNone;  // also NaN
  // -1, 0 or 1: before, between or after the zones of `size` at either end;
  // where both ends' zones overlap, the nearer end.
  const auto side = [](double at, int length, int size) {
    const bool low = at < size;
    const bool high = at >= length - size;
    // A point can be in both zones when the length is under two sizes. The midpoint then decides:
    // width 8 and border 5 give -1 for x 3 and 1 for x 4.
    if (low && high) return at < length / 2.0 ? -1 : 1;
    return low ? -1 : high ? 1 : 0;
  };
  int horizontal = side(x, width, border);
  int vertical = side(y, height, border);
  if (horizontal == 0 && vertical == 0) return WindowEdge::kNone;
  // On a side's band the corners reach further along it.
  if (vertical != 0 && horizontal == 0) horizontal = side(x, width, corner);
  // At most one of these two lines applies, since the line above leaves horizontal non-zero only
  // when vertical is non-zero.
  if (horizontal != 0 && vertical == 0) vertical = side(y, height, corner);
  static constexpr WindowEdge kEdges[3][3] = {
      {WindowEdge::kNorthWest, WindowEdge::kNorth, WindowEdge::kNorthEast},
      {WindowEdge::kWest, WindowEdge::kNone, WindowEdge::kEast},
      {WindowEdge::kSouthWest, WindowEdge::kSouth, WindowEdge::kSouthEast},
  };
  // Both indices shift from -1..1 to 0..2; the early return keeps the middle cell from being
  // reached.
  return kEdges[vertical + 1][horizontal + 1];
}

std::string_view resize_cursor_name(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kNorthWest: return "nw-resize";
    case WindowEdge::kNorth: return "n-resize";
    case WindowEdge::kNorthEast: return "ne-resize";
    case WindowEdge::kWest: return "w-resize";
    case WindowEdge::kEast: return "e-resize";
    case WindowEdge::kSouthWest: return "sw-resize";
    case WindowEdge::kSouth: return "s-resize";
    case WindowEdge::kSouthEast: return "se-resize";
    case WindowEdge::kNone: break;
  }
  // kNone, and any value outside the enumerators, gives an empty name.
  return {};
}

Result<std::filesystem::path> user_data_dir(std::string_view identifier) { return data_dir_for(identifier); }

Result<std::filesystem::path> user_cache_dir(std::string_view identifier) {
  return host_folder("XDG_CACHE_HOME", ".cache", identifier);
}

Status check_page_permissions(const PageSettings& page) {
  // An empty list passes; otherwise only the first granted capability is named in the error.
  if (page.permissions.empty()) return ok_status();
  return make_error("the page is granted the host capability \"" + page.permissions.front() +
                    "\", and this host has none to grant");
}

DialogChoice take_queued_dialog_answer(const std::filesystem::path& queue_file) {
  DialogChoice choice;
  auto content = read_whole_file(queue_file);
  // A missing, unreadable or empty queue returns the default-constructed choice unchanged.
  if (!content.ok() || content->empty()) return choice;
  const auto newline = content->find('\n');
  const std::string line = content->substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : content->substr(newline + 1);
  // The rest of the queue is written back before the answer is used. If that rewrite fails, the
  // line stays queued and the default choice is returned.
  if (!replace_file_atomically(queue_file, rest).ok()) return choice;
  if (line == "\x01") {
    choice.kind = DialogChoice::Kind::kNotAPath;
  } else if (!line.empty()) {
    choice.kind = DialogChoice::Kind::kPath;
    choice.path = line;
  }
  return choice;
}

Status record_host_event(const std::filesystem::path& record_file, std::string_view event) {
  std::string content;
  // A read error, such as a missing file, starts the record empty. The whole file is rewritten on
  // each event.
  if (auto old = read_whole_file(record_file); old.ok()) content = std::move(old.value());
  content += event;
  content += '\n';
  return replace_file_atomically(record_file, content);
}

}  // namespace tavin::host
