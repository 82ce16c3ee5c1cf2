// The files of the page, packed into the program at build time: each one
// brotli-compressed, looked up by its path, never read from disk at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tavin {

struct EmbeddedFile {
  std::string_view path;                     // e.g. "/index.html"
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t size = 0;                      // bytes once decompressed
};

// The asset handle: the page's files in their fixed order, the bridge
// script that the host puts into the page before its own scripts run, and
// ahead of it the host's transport for the bridge, still waiting for its key;
// and the hashes of the page's inline scripts and style sheets, as the
// page's policy names them ("'sha256-...' 'sha256-...'").
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::string_view bridge_script;
  std::string_view bridge_transport;
  std::string_view script_hashes;
  std::string_view style_hashes;
};

// The program's own assets; defined by the generated source of the
// tavin_assets library, so only programs that link it may call this.
const EmbeddedAssets& embedded_assets();

}  // namespace tavin
