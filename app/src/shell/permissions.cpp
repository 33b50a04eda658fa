/*
 * Holds the fixed table that decides which shell operations the page may call. Each service has
 * its own array of operation names, and kPermissions ties the service's name to a span over that
 * array. is_allowed looks a pair up in this table, and permission_list hands out the same table
 * for reading. Nothing in it changes at run time, so neither function needs a lock or a set-up
 * call.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace tarvo::app::shell {
namespace {

// The size given must equal the number of names. Too many names fail to compile, but too few leave
// empty string_views at the end, and is_allowed would then accept an empty operation, as in
// "app.".
constexpr std::array<std::string_view, 7> kApplication{
    "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
    "register_listener", "remove_listener"};
constexpr std::array<std::string_view, 4> kEvents{"emit", "emit_to", "listen", "unlisten"};
// The window's read-only queries, maximise toggling and dragging.
constexpr std::array<std::string_view, 27> kWindow{
    "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor", "current_monitor",
    "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "title", "theme",
    "is_visible", "is_focused", "is_maximized", "is_minimized", "is_fullscreen", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_enabled", "is_always_on_top",
    "label", "toggle_maximize", "start_dragging"};
constexpr std::array<std::string_view, 4> kWebView{"get_all_webviews", "webview_position", "webview_size",
                                                   "internal_toggle_devtools"};
constexpr std::array<std::string_view, 8> kPaths{"basename", "dirname", "extname", "is_absolute",
                                                 "join", "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 5> kImages{"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::array<std::string_view, 12> kMenus{"new", "append", "prepend", "insert", "remove", "remove_at",
                                                  "items", "get", "popup", "create_default", "set_as_app_menu",
                                                  "set_as_window_menu"};
constexpr std::array<std::string_view, 9> kTray{"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                                                "set_tooltip", "set_title", "set_visible", "set_icon_as_template"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 1> kDialogs{"open"};
// URLs limited to http, https, mailto and tel (is_external_url).
constexpr std::array<std::string_view, 2> kOpener{"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 1> kProcess{"restart"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "install", "download_and_install"};

// The spans point into the arrays above, which have static storage, so what permission_list
// returns stays valid for the whole run.
constexpr std::array<ServicePermissions, 13> kPermissions{{
    {"app", kApplication},
    {"event", kEvents},
    {"window", kWindow},
    {"webview", kWebView},
    {"path", kPaths},
    {"image", kImages},
    {"menu", kMenus},
    {"tray", kTray},
    {"resources", kResources},
    {"dialog", kDialogs},
    {"opener", kOpener},
    {"process", kProcess},
    {"updater", kUpdater},
}};

}  // namespace

std::span<const ServicePermissions> permission_list() { return kPermissions; }

bool is_allowed(std::string_view service, std::string_view operation) {
  for (const auto& entry : kPermissions) {
    // The first row with this service name decides, so a second row for the same service would
    // never be read. Names match exactly: "path" with "join" passes, "path" with "Join" does not.
    if (entry.service == service) {
      return std::find(entry.operations.begin(), entry.operations.end(), operation) != entry.operations.end();
    }
  }
  return false;
}

}  // namespace tarvo::app::shell
