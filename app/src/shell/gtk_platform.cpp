/*
 * Hands addresses, files and folders to the desktop's default programs and runs GTK's native file
 * choosers. The opener calls check or convert their argument, then go through one launch helper
 * that reduces the outcome to a bool. A dialog request moves to the main thread, fills a chooser
 * there and returns once it is shown; the answer comes later through `done`, also when the user
 * cancels. The dialogs object must outlive its queued requests, since those hold a bare pointer to
 * it.
 */
#include "shell/gtk_platform.hpp"

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "shell/main_thread.hpp"

namespace tarvo::app::shell {
namespace {

bool launch(const char* uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (error) g_error_free(error);
  return launched != FALSE;
}

// GLib builds the URI only from an absolute path; for a relative one it gives null, and the result
// is false with nothing launched.
bool launch_file(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  const bool launched = launch(uri);
  g_free(uri);
  return launched;
}

// Extensions come without their dot: "png" becomes the pattern "*.png". With no filters the
// chooser is left unrestricted.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& ext : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
  }
}

// Runs a native chooser without blocking the main loop; `finish` gets the chooser on response.
template <typename Finish>
void run_chooser(GtkFileChooserNative* chooser, Finish finish) {
  // Carries the C++ callable through the signal's untyped data pointer.
  struct State {
    Finish finish;
  };
  auto* state = new State{std::move(finish)};
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        // Takes the state back, so it is freed when the handler returns. The signal connection has
        // no destroy function of its own, so this relies on one response per dialog.
        std::unique_ptr<State> owned(static_cast<State*>(data));
        owned->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
        // Drops the reference that creating the chooser gave. It must come after `finish`, which
        // still reads the chosen names from the dialog.
        g_object_unref(dialog);
      }),
      state, nullptr, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// The address is copied because a string_view need not end in the zero that the C call expects.
bool GtkOpener::open_url(std::string_view url) {
  if (!is_external_url(url)) return false;
  return launch(std::string(url).c_str());
}

bool GtkOpener::reveal(const std::filesystem::path& path) {
  // Only a folder is shown: a parent that is a file would be opened with its default program.
  const std::filesystem::path folder = path.parent_path();
  // With an error code the check returns false for a missing or unreadable folder instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) && launch_file(folder);
}

bool GtkOpener::open_file(const std::filesystem::path& path) { return launch_file(path); }

void GtkDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done) {
  // The options are copied and `done` is moved in, because the job may run after the caller has
  // returned.
  on_main_thread([this, options, done = std::move(done)]() mutable { open_on_main(options, std::move(done)); });
}

void GtkDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::filesystem::path>)> done) {
  on_main_thread([this, options, done = std::move(done)]() mutable { save_on_main(options, std::move(done)); });
}

void GtkDialogs::open_on_main(const OpenDialogOptions& options,
                              std::function<void(std::vector<std::filesystem::path>)> done) {
  const GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent_, action,
                                  nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, options.multiple ? TRUE : FALSE);
  if (options.start_folder) gtk_file_chooser_set_current_folder(files, options.start_folder->c_str());
  add_filters(files, options.filters);
  // A cancelled dialog calls `done` with an empty list.
  run_chooser(chooser, [done = std::move(done)](GtkFileChooser* dialog, bool accepted) {
    std::vector<std::filesystem::path> chosen;
    if (accepted) {
      GSList* names = gtk_file_chooser_get_filenames(dialog);
      for (GSList* item = names; item != nullptr; item = item->next) {
        // Each name and the list itself are owned here: the name is copied into a path before it
        // is freed, and the list nodes go after the loop.
        chosen.emplace_back(static_cast<const char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(names);
    }
    done(std::move(chosen));
  });
}

void GtkDialogs::save_on_main(const SaveDialogOptions& options,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(files, options.suggested_name.c_str());
  add_filters(files, options.filters);
  run_chooser(chooser, [done = std::move(done)](GtkFileChooser* dialog, bool accepted) {
    // Stays empty on cancel, and also when the accepted choice has no local file name.
    std::optional<std::filesystem::path> chosen;
    if (accepted) {
      if (gchar* name = gtk_file_chooser_get_filename(dialog)) {
        chosen = std::filesystem::path(name);
        g_free(name);
      }
    }
    done(std::move(chosen));
  });
}

}  // namespace tarvo::app::shell
