#pragma once
// The command bridge: the page's script message handler "tarvo" with reply.
//
// The page posts one text, the name and the argument object as JSON separated by the first
// line feed ("open_repository\n{\"path\":\"/q\"}"), so the arguments are parsed once, by the
// dispatcher. Names beginning with "shell:" go to the shell's own services. The answer is one
// object: {"ok": <result>}, {"bytes": "<base64>"} for a command that answers bytes, or
// {"error": "<text>"}. Every message is answered exactly once, on the main thread.
//
// Opening a repository and reading the language's data the page asks for at start run on the
// task pool, not on the window's thread, which has the page's first frame to show. An opening
// asked for before that frame has been painted waits for it (or for the shell to give up
// waiting): a large repository would otherwise take the processor from the paint, and its
// answer would have the page build the whole cockpit before it.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "pools.hpp"
#include "shell/shell_services.hpp"

namespace tarvo::app::shell {

inline constexpr const char* kBridgeHandlerName = "tarvo";
inline constexpr std::string_view kShellServicePrefix = "shell:";

class CommandBridge {
 public:
  // Without pools, everything runs where it is routed.
  CommandBridge(Dispatcher& dispatcher, ShellServiceHost& host, Pools* pools = nullptr)
      : dispatcher_(dispatcher), host_(host), pools_(pools) {}
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Registers the handler on the page's content manager; the bridge must outlive it.
  void attach(WebKitUserContentManager* manager);

  // Routes one message text to the dispatcher or the shell services.
  void route(std::string_view message, Responder responder);

  // The page's first frame has been painted, or is waited for no longer: what was held runs now,
  // in the order it came, and nothing is held from now on.
  void first_frame_painted();

 private:
  struct Held {
    std::string message;
    Responder responder;
  };

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  Dispatcher& dispatcher_;
  ShellServiceHost& host_;
  Pools* pools_;
  bool page_alive_told_ = false;
  bool painted_ = false;
  std::vector<Held> held_;
};

// Whether a command runs on the task pool rather than where it is routed.
bool runs_off_window_thread(std::string_view command);
// Whether a command asked for before the page's first painted frame waits for it.
bool waits_for_first_frame(std::string_view command);

// The answer object the page receives for a reply.
std::string reply_envelope(const Reply& reply);

}  // namespace tarvo::app::shell
