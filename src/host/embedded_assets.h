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

// The asset handle: the page's files in their fixed order, and the bridge
// script that the host puts into the page before its own scripts run.
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::string_view bridge_script;
};

// The program's own assets; defined by the generated source of the
// tavin_assets library, so only programs that link it may call this.
const EmbeddedAssets& embedded_assets();

}  // namespace tavin
