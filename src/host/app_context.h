// The fixed configuration the window host starts from: who the application
// is, its one window, what its page may do, the scripts put into the page and
// the embedded files. Everything is settled at build time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/embedded_assets.h"

namespace tavin {

struct AppIdentity {
  std::string product_name;
  std::string version;
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;  // path in the asset table
  std::string title;
  int width = 0;   // inner size, logical pixels
  int height = 0;
  bool decorations = true;
};

// The host always gives the page its bridge, on the page's global scope.
struct PageSettings {
  // No policy is added to the served page when this is empty.
  std::optional<std::string> content_security_policy;
};

struct InjectedScript {
  std::string_view source;
};

struct ApplicationContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  PageSettings page;
  std::vector<InjectedScript> injected_scripts;
  EmbeddedAssets assets;
};

// The complete context over the given assets; no input or output.
ApplicationContext build_application_context(EmbeddedAssets assets);

}  // namespace tavin
