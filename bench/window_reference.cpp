// The bare reference for the window's start: a GtkWindow holding a WebKitWebView that shows one
// page from a custom URI scheme, nothing else. It reports its first paint as the program does
// (first_paint_report) and quits.
//
//   window_reference            a trivial page
//   window_reference FOLDER     the files of FOLDER (the built front end), its index.html for
//                               any path it does not hold, as the program serves its own
// The window takes the program's default and minimum inner sizes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "shell/first_paint_report.hpp"

namespace {

constexpr const char* kScheme = "reference";
constexpr std::string_view kTrivialPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>tarvo</title></head>"
    "<body><h1>Welcome</h1><p>A trivial page.</p></body></html>";

std::string folder;  // empty: the trivial page

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

bool read_file(const std::string& path, std::string& out) {
  if (path.find("..") != std::string::npos) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto* body = new std::string;
  if (folder.empty()) {
    body->assign(kTrivialPage);
    path = "/index.html";
  } else if (path == "/" || !read_file(folder + path, *body)) {
    path = "/index.html";
    read_file(folder + path, *body);
  }
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) folder = argv[1];

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  tarvo::app::shell::report_first_paint(content, [](void*) { gtk_main_quit(); }, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tarvo");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  gtk_widget_set_size_request(view, 720, 480);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kScheme) + "://localhost/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
