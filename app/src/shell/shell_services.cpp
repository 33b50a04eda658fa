/*
 * Carries out the page's calls to shell services and answers them as JSON. call_shell_service
 * splits the name at its first dot, checks the permission list, parses the arguments and then
 * picks a branch by service. Path and window calls go to helpers that return a Reply, or nullopt
 * for an operation they do not handle. Most branches fill one reply that is sent at the end, while
 * dialogs and the updater take the responder with them and answer through it.
 */
#include "shell/shell_services.hpp"

#include <glib.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame/json_writer.hpp"
#include "shell/permissions.hpp"
#include "frame/version.hpp"

namespace tarvo::app::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A success answer: the value written by the command layer's JSON writer.
template <typename T>
Reply ok(const T& value) {
  return Reply{true, to_json(value), false};
}
Reply failure(std::string text) { return Reply{false, std::move(text), false}; }

// A missing key and a value of another type both give an empty string, so callers cannot tell
// these from an empty text.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Keys in alphabetical order, as the window's size has always been answered.
Reply size_answer(const std::optional<WindowSize>& size) {
  // An unknown size is answered with JSON null, not with zeros.
  if (!size) return ok(nullptr);
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.field("height", size->height);
  w.field("width", size->width);
  w.end_object();
  return Reply{true, std::move(out), false};
}

fs::path documents_folder() {
  // GLib returns null when no documents folder is configured, hence the fallback below the home
  // folder.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return dir;
  return fs::path(g_get_home_dir()) / "Documents";
}

std::optional<Reply> path_service(std::string_view op, const json& args) {
  const fs::path path = text_arg(args, "path");
  if (op == "join") {
    fs::path joined;
    if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
      for (const auto& piece : *it) {
        // The /= operator starts afresh at an absolute piece: "a", "/b", "c" give "/b/c". Pieces
        // that are not strings are skipped.
        if (piece.is_string()) joined /= piece.get<std::string>();
      }
    }
    return ok(joined.string());
  }
  if (op == "basename") return ok(path.filename().string());
  if (op == "dirname") return ok(path.parent_path().string());
  // The extension comes with its dot, which is cut off: "x.tar.gz" gives "gz". Names such as
  // ".profile" have no extension and give an empty string.
  if (op == "extname") return ok(path.extension().string().substr(path.has_extension() ? 1 : 0));
  if (op == "is_absolute") return ok(path.is_absolute());
  // Works on the text alone, without touching the disk: "a/./b/../c" becomes "a/c", and links are
  // not followed.
  if (op == "normalize") return ok(path.lexically_normal().string());
  if (op == "resolve_directory") {
    if (text_arg(args, "directory") == "document") return ok(documents_folder().string());
    if (text_arg(args, "directory") == "home") return ok(std::string(g_get_home_dir()));
    return failure("unknown directory");
  }
  return std::nullopt;
}

std::optional<Reply> window_service(const ShellServiceHost& host, std::string_view op) {
  WebWindow* window = host.window;
  // host.window stays null until the window has been created, so calls before that get a failure.
  if (window == nullptr) return failure("the window is not open");
  if (op == "label") return ok(window->label());
  if (op == "is_fullscreen") return ok(window->is_fullscreen());
  if (op == "is_maximized") return ok(window->is_maximized());
  if (op == "scale_factor") return ok(window->scale_factor().value_or(1.0));
  if (op == "inner_size") return size_answer(window->inner_size());
  if (op == "toggle_maximize") {
    window->toggle_maximize();
    return ok(nullptr);
  }
  if (op == "start_dragging") {
    window->start_dragging();
    return ok(nullptr);
  }
  return std::nullopt;
}

OpenDialogOptions open_options(const json& args) {
  OpenDialogOptions options;
  options.directory = bool_arg(args, "directory");
  options.multiple = bool_arg(args, "multiple");
  options.title = text_arg(args, "title");
  // start_folder is set only for a non-empty path, so the options keep their default otherwise.
  if (auto start = text_arg(args, "defaultPath"); !start.empty()) options.start_folder = start;
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      FileFilter filter{text_arg(item, "name"), {}};
      if (auto ext = item.find("extensions"); ext != item.end() && ext->is_array()) {
        for (const auto& e : *ext) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

}  // namespace

void call_shell_service(ShellServiceHost& host, std::string_view name, std::string_view args_json,
                        Responder responder) {
  const auto dot = name.find('.');
  const std::string_view service = name.substr(0, dot);
  // Only the first dot splits, so "a.b.c" gives the service "a" and the operation "b.c".
  const std::string_view op = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (dot == std::string_view::npos || !is_allowed(service, op)) {
    return responder(failure(fmt::format("shell operation {} is not allowed", name)));
  }
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object and so meets the same refusal as an array or a number. Empty text counts as "{}".
  json args = json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  if (!args.is_object()) return responder(failure(fmt::format("shell operation {} needs an argument object", name)));

  // Stays empty when no branch handles the call, for instance because the host lacks the service;
  // the last line then answers "is not available".
  std::optional<Reply> reply;
  if (service == "app") {
    if (op == "version") reply = ok(host.program_version.empty() ? std::string(version()) : host.program_version);
    if (op == "identifier") reply = ok(std::string(kAppIdentifier));
    if (op == "supports_multiple_windows") reply = ok(false);
  } else if (service == "path") {
    reply = path_service(op, args);
  } else if (service == "window") {
    reply = window_service(host, op);
  } else if (service == "opener" && host.opener) {
    // Anything but open_url is treated as a reveal below. An operation added to the opener's
    // permission list needs its own branch here first.
    const std::string target = text_arg(args, op == "open_url" ? "url" : "path");
    if (op == "open_url") {
      // The address check comes first, so open_url is not called for a scheme outside the
      // permitted ones.
      reply = is_external_url(target) && host.opener->open_url(target) ? ok(nullptr)
                                                                        : failure("the address was not opened");
    } else {
      reply = host.opener->reveal(target) ? ok(nullptr) : failure("the item was not shown");
    }
  } else if (service == "dialog" && host.dialogs) {
    const bool multiple = bool_arg(args, "multiple");
    // The callback may run after this function has returned, so it holds copies of the responder
    // and the flag and no reference to args or host.
    host.dialogs->open(open_options(args), [responder, multiple](std::vector<fs::path> chosen) {
      // An empty choice is answered with null, a single one with a string, and a multiple one with
      // an array even when it holds one path.
      if (chosen.empty()) return responder(ok(nullptr));
      if (!multiple) return responder(ok(chosen.front().string()));
      std::vector<std::string> list;
      for (const auto& path : chosen) list.push_back(path.string());
      responder(ok(list));
    });
    // The callback owns the answer now; falling through would answer a second time.
    return;
  } else if (service == "updater" && host.updater && op == "check") {
    return host.updater->check(std::move(responder));
  } else if (service == "updater" && host.updater && op == "download_and_install") {
    return host.updater->download_and_install(text_arg(args, "version"), std::move(responder));
  } else if (service == "process" && host.restart) {
    // The callback has to return for the answer to be sent, so it may only request the restart,
    // not replace the process on the spot.
    host.restart();
    reply = ok(nullptr);
  }
  responder(reply ? std::move(*reply) : failure(fmt::format("shell operation {} is not available", name)));
}

}  // namespace tarvo::app::shell
