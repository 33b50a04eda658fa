#pragma once
// The command bridge: the page's script message handler "tarvo" with reply.
//
// The page posts one text, the name and the argument object as JSON separated by the first
// line feed ("open_repository\n{\"path\":\"/q\"}"), so the arguments are parsed once, by the
// dispatcher. Names beginning with "shell:" go to the shell's own services, on the window's
// thread. The answer is the text of one object, which the page parses: {"ok": <result>},
// {"bytes": "<base64>"} for a command that answers bytes, or {"error": "<text>"}; a long answer
// text comes in parts (shell/answer_parts.hpp). Every message is answered exactly once, on the
// main thread.
//
// Every command runs off the window's thread, on the pools' ordered lane: one at a time, in the
// order the page asked, so that its answers arrive in that order too (an asynchronous command
// only starts there, and answers when its task is done). The window's thread only carries the
// texts, so that it stays free to draw and take input while a large repository is read.
//
// An opening asked for before the page's first frame has been painted waits for it (or for the
// shell to give up waiting), and so does every command asked for after it: a large repository
// would otherwise take the processor from the paint, and its answer would have the page build
// the whole cockpit before it.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "frame/dispatcher.hpp"
#include "frame/pools.hpp"
#include "shell/answer_parts.hpp"
#include "shell/shell_services.hpp"

namespace tarvo::app::shell {

inline constexpr const char* kBridgeHandlerName = "tarvo";
inline constexpr std::string_view kShellServicePrefix = "shell:";

class CommandBridge {
 public:
  // Without pools, every command runs where it is routed.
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
  AnswerParts parts_;
};

// Whether a command asked for before the page's first painted frame waits for it.
bool waits_for_first_frame(std::string_view command);

// The answer text the page receives for a reply.
std::string reply_envelope(const Reply& reply);

}  // namespace tarvo::app::shell
