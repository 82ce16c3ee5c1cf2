// The window host over GTK 3 and WebKitGTK: one undecorated window holding a
// web view that shows the embedded page from the tavindb://app origin, and
// the command bridge between that page and the command layer.
//
// Built twice: as the shipped program, and with TAVIN_AUTOMATION for the
// window tests, whose pieces (WebKitWebDriver, the test hooks) are in
// gtk_automation.cc.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/json_string.h"
#include "host/bridge_key.h"
#include "host/bridge_queue.h"
#include "host/bridge_rejection.h"
#include "host/gtk_automation.h"
#include "host/host.h"
#include "host/host_folders.h"
#include "host/long_commands.h"
#include "host/page_origin.h"
#include "host/page_serving.h"
#include "host/user_files.h"
#include "host/window_edges.h"
#include "workspace/app_folders.h"

namespace tavin {
namespace {

constexpr char kProgramName[] = "tavindb-studio";
// Matches the page's background (--bg-page in ui/styles/tokens.css). An
// opaque window and its web view paint it until the page's first frame, which
// can take seconds to come; the theme's light grey would flash meanwhile.
constexpr GdkRGBA kPageBackground{0x05 / 255.0, 0x05 / 255.0, 0x07 / 255.0, 1.0};

// Owners for what GLib hands over with a reference or an allocation to
// give back: Owned<WebKitSettings> for objects, Owned<gchar, g_free> and
// the like for the rest.
template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};
template <typename T, auto Release = g_object_unref>
using Owned = std::unique_ptr<T, Releaser<Release>>;

struct Host;

// The test build notes what the host let through or refused.
using gtk_automation::record;

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(Host& host) : host_(host) {}
  DialogChoice open_file_dialog(const FileFilter& filter) override;
  Result<std::filesystem::path> app_data_dir() override;

 private:
  Host& host_;
};

class GtkAppWindow final : public AppWindow {
 public:
  explicit GtkAppWindow(Host& host) : host_(host) {}
  void minimize() override;
  std::optional<bool> is_maximized() override;
  void maximize() override;
  void unmaximize() override;
  void request_close() override;
  void start_dragging() override;

 private:
  Host& host_;
};

// A bridge message on its way to an answer; holds a reference on its reply.
struct PendingMessage {
  std::string text;
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  Owned<JSCContext> js;
};

struct Host {
  Host(const ApplicationContext& c, const HostHooks& h) : context(c), hooks(h) {}

  const ApplicationContext& context;
  const HostHooks& hooks;
  const WindowConfig* config = nullptr;
  GtkWindow* window = nullptr;
  Owned<WebKitWebContext> web_context;
  WebKitWebView* view = nullptr;
  // Known only to the transport script in the top frame; a message without
  // it came from another frame.
  std::string bridge_key;
  GtkAppHandle app{*this};
  GtkAppWindow app_window{*this};
  std::unique_ptr<AppState> state;
  // Time of the last button press on the page; GTK has no current event
  // while a bridge message is handled.
  guint32 last_press_time = GDK_CURRENT_TIME;
  // Commands run one at a time: a message that arrives while one runs (the
  // open-file dialog spins a nested loop) waits in the queue, and so does
  // the window's close.
  host::BridgeQueue<PendingMessage> bridge;
  guint close_source = 0;
  // Cancelled at shut-down, so that a close still waiting for the page
  // never reaches a host that is gone.
  Owned<GCancellable> close_wait{g_cancellable_new()};
  guint drag_source = 0;
  // The resize pointer shown over the window's border band, and the page's
  // own pointer to put back when the pointer moves inside again.
  host::WindowEdge shown_edge = host::WindowEdge::kNone;
  Owned<GdkCursor> edge_cursors[9];
  Owned<GdkCursor> page_cursor;
  // The view's window, watched for the pointers WebKit sets on it.
  Owned<GdkWindow> cursor_watched;
  gulong cursor_watch = 0;
  // When the page's web process last ended (monotonic, 0: never), and
  // whether the page loaded again since: a second end right after the first
  // means loading once more would not help.
  gint64 last_page_end = 0;
  bool page_loaded = false;
  bool page_lost = false;
  int exit_status = 0;
  // The busy pointer shown while a long command runs, and the pointer it
  // covers.
  Owned<GdkCursor> busy_cursor;
  Owned<GdkCursor> cursor_under_busy;
  bool busy = false;
  // Whether something covers the window, known from the first dialog on.
  bool visibility_watched = false;
  GdkVisibilityState window_visibility = GDK_VISIBILITY_UNOBSCURED;
};

