#pragma once
// The command bridge: the page's script message handler "tarvo" with reply.
//
// The page posts one text, the name and the argument object as JSON separated by the first
// line feed ("open_repository\n{\"path\":\"/q\"}"), so the arguments are parsed once, by the
// dispatcher. Names beginning with "shell:" go to the shell's own services. The answer is one
// object: {"ok": <result>}, {"bytes": "<base64>"} for a command that answers bytes, or
// {"error": "<text>"}. Every message is answered exactly once, on the main thread.

#include <webkit2/webkit2.h>

#include "dispatcher.hpp"
#include "shell/shell_services.hpp"

namespace tarvo::app::shell {

inline constexpr const char* kBridgeHandlerName = "tarvo";
inline constexpr std::string_view kShellServicePrefix = "shell:";

class CommandBridge {
 public:
  CommandBridge(Dispatcher& dispatcher, ShellServiceHost& host) : dispatcher_(dispatcher), host_(host) {}
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Registers the handler on the page's content manager; the bridge must outlive it.
  void attach(WebKitUserContentManager* manager);

  // Routes one message text to the dispatcher or the shell services.
  void route(std::string_view message, Responder responder);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  Dispatcher& dispatcher_;
  ShellServiceHost& host_;
  bool page_alive_told_ = false;
};

// The answer object the page receives for a reply.
std::string reply_envelope(const Reply& reply);

}  // namespace tarvo::app::shell
