// The program entry: builds the application context on a thread of its own
// with a large stack, then hands it to the window host, which runs until the
// window closes. The program reads no arguments.

#include <pthread.h>

#include <cstdio>
#include <optional>

#include "base/file_io.h"
#include "host/host.h"
#include "host/app_context.h"
#include "commands/dispatcher.h"
#include "host/embedded_assets.h"
#include "main/setup.h"

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFailureStatus = 101;

struct ContextJob {
  tavin::EmbeddedAssets assets;
  std::optional<tavin::ApplicationContext> context;
};

void* create_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "tavindb-context");
  // A failure leaves the context empty; main reports it.
  try {
    job->context = tavin::run_context_creation(job->assets);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

int main() {
  // A save past the file-size limit fails and rolls back; it must not end the program.
  tavin::ignore_file_size_signal();
  tavin::HostHooks hooks;
  hooks.setup = tavin::setup_application;
  hooks.handle_message = tavin::handle_bridge_message;

  ContextJob job{tavin::embedded_assets(), std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) rc = pthread_attr_setstacksize(&attributes, kContextStackSize);
  if (rc == 0) rc = pthread_create(&thread, &attributes, create_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", tavin::os_error_text(rc).c_str());
    return kFailureStatus;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    return kFailureStatus;
  }
  return tavin::run_host(*job.context, hooks);
}