// ---- window operations ----------------------------------------------------

gboolean close_now(gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->close_source = 0;
  if (host->window) gtk_window_close(host->window);
  return G_SOURCE_REMOVE;
}

gboolean drag_now(gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->drag_source = 0;
  if (!host->window) return G_SOURCE_REMOVE;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(host->window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(host->window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return G_SOURCE_REMOVE;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkModifierType mask = GdkModifierType(0);
  gdk_device_get_state(pointer, surface, nullptr, &mask);
  // Only a held button can move the window; a press already released
  // would leave the window stuck to the pointer.
  int button = 0;
  if (mask & GDK_BUTTON1_MASK) button = 1;
  else if (mask & GDK_BUTTON2_MASK) button = 2;
  else if (mask & GDK_BUTTON3_MASK) button = 3;
  if (button != 0) gtk_window_begin_move_drag(host->window, button, x, y, host->last_press_time);
  return G_SOURCE_REMOVE;
}

Result<std::filesystem::path> GtkAppHandle::app_data_dir() {
  return data_dir_for(host_.context.identity.identifier);
}

void GtkAppWindow::minimize() {
  if (host_.window) gtk_window_iconify(host_.window);
}

std::optional<bool> GtkAppWindow::is_maximized() {
  if (!host_.window) return std::nullopt;
  return gtk_window_is_maximized(host_.window) != FALSE;
}

void GtkAppWindow::maximize() {
  if (host_.window) gtk_window_maximize(host_.window);
}

void GtkAppWindow::unmaximize() {
  if (host_.window) gtk_window_unmaximize(host_.window);
}

// How long a close waits for the page before the window closes anyway.
constexpr guint kCloseWaitMs = 2000;

void close_once_page_came_back(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  const bool shut_down = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (shut_down) return;
  auto* host = static_cast<Host*>(data);
  if (host->close_source == 0) return;  // closed already, by the wait's end
  g_source_remove(host->close_source);
  host->close_source = g_idle_add(close_now, host);
}

void GtkAppWindow::request_close() {
  if (!host_.window || host_.close_source != 0) return;
  // The answers are on their way to the page, and what they start there
  // (a write to the page's storage, say) needs the page to live on a
  // moment. A script evaluated now comes back after the page has handled
  // them, since both travel one ordered channel: the window closes then.
  // A page that does not come back in time is closed anyway.
  if (!host_.view) {
    host_.close_source = g_idle_add(close_now, &host_);
    return;
  }
  host_.close_source = g_timeout_add(kCloseWaitMs, close_now, &host_);
  webkit_web_view_evaluate_javascript(host_.view, "0", -1, nullptr, nullptr, host_.close_wait.get(),
                                      close_once_page_came_back, &host_);
}

void GtkAppWindow::start_dragging() {
  if (host_.window && host_.drag_source == 0) host_.drag_source = g_idle_add(drag_now, &host_);
}

// ---- while a long command runs --------------------------------------------
//
// Commands run on the main thread to their end, and nothing is drawn
// meanwhile: a long one shows the busy pointer first, and a dialog that
// closed is let go from the screen before the work it asked for starts.

void show_busy_pointer(Host& host) {
  GdkWindow* surface = host.view ? gtk_widget_get_window(GTK_WIDGET(host.view)) : nullptr;
  if (!surface || host.busy) return;
  GdkDisplay* display = gdk_window_get_display(surface);
  if (!host.busy_cursor) {
    host.busy_cursor.reset(gdk_cursor_new_from_name(display, "wait"));
    if (!host.busy_cursor) host.busy_cursor.reset(gdk_cursor_new_for_display(display, GDK_WATCH));
  }
  GdkCursor* current = gdk_window_get_cursor(surface);
  host.cursor_under_busy.reset(current ? GDK_CURSOR(g_object_ref(current)) : nullptr);
  gdk_window_set_cursor(surface, host.busy_cursor.get());
  host.busy = true;
  // The main loop does not run before the command ends: send it now.
  gdk_display_flush(display);
}

void hide_busy_pointer(Host& host) {
  if (!host.busy) return;
  host.busy = false;
  const Owned<GdkCursor> under = std::move(host.cursor_under_busy);
  GdkWindow* surface = host.view ? gtk_widget_get_window(GTK_WIDGET(host.view)) : nullptr;
  if (!surface) return;
  // A pointer the page set meanwhile was kept in `under` (on_view_cursor_changed).
  if (gdk_window_get_cursor(surface) == host.busy_cursor.get()) gdk_window_set_cursor(surface, under.get());
  gdk_display_flush(gdk_window_get_display(surface));
}

// The busy pointer for the length of one command, when it is a long one.
class BusyWhileRunning {
 public:
  BusyWhileRunning(Host& host, std::string_view message)
      : host_(host), shown_(host::is_long_command(host::command_name_of(message))) {
    if (!shown_) return;
    show_busy_pointer(host_);
    gtk_automation::hold_in_long_command();
  }
  ~BusyWhileRunning() {
    if (shown_) hide_busy_pointer(host_);
  }
  BusyWhileRunning(const BusyWhileRunning&) = delete;
  BusyWhileRunning& operator=(const BusyWhileRunning&) = delete;

 private:
  Host& host_;
  const bool shown_;
};

// How long the window may take to be uncovered and draw itself again once a
// dialog over it has closed; the command's work waits at most this long.
constexpr gint64 kRedrawWaitUs = 500 * 1000;

gboolean on_window_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  static_cast<Host*>(data)->window_visibility = event->state;
  return FALSE;
}

// From the first dialog on, the window notes whether something covers it.
void watch_window_visibility(Host& host) {
  if (host.visibility_watched || !host.window) return;
  host.visibility_watched = true;
  // Without a compositor (where this matters) the X server still says so.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_add_events(GTK_WIDGET(host.window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(host.window, "visibility-notify-event", G_CALLBACK(on_window_visibility), &host);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Lets the closed dialog go from the screen and the window draw what it
// uncovered, before the command's work holds the main thread. The dialog
// leaves in two steps: its own window, then the window manager's frame
// around it; only once the frame has gone is the window uncovered.
void let_dialog_leave_screen(Host& host) {
  if (!host.window) return;
  const Owned<GtkWidget> window(GTK_WIDGET(g_object_ref(host.window)));
  GdkDisplay* display = gtk_widget_get_display(window.get());
  const gint64 deadline = g_get_monotonic_time() + kRedrawWaitUs;
  const auto run_until = [&](const auto& done) {
    while (!done() && host.window && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  };
  gdk_display_sync(display);
  run_until([&] { return host.window_visibility == GDK_VISIBILITY_UNOBSCURED; });
  GdkFrameClock* clock = host.window ? gtk_widget_get_frame_clock(window.get()) : nullptr;
  if (clock) {
    bool painted = false;
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](gpointer flag) { *static_cast<bool*>(flag) = true; }), &painted);
    gtk_widget_queue_draw(window.get());
    run_until([&] { return painted; });
    g_signal_handler_disconnect(clock, handler);
  }
  gdk_display_sync(display);
}

