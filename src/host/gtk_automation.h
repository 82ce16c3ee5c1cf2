// The window-test build's part of the GTK host: WebKitWebDriver may drive
// the view, open-file dialogs are answered from a queue file instead of a
// person, a record file notes what the host let through or refused, and a
// command can be held where its work would start. Defined in
// gtk_automation.cc, which only the automation program
// (tavindb-studio-automation, built with TAVIN_AUTOMATION) compiles; in the
// shipped program each piece is the no-op below, and the remote inspector
// is shut.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "host/app_context.h"

namespace tavin::gtk_automation {

#ifdef TAVIN_AUTOMATION

// Whether the view is built to be driven by WebKitWebDriver.
inline constexpr gboolean kDrivenView = TRUE;

// Before GTK starts. The test build keeps the inspector variables:
// WebKitWebDriver talks through them.
inline void settle_remote_inspector() {}

// Lets WebKitWebDriver start sessions on `context` that drive `view` (the
// host's slot for its one view, read when a session asks for it); both
// `view` and `identity` must outlive the context.
void allow_driving(WebKitWebContext* context, WebKitWebView* const& view, const AppIdentity& identity);

// The test's answer for an open-file dialog, when a queue of answers is
// set; nothing when the dialog is the person's.
std::optional<DialogChoice> queued_dialog_answer();

// Notes a host event ("command TEXT", "refused URI") in the record file,
// when one is set.
void record(const std::string& event);

// Hold the command, when the test asks, until the test lets it go: after
// its open-file dialog closed, and at the start of a long command once the
// busy pointer shows.
void hold_after_dialog();
void hold_in_long_command();

// False when the test asks for responses without the frame policy, to show
// the navigation policy refusing frames on its own.
bool frame_policy_on();

#else

inline constexpr gboolean kDrivenView = FALSE;

// Either variable opens the page to a remote inspector, developer extras or
// not.
inline void settle_remote_inspector() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

inline void allow_driving(WebKitWebContext*, WebKitWebView* const&, const AppIdentity&) {}
inline std::optional<DialogChoice> queued_dialog_answer() { return std::nullopt; }
inline void record(const std::string&) {}
inline void hold_after_dialog() {}
inline void hold_in_long_command() {}
inline bool frame_policy_on() { return true; }

#endif

}  // namespace tavin::gtk_automation
