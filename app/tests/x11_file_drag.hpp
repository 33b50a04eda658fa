#pragma once
// Drags files onto a window of another program the way a file manager does: a small source
// window of this process offers the files' URIs, and the X server's test extension moves the
// pointer and presses the button, so the whole drag-and-drop protocol runs as it would for a
// user. Needs the display named in DISPLAY.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/extensions/XTest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::app::test_support {

class X11FileDrag {
 public:
  // Opens the display; false when the toolkit cannot start there.
  bool open(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    return gtk_init_check(nullptr, nullptr);
  }

  // Presses on the source window at (`from_x`, `from_y`), moves to (`to_x`, `to_y`) and lets go.
  void drag(const std::vector<std::filesystem::path>& files, int from_x, int from_y, int to_x, int to_y) {
    for (const auto& file : files) {
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      uris_.emplace_back(uri);
      g_free(uri);
    }
    GtkWidget* source = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(source), from_x - 30, from_y - 30);
    gtk_window_set_default_size(GTK_WINDOW(source), 60, 60);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       auto& uris = static_cast<X11FileDrag*>(self)->uris_;
                       std::vector<gchar*> list;
                       for (auto& uri : uris) list.push_back(uri.data());
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     this);
    gtk_widget_show_all(source);
    pump(300);

    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeMotionEvent(x, -1, from_x, from_y, 0);
    pump(100);
    XTestFakeButtonEvent(x, 1, True, 0);
    pump(100);
    constexpr int kSteps = 30;
    for (int step = 1; step <= kSteps; ++step) {
      XTestFakeMotionEvent(x, -1, from_x + (to_x - from_x) * step / kSteps, from_y + (to_y - from_y) * step / kSteps,
                           0);
      pump(30);
    }
    pump(200);
    XTestFakeButtonEvent(x, 1, False, 0);
    // The target asks for the data and finishes the drop after the release.
    pump(1500);
    gtk_widget_destroy(source);
    pump(50);
  }

 private:
  // Runs the toolkit's events for about `ms` milliseconds.
  static void pump(int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gdk_display_flush(gdk_display_get_default());
      usleep(5000);
    }
  }

  std::vector<std::string> uris_;
};

}  // namespace tarvo::app::test_support
