#pragma once
// The GTK 3 window holding the WebKitGTK web view that shows the front end.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/opener.hpp"
#include "shell/web_window.hpp"

namespace tarvo::app::shell {

struct GtkWindowSetup {
  WindowOptions options;
  WebKitWebContext* context = nullptr;              // the app's schemes are registered on it
  WebKitUserContentManager* content_manager = nullptr;  // carries the command bridge
  bool automation = false;                          // created for a WebDriver session
  Opener* opener = nullptr;                         // receives the external links
  WindowEventHandler on_event;
};

class GtkWebWindow final : public WebWindow {
 public:
  // Creates and shows the window, and starts loading the page.
  static std::unique_ptr<GtkWebWindow> create(GtkApplication* application, GtkWindowSetup setup);
  ~GtkWebWindow() override;
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;

  // Null once the window is gone.
  WebKitWebView* web_view() const { return web_view_; }
  GtkWindow* gtk_window() const { return window_; }

  const std::string& label() const override { return setup_.options.label; }
  std::optional<bool> is_fullscreen() const override;
  std::optional<bool> is_maximized() const override;
  std::optional<double> scale_factor() const override;
  std::optional<WindowSize> inner_size() const override;
  void toggle_maximize() override;
  void start_dragging() override;

 private:
  explicit GtkWebWindow(GtkWindowSetup setup) : setup_(std::move(setup)) {}
  void build(GtkApplication* application);
  void emit(const WindowEvent& event);

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);

  GtkWindowSetup setup_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  int last_width_ = 0;  // the size last reported, starting with the size asked for
  int last_height_ = 0;
  // The last primary press on the page, which a drag request from the page continues.
  struct Press {
    int button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace tarvo::app::shell