// ---- open-file dialog -----------------------------------------------------

DialogChoice GtkAppHandle::open_file_dialog(const FileFilter& filter) {
  if (std::optional<DialogChoice> queued = gtk_automation::queued_dialog_answer()) return *queued;
  // Modal to the window, so the page cannot start a second command while
  // the dialog is open.
  Owned<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      nullptr, host_.window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  GtkFileFilter* file_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(file_filter, filter.name.c_str());
  for (const std::string& extension : filter.extensions) {
    gtk_file_filter_add_pattern(file_filter, host::case_insensitive_pattern(extension).c_str());
  }
  // Floating: the dialog takes it over.
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.get()), file_filter);

  // The dialog is the person's to use: the usual pointer over the window
  // meanwhile, the busy one again for the work after it.
  const bool busy = host_.busy;
  hide_busy_pointer(host_);
  watch_window_visibility(host_);
  DialogChoice choice;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
    if (Owned<gchar, g_free> name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get()))}) {
      choice.kind = DialogChoice::Kind::kPath;
      choice.path = name.get();
    } else {
      choice.kind = DialogChoice::Kind::kNotAPath;
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  let_dialog_leave_screen(host_);
  if (busy) show_busy_pointer(host_);
  gtk_automation::hold_after_dialog();
  return choice;
}

// ---- the command bridge ---------------------------------------------------

void reply_error(WebKitScriptMessageReply* reply, std::string_view text) {
  webkit_script_message_reply_return_error_message(reply, std::string(text).c_str());
}

