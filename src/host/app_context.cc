#include "host/app_context.h"

#include <string>
#include <utility>

#include "host/build_version.h"
#include "host/page_serving.h"
#include "workspace/app_folders.h"

namespace tavin {

ApplicationContext build_application_context(EmbeddedAssets assets) {
  ApplicationContext context;
  context.identity = AppIdentity{
      .product_name = "TavinDB Studio",
      .version = kBuildVersion,
      .version_major = kBuildVersionMajor,
      .version_minor = kBuildVersionMinor,
      .version_patch = kBuildVersionPatch,
      .identifier = std::string(kAppIdentifier),
  };

  WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "/index.html";
  main_window.title = context.identity.product_name + " v" + context.identity.version;
  main_window.width = 1000;
  main_window.height = 700;
  // The page draws its own title bar.
  main_window.decorations = false;
  context.windows.push_back(std::move(main_window));

  // The page runs only the code it was built with: a page ever made to run
  // foreign markup can load nothing and reach no server.
  context.page.content_security_policy = host::page_policy(assets.script_hashes, assets.style_hashes);

  // The bridge is the only script the host adds. There is no dialog
  // facility on the page's side: open-file dialogs belong to commands, and
  // the page's alert and confirm stay the web view's own.
  context.injected_scripts.push_back(InjectedScript{assets.bridge_script});
  context.assets = assets;
  return context;
}

}  // namespace tavin
