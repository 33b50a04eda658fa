/*
 * Reports files dragged in from other programs to the page as script events and grants the dropped
 * paths. The GTK drag handlers share one state per view: motion and leave track whether a drag is
 * over it, a drop asks for the file list, and the list's arrival grants the paths and finishes the
 * drag. Drags of other kinds are left to the web view.
 */
#include "shell/file_drops.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::app::shell {
namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropState {
  ImportGrants* grants = nullptr;
  bool inside = false;        // a file drag is over the view (enter was told)
  bool awaiting_data = false;  // our drop asked for the file list
};

void tell_page(GtkWidget* widget, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A drag of files from another program; drags that start inside the page stay the web view's.
bool outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // GTK knows the source widget only for drags begun in this program, so a non-null one means the
  // drag is internal.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriList), 0, 0);
  const bool offered = gtk_drag_dest_find_target(widget, context, targets) != GDK_NONE;
  gtk_target_list_unref(targets);
  return offered;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!outside_file_drag(widget, context)) return FALSE;
  // Returning TRUE from a motion handler obliges it to set the status; without it the source would
  // not learn that a drop is accepted.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  tell_page(widget, drag_drop_script(state->inside ? "over" : "enter"));
  state->inside = true;
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // GTK also emits drag-leave just before drag-drop, so the page hears "leave" and then "drop".
  // Drags that were never announced with "enter" stop here.
  if (!state->inside) return;
  state->inside = false;
  tell_page(widget, drag_drop_script("leave"));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!outside_file_drag(widget, context)) return FALSE;
  state->awaiting_data = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // Data that on_drop did not ask for passes through untouched to the web view's own handling.
  if (!state->awaiting_data) return;
  state->awaiting_data = false;
  // Stopping the signal keeps the web view from handling the same data, since this handler
  // finishes the drag itself.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path == nullptr) continue;
      // A name that is not UTF-8 could not come back from the page as the same path.
      if (g_utf8_validate(path, -1, nullptr)) {
        // The grant comes before the page is told of the path, so the page never holds an
        // ungranted one from this drop.
        state->grants->grant(path);
        paths.emplace_back(path);
      }
      g_free(path);
    }
    g_strfreev(uris);
  }
  // The drop counts as failed when no usable path was found. The FALSE tells the source not to
  // delete its files, as they are only copied.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) tell_page(widget, drag_drop_script("drop", paths));
}

}  // namespace

std::string drag_drop_script(std::string_view type, const std::vector<std::string>& paths) {
  nlohmann::json detail = {{"type", type}};
  if (type == "drop") detail["paths"] = paths;
  // The JSON is placed in the script as an object literal. The replace handler matters because
  // dump would otherwise throw on text that is not valid UTF-8.
  return "window.dispatchEvent(new CustomEvent('tarvo:drag-drop',{detail:" +
         detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))";
}

void forward_file_drops(WebKitWebView* view, ImportGrants& grants) {
  // The state belongs to the widget, which deletes it through the notify set below. The grants are
  // held by pointer only and must outlive the view.
  auto* state = new DropState{.grants = &grants};
  GtkWidget* widget = GTK_WIDGET(view);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
  g_object_set_data_full(G_OBJECT(widget), "tarvo-file-drops", state,
                         +[](gpointer data) { delete static_cast<DropState*>(data); });
}

}  // namespace tarvo::app::shell
