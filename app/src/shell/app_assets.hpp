#pragma once
// Serving the embedded front end: a request path answered with a file of the build output,
// and any path outside it with the page, so that a reload on any path shows the application.

#include <span>
#include <string>
#include <string_view>

#include "shell/front_end_assets.hpp"

namespace tarvo::app::shell {

struct AppResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Set on the page only: its content-security policy.
  std::string content_security_policy;
};

// Looks `path` up in `assets` (the embedded table unless a test gives another one).
AppResponse serve_app_path(std::string_view path);
AppResponse serve_app_path(std::string_view path, std::span<const assets::FrontEndAsset> assets,
                           std::span<const std::string_view> script_hashes);

// The content type of a served file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tarvo::app::shell
