#include "shell/first_paint_report.hpp"

#include <cstdio>
#include <string>

namespace tarvo::app::shell {
namespace {

constexpr const char* kWorld = "first-paint-report";
constexpr const char* kHandler = "firstPaint";

// Module scripts run before DOMContentLoaded, so the page's first view exists then; the first
// animation frame after it is the one that paints it, the second comes once it has been painted.
constexpr const char* kScript =
    "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.firstPaint.postMessage(''))), { once: true });";

struct Report {
  void (*on_painted)(void*);
  void* data;
  bool write_line;
  bool told = false;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto* report = static_cast<Report*>(self);
  if (report->told) return;
  report->told = true;
  if (report->write_line) write_first_paint_line();
  report->on_painted(report->data);
}

void watch(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data, bool write_line) {
  // Lives as long as the content manager, which is the process.
  auto* report = new Report{on_painted, data, write_line};
  g_signal_connect_data(manager, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(on_message),
                        report, [](gpointer self, GClosure*) { delete static_cast<Report*>(self); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler, kWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                                              nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void write_first_paint_line() {
  std::fputs(kFirstPaintLine, stderr);
  std::fflush(stderr);
}

void watch_first_paint(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data) {
  watch(manager, on_painted, data, false);
}

void report_first_paint(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data) {
  watch(manager, on_painted, data, true);
}

}  // namespace tarvo::app::shell
