// The automation program's pieces of the GTK host (gtk_automation.h).

#include "host/gtk_automation.h"

#include <cstdio>
#include <memory>

#include "host/test_hooks.h"

namespace tavin::gtk_automation {

namespace {

// WebKitWebDriver only drives a browser whose name matches the client's
// browserName capability.
constexpr char kAutomationBrowserName[] = "tavindb-studio";
// Names a file of queued answers for the open-file dialog.
constexpr char kDialogQueueVariable[] = "TAVIN_TEST_DIALOG_ANSWERS";
// Names a file that records every bridge message handed to the commands
// and every frame's document refused.
constexpr char kHostRecordVariable[] = "TAVIN_TEST_HOST_RECORD";
// When set, responses go out without the frame policy, so that a test can
// show the navigation policy refusing frames on its own.
constexpr char kNoFramePolicyVariable[] = "TAVIN_TEST_WITHOUT_FRAME_POLICY";
// Names a file whose coming lets a command go on after its open-file dialog
// closed: meanwhile the host holds the main thread as the command's work
// would, and a test can look at the screen.
constexpr char kHoldAfterDialogVariable[] = "TAVIN_TEST_HOLD_AFTER_DIALOG";
// The same at the start of every long command, once the busy pointer shows.
constexpr char kHoldLongCommandVariable[] = "TAVIN_TEST_HOLD_LONG_COMMAND";

// What a driving session needs of the host.
struct DrivenHost {
  WebKitWebView* const& view;
  const AppIdentity& identity;
};

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<DrivenHost*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const AppIdentity& identity = static_cast<DrivenHost*>(data)->identity;
  const std::unique_ptr<WebKitApplicationInfo, void (*)(WebKitApplicationInfo*)> info(
      webkit_application_info_new(), &webkit_application_info_unref);
  webkit_application_info_set_name(info.get(), kAutomationBrowserName);
  webkit_application_info_set_version(info.get(), identity.version_major, identity.version_minor,
                                      identity.version_patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Holds the main thread until the file `variable` names comes, as the
// command's work would.
void hold_for_test(const char* variable, const char* event) {
  const char* release = g_getenv(variable);
  if (!release || !*release) return;
  record(event);
  constexpr gint64 kLongestHoldUs = 90 * G_USEC_PER_SEC;
  const gint64 deadline = g_get_monotonic_time() + kLongestHoldUs;
  while (!g_file_test(release, G_FILE_TEST_EXISTS) && g_get_monotonic_time() < deadline) g_usleep(10 * 1000);
}

}  // namespace

void allow_driving(WebKitWebContext* context, WebKitWebView* const& view, const AppIdentity& identity) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Freed when the context lets go of the handler, at its end.
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                        new DrivenHost{view, identity},
                        [](gpointer data, GClosure*) { delete static_cast<DrivenHost*>(data); }, GConnectFlags(0));
}

std::optional<DialogChoice> queued_dialog_answer() {
  const char* queue = g_getenv(kDialogQueueVariable);
  if (!queue || !*queue) return std::nullopt;
  return host::take_queued_dialog_answer(queue);
}

void record(const std::string& event) {
  if (const char* file = g_getenv(kHostRecordVariable); file && *file) {
    if (auto written = host::record_host_event(file, event); !written.ok()) {
      std::fprintf(stderr, "cannot record a host event: %s\n", written.error().c_str());
    }
  }
}

void hold_after_dialog() { hold_for_test(kHoldAfterDialogVariable, "held after the dialog"); }

void hold_in_long_command() { hold_for_test(kHoldLongCommandVariable, "held in a long command"); }

bool frame_policy_on() { return g_getenv(kNoFramePolicyVariable) == nullptr; }

}  // namespace tavin::gtk_automation