constexpr std::string_view kWindowClosed = "The application window has closed.";

void answer(Host& host, const PendingMessage& message) {
  record("command " + message.text);
  // Until the answer is on its way: a large one takes a while too.
  const BusyWhileRunning busy(host, message.text);
  CommandReply result;
  try {
    CommandContext context{*host.state, host.app, host.app_window};
    result = host.hooks.handle_message(context, message.text);
  } catch (const std::exception& e) {
    result = CommandReply{false, std::string("internal error: ") + e.what()};
  } catch (...) {
    result = CommandReply{false, "internal error"};
  }
  if (!result.ok) {
    // With its kind, for the transport script to take apart.
    reply_error(message.reply.get(), host::bridge_rejection_message(result.payload, result.kind));
    return;
  }
  // The page's bridge parses this text itself.
  const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(result.payload.data(), result.payload.size()));
  const Owned<JSCValue> value(jsc_value_new_string_from_bytes(message.js.get(), bytes.get()));
  webkit_script_message_reply_return_value(message.reply.get(), value.get());
}

// Answers one message and lets go of its reply.
void deliver(Host& host, PendingMessage message) {
  if (host.view) {
    answer(host, message);
  } else {
    reply_error(message.reply.get(), kWindowClosed);
  }
}

void run_queue(Host& host) {
  while (std::optional<PendingMessage> message = host.bridge.next()) {
    deliver(host, std::move(*message));
    if (host.bridge.answered()) host.app_window.request_close();
  }
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& host = *static_cast<Host*>(data);
  constexpr std::string_view kNotThePage = "Only the application's own page may invoke its commands.";
  const char* uri = host.view ? webkit_web_view_get_uri(host.view) : nullptr;
  if (!uri || !host::is_app_uri(uri)) {
    reply_error(reply, kNotThePage);
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reply_error(reply, "A bridge message must be a JSON text.");
    return TRUE;
  }
  const Owned<gchar, g_free> text(jsc_value_to_string(value));
  const std::string posted = text ? text.get() : "";
  // The handler is there in every frame, and WebKit does not say which one
  // posted: only the top frame's transport puts the key in front.
  const auto unwrapped = host::unwrap_bridge_message(posted, host.bridge_key);
  if (!unwrapped) {
    reply_error(reply, kNotThePage);
    return TRUE;
  }
  PendingMessage message{std::string(*unwrapped), {}, {}};
  message.reply.reset(webkit_script_message_reply_ref(reply));
  message.js.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  if (host.bridge.post(std::move(message))) run_queue(host);
  return TRUE;
}

