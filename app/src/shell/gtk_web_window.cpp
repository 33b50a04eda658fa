/*
 * Builds the window around its web view, reports resizes and close requests to the owner, and
 * decides where the page may navigate. Creation connects the signal handlers and then loads the
 * page; from there GTK and WebKit call the static handlers, which get the object back from their
 * data pointer. The handlers keep the window state, the last size and the last mouse press for
 * later calls. Once GTK destroys the window both widget pointers become null, and the state
 * queries then return nothing while the actions do nothing.
 */
#include "shell/gtk_web_window.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "shell/csp.hpp"

namespace tarvo::app::shell {
namespace {

// Rounds to the nearest whole pixel, halves away from zero: 899.5 becomes 900.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// The colon must follow the scheme directly, so that a longer scheme with the same beginning does
// not pass: for a scheme "abc", "abc:x" matches and "abcd:x" does not.
bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppScheme) && uri.substr(kAppScheme.size()).starts_with(":");
}

}  // namespace

// Building is a separate step after construction because it hands the object's address to the
// signal handlers.
std::unique_ptr<GtkWebWindow> GtkWebWindow::create(GtkApplication* application, GtkWindowSetup setup) {
  std::unique_ptr<GtkWebWindow> window(new GtkWebWindow(std::move(setup)));
  window->build(application);
  return window;
}

void GtkWebWindow::build(GtkApplication* application) {
  const WindowOptions& options = setup_.options;
  window_ = GTK_WINDOW(gtk_application_window_new(application));
  g_object_ref(window_);  // kept until this object goes, so late queries stay safe
  gtk_window_set_title(window_, options.title.c_str());
  last_width_ = pixels(options.inner_size.width);
  last_height_ = pixels(options.inner_size.height);
  gtk_window_set_default_size(window_, last_width_, last_height_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef NDEBUG
  // Developer tools and the page's console exist in development builds only.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, so they are passed here and not through setters.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                 //
                                           "web-context", setup_.context,                        //
                                           "user-content-manager", setup_.content_manager,       //
                                           "settings", settings,                                 //
                                           "is-controlled-by-automation", setup_.automation ? TRUE : FALSE,
                                           nullptr));
  // The view holds its own reference to the settings by now.
  g_object_unref(settings);
  // The new view's reference is still floating. This one belongs to this object, and
  // gtk_container_add below takes over the floating one, so the view stays valid until both are
  // released.
  g_object_ref(web_view_);
  // The minimum inner size is the web view's own minimum.
  gtk_widget_set_size_request(GTK_WIDGET(web_view_), pixels(options.minimum_inner_size.width),
                              pixels(options.minimum_inner_size.height));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

  // The handlers receive a bare pointer to this object, so they have to be disconnected before it
  // goes; both the destructor and on_destroy do that.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(on_permission_request), this);
  // The page asked to close (an ending WebDriver session does): close like the user would.
  g_signal_connect_swapped(web_view_, "close", G_CALLBACK(gtk_window_close), window_);

  // The slash is added here, so `page` is given without one. The policy handler is already
  // connected and therefore sees this first navigation too.
  const std::string uri = std::string(kAppOrigin) + "/" + options.page;
  webkit_web_view_load_uri(web_view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

// Has work only if GTK has not destroyed the window yet, since on_destroy leaves both pointers
// null. The handlers are disconnected first because the widgets may outlive this object and would
// call into freed memory.
GtkWebWindow::~GtkWebWindow() {
  if (web_view_) {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_object_unref(web_view_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_unref(window_);
  }
}

void GtkWebWindow::emit(const WindowEvent& event) {
  if (setup_.on_event) setup_.on_event(*this, event);
}

// Unknown until the window is realized: the flag comes from window-state events, not from a query
// to GTK.
std::optional<bool> GtkWebWindow::is_fullscreen() const {
  if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return std::nullopt;
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::optional<bool> GtkWebWindow::is_maximized() const {
  if (!window_) return std::nullopt;
  return gtk_window_is_maximized(window_) != FALSE;
}

std::optional<double> GtkWebWindow::scale_factor() const {
  if (!window_) return std::nullopt;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (scale <= 0) return std::nullopt;
  return static_cast<double>(scale);
}

// In logical pixels, unlike the resized event, which carries physical ones.
std::optional<WindowSize> GtkWebWindow::inner_size() const {
  if (!window_) return std::nullopt;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  return WindowSize{static_cast<double>(width), static_cast<double>(height)};
}

void GtkWebWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

// The window manager needs the button, root position and time of a real press to begin a move, so
// the press kept by on_button_press is replayed. Button 0 means there has been none yet, and the
// request is ignored.
void GtkWebWindow::start_dragging() {
  if (!window_ || last_press_.button == 0) return;
  gtk_window_begin_move_drag(window_, last_press_.button, last_press_.x_root, last_press_.y_root, last_press_.time);
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window->window_, &width, &height);
  // Configure events also come for moves and for the first showing: only a new size is a resize.
  if (width == window->last_width_ && height == window->last_height_) return FALSE;
  // Stored before the event goes out, so that a further configure event of the same size is not
  // reported again.
  window->last_width_ = width;
  window->last_height_ = height;
  // GTK reports logical pixels; the size rule takes physical ones and the scale factor.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window->window_)));
  // A logical size of 800 by 600 at scale 2 is reported as 1600 by 1200. Negative sizes are raised
  // to 0 before the conversion to unsigned.
  WindowEvent event{WindowEvent::Kind::resized, static_cast<std::uint32_t>(std::max(0, width) * scale),
                    static_cast<std::uint32_t>(std::max(0, height) * scale)};
  window->emit(event);
  return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWebWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Sent while the window still exists, so the receiver can still query its size and state. It has
  // no way to refuse the close.
  static_cast<GtkWebWindow*>(self)->emit(WindowEvent{WindowEvent::Kind::close_requested, 0, 0});
  return FALSE;  // the window closes as usual
}

// Releases the widgets as soon as GTK destroys the window, which may be well before this object is
// deleted. Nulling the pointers makes later queries return nothing and keeps the destructor from
// releasing them twice.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->web_view_) {
    g_signal_handlers_disconnect_by_data(window->web_view_, window);
    g_object_unref(window->web_view_);
    window->web_view_ = nullptr;
  }
  g_signal_handlers_disconnect_by_data(window->window_, window);
  g_object_unref(window->window_);
  window->window_ = nullptr;
}

gboolean GtkWebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Double and triple clicks arrive as extra events of other types and are skipped. Returning
  // FALSE lets the page receive the press as well.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    static_cast<GtkWebWindow*>(self)->last_press_ = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                                                     static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

// Navigation within the program's scheme goes ahead; everything else that is not a response is
// cancelled. A clicked mailto: link, for example, is handed to the opener and the page stays where
// it is, while a script's own redirect to an https address is just dropped.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show what was allowed to load
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address becomes empty text, which is not external and so ends in the refusal below.
  const std::string_view uri = raw_uri ? raw_uri : "";

  // The page only ever navigates within the program's own scheme, and never opens a window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* window = static_cast<GtkWebWindow*>(self);
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // The user gesture is required so that a script cannot start outside programs by itself.
  if (clicked && window->setup_.opener && is_external_url(uri) && webkit_navigation_action_is_user_gesture(action)) {
    window->setup_.opener->open_url(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Refuses whatever the page asks for, such as location or camera. TRUE tells WebKit that the
// request has been answered.
gboolean GtkWebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace tarvo::app::shell
