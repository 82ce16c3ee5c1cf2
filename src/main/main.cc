// The program entry: builds the application context, then hands it to the
// window host, which runs until the window closes. The program reads no
// arguments.

#include <cstdio>
#include <optional>

#include "base/file_io.h"
#include "host/host.h"
#include "host/app_context.h"
#include "commands/dispatcher.h"
#include "host/embedded_assets.h"
#include "main/setup.h"

namespace {

constexpr int kFailureStatus = 101;

}  // namespace

int main() {
  // A save past the file-size limit fails and rolls back; it must not end the program.
  tavin::ignore_file_size_signal();
  tavin::HostHooks hooks;
  hooks.setup = tavin::setup_application;
  hooks.handle_message = tavin::handle_bridge_message;

  // Building the context only fills in strings; running out of memory is
  // all that can stop it, and that is said rather than thrown at the user.
  std::optional<tavin::ApplicationContext> context;
  try {
    context = tavin::build_application_context(tavin::embedded_assets());
  } catch (...) {
  }
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    return kFailureStatus;
  }
  return tavin::run_host(*context, hooks);
}