// ---- the embedded page ----------------------------------------------------

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  const Owned<GError, g_error_free> error(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const auto path = host::asset_path_of(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    fail_request(request, "not part of the application");
    return;
  }
  auto bytes = host::load_asset(host.context.assets, *path);
  if (!bytes.ok()) {
    fail_request(request, bytes.error());
    return;
  }
  auto* owned = new std::string(std::move(bytes.value()));
  const Owned<GBytes, g_bytes_unref> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  const Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  const Owned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(body.get())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), host::content_type_for(*path).c_str());
  if (gtk_automation::frame_policy_on()) {
    // Taken over by the response; WebKit keeps the content type set above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : host::app_response_headers(host.context.page)) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- locking the page in --------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && host::is_allowed_navigation(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A navigation action does not tell which frame it loads; the response
      // to a frame's document does, and only documents come this way.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const bool top = webkit_response_policy_decision_is_main_frame_main_resource(response);
      if (uri && host::may_load_document(uri, top)) return FALSE;  // WebKit's own: show, or download
      record(std::string("refused ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// ---- resizing at the border ----------------------------------------------
//
// Without decorations nothing of the window belongs to the window manager,
// so the view itself answers for a thin band along the border: the resize
// pointer there, and a press starts the window manager's resize.

GdkWindowEdge gdk_edge(host::WindowEdge edge) {
  switch (edge) {
    case host::WindowEdge::kNorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case host::WindowEdge::kNorth: return GDK_WINDOW_EDGE_NORTH;
    case host::WindowEdge::kNorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case host::WindowEdge::kWest: return GDK_WINDOW_EDGE_WEST;
    case host::WindowEdge::kEast: return GDK_WINDOW_EDGE_EAST;
    case host::WindowEdge::kSouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case host::WindowEdge::kSouth: return GDK_WINDOW_EDGE_SOUTH;
    case host::WindowEdge::kSouthEast:
    case host::WindowEdge::kNone: break;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The edge under an event's position; kNone while the window cannot be
// resized by hand (maximised, full screen, tiled, or not resizable).
host::WindowEdge edge_under(Host& host, GdkWindow* event_window, double x, double y) {
  if (!host.window || !gtk_window_get_resizable(host.window)) return host::WindowEdge::kNone;
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(host.window));
  if (!top || !event_window) return host::WindowEdge::kNone;
  constexpr int kFixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (gdk_window_get_state(top) & kFixed) return host::WindowEdge::kNone;
  // From the event's window up to the toplevel: positions GDK already
  // knows, no round trip to the X server on every motion.
  for (GdkWindow* w = event_window; w != top; w = gdk_window_get_parent(w)) {
    if (!w) return host::WindowEdge::kNone;
    gdk_window_coords_to_parent(w, x, y, &x, &y);
  }
  return host::window_edge_at(x, y, gdk_window_get_width(top), gdk_window_get_height(top));
}

GdkCursor* edge_cursor(Host& host, host::WindowEdge edge) {
  Owned<GdkCursor>& cursor = host.edge_cursors[static_cast<int>(edge)];
  if (!cursor && host.view) {
    const std::string name(host::resize_cursor_name(edge));
    cursor.reset(gdk_cursor_new_from_name(gtk_widget_get_display(GTK_WIDGET(host.view)), name.c_str()));
  }
  return cursor.get();
}

bool is_band_cursor(const Host& host, const GdkCursor* cursor) {
  const auto is_it = [cursor](const Owned<GdkCursor>& band) { return band.get() == cursor; };
  return cursor && std::any_of(std::begin(host.edge_cursors), std::end(host.edge_cursors), is_it);
}

void show_edge(Host& host, host::WindowEdge edge) {
  GdkWindow* surface = host.view ? gtk_widget_get_window(GTK_WIDGET(host.view)) : nullptr;
  if (!surface) return;
  if (edge == host::WindowEdge::kNone) {
    if (host.shown_edge == host::WindowEdge::kNone) return;
    // Off the band first, or the change below would bring the band's
    // pointer back.
    host.shown_edge = edge;
    const Owned<GdkCursor> page_cursor = std::move(host.page_cursor);
    gdk_window_set_cursor(surface, page_cursor.get());
    return;
  }
  GdkCursor* wanted = edge_cursor(host, edge);
  GdkCursor* current = gdk_window_get_cursor(surface);
  if (current == wanted) {
    host.shown_edge = edge;
    return;
  }
  // The pointer the page set last (also one it set while the band's
  // pointer showed) is the one to restore.
  if (host.shown_edge == host::WindowEdge::kNone || !is_band_cursor(host, current)) {
    host.page_cursor.reset(current ? GDK_CURSOR(g_object_ref(current)) : nullptr);
  }
  host.shown_edge = edge;
  gdk_window_set_cursor(surface, wanted);
}

// WebKit sets the page's pointer on the view's window whenever the page
// asks for one, also with no motion on the view (after a layout, say, it
// answers for the last position the page saw, which lies inside the band). While the pointer
// is on the band, the page's pointer is the one to restore on leaving it,
// and the band's pointer stays. The busy pointer stays the same way while a
// long command runs (the main loop turns meanwhile while a dialog closes or
// the window is redrawn before the work): the page's pointer is the one to
// put back after it.
void on_view_cursor_changed(GdkWindow* surface, GParamSpec*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  GdkCursor* current = gdk_window_get_cursor(surface);
  if (host.busy) {
    if (current == host.busy_cursor.get()) return;
    host.cursor_under_busy.reset(current ? GDK_CURSOR(g_object_ref(current)) : nullptr);
    gdk_window_set_cursor(surface, host.busy_cursor.get());
    return;
  }
  if (host.shown_edge == host::WindowEdge::kNone) return;
  if (is_band_cursor(host, current) || (current && current == host.busy_cursor.get())) return;
  host.page_cursor.reset(current ? GDK_CURSOR(g_object_ref(current)) : nullptr);
  gdk_window_set_cursor(surface, edge_cursor(host, host.shown_edge));
}

void on_view_realize(GtkWidget* view, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  GdkWindow* surface = gtk_widget_get_window(view);
  host.cursor_watched.reset(surface ? GDK_WINDOW(g_object_ref(surface)) : nullptr);
  if (host.cursor_watched) {
    host.cursor_watch = g_signal_connect(host.cursor_watched.get(), "notify::cursor",
                                         G_CALLBACK(on_view_cursor_changed), &host);
  }
}

void on_view_unrealize(GtkWidget*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (host.cursor_watched && host.cursor_watch) {
    g_signal_handler_disconnect(host.cursor_watched.get(), host.cursor_watch);
  }
  host.cursor_watch = 0;
  host.cursor_watched.reset();
  host.shown_edge = host::WindowEdge::kNone;
}

constexpr guint kButtonsHeld =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

gboolean on_pointer_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // A drag the page started (a selection, a column move) keeps the pointer.
  const host::WindowEdge edge = (event->state & kButtonsHeld)
                                    ? host::WindowEdge::kNone
                                    : edge_under(host, event->window, event->x, event->y);
  show_edge(host, edge);
  // The page sees no motion on the band, or it would set its own pointer.
  return edge != host::WindowEdge::kNone;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.last_press_time = event->time;
  if (event->button != 1) return FALSE;
  const host::WindowEdge edge = edge_under(host, event->window, event->x, event->y);
  if (edge == host::WindowEdge::kNone) return FALSE;
  // Double and triple presses on the band stay away from the page too.
  if (event->type == GDK_BUTTON_PRESS) {
    gtk_window_begin_resize_drag(host.window, gdk_edge(edge), static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
  }
  return TRUE;
}

// ---- when the page's web process ends -------------------------------------
//
// Without a page nothing answers a key or a click, and the title bar with
// its close button is the page's: load it again, or say so and close.

constexpr gint64 kQuickRepeat = 10 * G_USEC_PER_SEC;
constexpr std::string_view kPageEnded = "The page's web process ended.";

const char* end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended on request";
  }
  return "ended";
}

void on_page_lost_response(GtkDialog* dialog, gint, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.exit_status = 1;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Straight away: a command still running must not hold the window.
  if (host.window) gtk_widget_destroy(GTK_WIDGET(host.window));
}

void show_page_lost(Host& host, const char* reason) {
  GtkWidget* dialog = gtk_message_dialog_new(
      host.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_NONE, "The page cannot be shown.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "Its web process ended again (%s) right after it was started anew.", reason);
  gtk_window_set_title(GTK_WINDOW(dialog), host.context.identity.product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close the program", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_page_lost_response), &host);
  gtk_widget_show(dialog);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (!host.window || host.page_lost) return;
  // The page that posted them is gone.
  for (PendingMessage& message : host.bridge.take_waiting()) reply_error(message.reply.get(), kPageEnded);
  const char* why = end_reason(reason);
  const gint64 now = g_get_monotonic_time();
  const bool again = host.last_page_end != 0 && (!host.page_loaded || now - host.last_page_end < kQuickRepeat);
  host.last_page_end = now;
  if (again) {
    std::fprintf(stderr, "TavinDB: the page's web process ended again (%s); the page cannot be shown.\n", why);
    host.page_lost = true;
    show_page_lost(host, why);
    return;
  }
  std::fprintf(stderr, "TavinDB: the page's web process ended (%s); loading the page again.\n", why);
  host.page_loaded = false;
  // The native session and workspace stay; the new page starts at login,
  // and says why.
  const std::string again_uri = host::app_uri(host.config->page) + std::string(host::kPageRestartedMark);
  webkit_web_view_load_uri(view, again_uri.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Host*>(data)->page_loaded = true;
}

void on_view_close(WebKitWebView*, gpointer data) {
  static_cast<Host*>(data)->app_window.request_close();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // While a command still runs (in a dialog) the window stays; it closes
  // once the commands asked for have answered.
  return host.bridge.close_requested() ? FALSE : TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.window = nullptr;
  host.view = nullptr;
  // Also destroyed when set-up fails, before the loop runs.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// ---- downloads ------------------------------------------------------------

// The page's own notice, for what the host alone knows went wrong.
void show_error_notice(Host& host, std::string_view text) {
  if (!host.view) return;
  std::string script = "if (typeof showNotification === 'function') showNotification(";
  append_json_string(script, text);
  script += ", 'error');";
  webkit_web_view_evaluate_javascript(host.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  std::filesystem::path folder;
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code ec;
  if (downloads && std::filesystem::is_directory(downloads, ec)) {
    folder = downloads;
  } else {
    folder = g_get_home_dir();
  }
  const Result<std::filesystem::path> target =
      host::download_destination(folder, suggested_name ? suggested_name : "");
  if (!target.ok()) {
    webkit_download_cancel(download);
    show_error_notice(*static_cast<Host*>(data), host::download_failed_text(target.error()));
    return TRUE;
  }
  const Owned<gchar, g_free> uri(g_filename_to_uri(target->c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

// ---- building the window --------------------------------------------------

void free_icon_list(gpointer icons) { g_list_free_full(static_cast<GList*>(icons), g_object_unref); }

// The window's icons, scaled from the page's 1248 px emblem: decoding and
// scaling it takes some 50 ms, which the first screen need not wait for, so
// it runs on a worker thread. Touches no GTK state.
void scale_window_icons(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto& png = *static_cast<const std::string*>(data);
  const Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                            nullptr);
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !read) {
    g_task_return_pointer(task, nullptr, nullptr);
    return;
  }
  GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader.get());
  GList* icons = nullptr;
  for (int size : {128, 64, 48, 32, 16}) {
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
  }
  g_task_return_pointer(task, icons, free_icon_list);
}

// Back on the main thread; `data` is the window, watched so that a window
// gone meanwhile is never touched.
void on_window_icons(GObject*, GAsyncResult* result, gpointer data) {
  auto* icons = static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  GtkWindow* window = *static_cast<GtkWindow**>(data);
  if (window && icons) gtk_window_set_icon_list(window, icons);
  if (window) g_object_remove_weak_pointer(G_OBJECT(window), static_cast<gpointer*>(data));
  g_free(data);
  free_icon_list(icons);
}

void set_window_icon(Host& host) {
  auto png = host::load_asset(host.context.assets, "/app-icon.png");
  if (!png.ok()) return;
  auto** window = g_new(GtkWindow*, 1);
  *window = host.window;
  g_object_add_weak_pointer(G_OBJECT(host.window), reinterpret_cast<gpointer*>(window));
  const Owned<GTask> task(g_task_new(nullptr, nullptr, on_window_icons, window));
  g_task_set_task_data(task.get(), new std::string(std::move(png.value())),
                       [](gpointer p) { delete static_cast<std::string*>(p); });
  g_task_run_in_thread(task.get(), scale_window_icons);
}

void create_window(Host& host) {
  const WindowConfig& config = *host.config;
  host.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(host.window, config.title.c_str());
  gtk_window_set_role(host.window, config.label.c_str());
  gtk_window_set_default_size(host.window, config.width, config.height);
  gtk_window_set_decorated(host.window, config.decorations);
  // The window is shown before the set-up step and the web view exist.
  const Owned<gchar, g_free> colour(gdk_rgba_to_string(&kPageBackground));
  const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
  const Owned<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(host.window)),
                                 GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  set_window_icon(host);
  g_signal_connect(host.window, "delete-event", G_CALLBACK(on_delete_event), &host);
  g_signal_connect(host.window, "destroy", G_CALLBACK(on_window_destroy), &host);
  gtk_widget_show_all(GTK_WIDGET(host.window));
  gtk_window_present(host.window);
}

// The web view's storage lives in the application's own folders, so the
// page's localStorage outlasts the process.
Owned<WebKitWebsiteDataManager> create_data_manager(const AppIdentity& identity) {
  const auto data = data_dir_for(identity.identifier);
  auto cache = host::user_cache_dir(identity.identifier);
  if (!data.ok()) return Owned<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  const std::filesystem::path data_dir = *data / "webview";
  const std::filesystem::path cache_dir = cache.ok() ? *cache / "webview" : *data / "webview-cache";
  return Owned<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
}

// The page is flat boxes and text, which the web engine paints on the CPU
// in a few milliseconds. Painting on the GPU first builds the shaders the
// page needs: with software GL (virtual machines, remote desktops, Xvfb)
// that compiles them with LLVM and held the first screen back by 0.2-1 s.
// The web processes take the setting from the environment; a value the
// user set stays. (Turning acceleration off altogether does as well for
// the start, but then WebKitWebDriver's screenshots of a still page never
// come back.)
void paint_on_the_cpu() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void create_web_view(Host& host, const std::string& transport) {
  paint_on_the_cpu();
  const Owned<WebKitWebsiteDataManager> manager = create_data_manager(host.context.identity);
  host.web_context.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  WebKitWebContext* web_context = host.web_context.get();
  gtk_automation::allow_driving(web_context, host.view, host.context.identity);
  webkit_web_context_register_uri_scheme(web_context, host::kScheme, on_scheme_request, &host, nullptr);
  // Secure and CORS-enabled, never "local": that breaks same-origin fetches.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, host::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, host::kScheme);
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &host);

  using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;
  const Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // First, so that the bridge script finds the transport.
  const UserScript transport_script(
      webkit_user_script_new(transport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), transport_script.get());
  for (const InjectedScript& script : host.context.injected_scripts) {
    const std::string source(script.source);
    const UserScript user_script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }
  g_signal_connect(content.get(), "script-message-with-reply-received::tavindb",
                   G_CALLBACK(on_bridge_message), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), host::kBridgeHandler,
                                                                        nullptr);

  const Owned<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-developer-extras", FALSE, "enable-media-stream", FALSE,
               "enable-webrtc", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               nullptr);

  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", content.get(), "settings", settings.get(),
                                           "is-controlled-by-automation", gtk_automation::kDrivenView, nullptr));
  webkit_web_view_set_background_color(host.view, &kPageBackground);

  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(host.view, "create", G_CALLBACK(on_create), &host);
  g_signal_connect(host.view, "permission-request", G_CALLBACK(on_permission_request), &host);
  g_signal_connect(host.view, "context-menu", G_CALLBACK(on_context_menu), &host);
  g_signal_connect(host.view, "button-press-event", G_CALLBACK(on_button_press), &host);
  g_signal_connect(host.view, "motion-notify-event", G_CALLBACK(on_pointer_motion), &host);
  g_signal_connect_after(host.view, "realize", G_CALLBACK(on_view_realize), &host);
  g_signal_connect(host.view, "unrealize", G_CALLBACK(on_view_unrealize), &host);
  g_signal_connect(host.view, "close", G_CALLBACK(on_view_close), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
  g_signal_connect(host.view, "load-changed", G_CALLBACK(on_load_changed), &host);

  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  gtk_widget_show(GTK_WIDGET(host.view));
}

void shut_down(Host& host) {
  g_cancellable_cancel(host.close_wait.get());
  if (host.close_source) g_source_remove(host.close_source);
  if (host.drag_source) g_source_remove(host.drag_source);
  host.close_source = host.drag_source = 0;
  host.page_cursor.reset();
  for (Owned<GdkCursor>& cursor : host.edge_cursors) cursor.reset();
  for (PendingMessage& message : host.bridge.take_waiting()) reply_error(message.reply.get(), kWindowClosed);
  if (host.window) gtk_widget_destroy(GTK_WIDGET(host.window));
  host.web_context.reset();
}

}  // namespace

int run_host(const ApplicationContext& context, const HostHooks& hooks) {
  gtk_automation::settle_remote_inspector();
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    std::fprintf(stderr, "error while running tavindb application: cannot open display%s%s\n",
                 display ? ": " : "", display ? display : "");
    return 101;
  }
  g_set_application_name(context.identity.product_name.c_str());
  if (context.windows.empty()) {
    std::fprintf(stderr, "error while running tavindb application: no window configured\n");
    return 101;
  }

  Host host(context, hooks);
  host.config = &context.windows.front();
  create_window(host);

  auto state = hooks.setup(host.app);
  if (!state.ok()) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 state.error().c_str());
    shut_down(host);
    return 101;
  }
  host.state = std::move(state.value());

  auto key = host::new_bridge_key();
  if (!key.ok()) {
    std::fprintf(stderr, "error while running tavindb application: %s\n", key.error().c_str());
    shut_down(host);
    return 101;
  }
  host.bridge_key = std::move(key.value());
  auto transport = host::bridge_transport_script(context.assets.bridge_transport, host.bridge_key);
  if (!transport.ok()) {
    std::fprintf(stderr, "error while running tavindb application: %s\n", transport.error().c_str());
    shut_down(host);
    return 101;
  }

  // Only now may the page load: no command can come before the state exists.
  create_web_view(host, *transport);
  webkit_web_view_load_uri(host.view, host::app_uri(host.config->page).c_str());

  gtk_main();
  shut_down(host);
  return host.exit_status;
}

}  // namespace tavin
