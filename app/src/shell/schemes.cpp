/*
 * Answers the web view's requests for two URI schemes. register_schemes ties each scheme to a
 * handler: one serves the embedded front end from memory with its security headers, the other
 * streams an image file from the open repository. Both run as WebKit callbacks and must finish
 * each request once, either with a response or, for repository images, through refuse with an
 * error.
 */
#include "shell/schemes.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/app_assets.hpp"
#include "shell/csp.hpp"
#include "shell/repo_assets.hpp"

namespace tarvo::app::shell {
namespace {

// Called by GBytes when its last reference goes, which may be after on_app_request has returned.
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  AppResponse served = serve_app_path(path ? path : "/");

  // The body moves to the heap because WebKit may read the stream after this function ends. The
  // GBytes points straight into the string's buffer without a copy and owns the string from here
  // on, so it must not be changed or deleted elsewhere.
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!served.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; the response keeps the stream, and the stream keeps the
  // bytes, for as long as they are needed.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Chooses the type by extension alone, without reading the file. "Photo.JPG" is lowered to ".jpg"
// and gives image/jpeg; an unknown or absent extension gives application/octet-stream.
const char* image_type(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  // WebKit does not take over the error, so it is released here.
  g_error_free(error);
}

void on_repo_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* folder = static_cast<const ConfigFolder*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The configuration is loaded again for each request, so a change of repository takes effect
  // without registering the scheme anew.
  const std::optional<std::string> repository = load_config(*folder).repo_path;
  if (!path || !repository) return refuse(request, G_IO_ERROR_NOT_FOUND, "no repository is open");

  auto resolved = resolve_repository_asset(*repository, asset_path_from_request(path));
  if (!resolved) {
    return resolved.error() == AssetRefusal::outside
               ? refuse(request, G_IO_ERROR_PERMISSION_DENIED, "outside the repository's assets")
               : refuse(request, G_IO_ERROR_NOT_FOUND, "no such asset");
  }
  // From here on the resolved path is used, not the requested one, so what is opened is the path
  // that passed the check.
  GFile* file = g_file_new_for_path(resolved->c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!stream) {
    g_error_free(error);
    return refuse(request, G_IO_ERROR_NOT_FOUND, "unreadable asset");
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(*resolved, ec);
  // A length of -1 tells WebKit that the size is unknown, so a failed size query does not stop the
  // image from being served.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, image_type(*resolved));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const ConfigFolder* config_folder) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string app(kAppScheme);
  const std::string assets(kRepoAssetScheme);
  // Both count as secure contexts; the page's module scripts load in CORS mode from its own
  // origin, so its scheme takes part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, assets.c_str());
  webkit_web_context_register_uri_scheme(context, app.c_str(), on_app_request, nullptr, nullptr);
  // The handler gets the folder as a plain pointer with no destroy function: the context never
  // frees it. The const_cast only fits the gpointer parameter; on_repo_asset_request makes it
  // const again.
  webkit_web_context_register_uri_scheme(context, assets.c_str(), on_repo_asset_request,
                                         const_cast<ConfigFolder*>(config_folder), nullptr);
}

}  // namespace tarvo::app::shell
