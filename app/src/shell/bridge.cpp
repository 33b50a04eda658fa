#include "shell/bridge.hpp"

#include <memory>
#include <string>
#include <utility>

#include "frame/json_writer.hpp"
#include "shell/answer_parts.hpp"
#include "shell/main_thread.hpp"

namespace tarvo::app::shell {
namespace {

void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());  // JSON text holds no NUL
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Holds the page's reply object until the one answer; WebKit objects are touched on the
// main thread only, whichever thread answers or lets go of this.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, AnswerParts& parts)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), parts_(parts) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    on_main_thread([reply = reply_, context = context_, answered = answered_] {
      // A request that was dropped unanswered still settles the page's promise.
      if (!answered) webkit_script_message_reply_return_error_message(reply, "the command was not answered");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void answer(const Reply& reply) {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_ref(reply_);
    g_object_ref(context_);
    // The answer goes to the page as text that the page parses itself: turned into script
    // objects here, a large answer (the listing of a big repository) held the window's thread
    // for most of a second. A long text goes in parts (shell/answer_parts.hpp).
    on_main_thread([reply = reply_, context = context_, &parts = parts_, envelope = reply_envelope(reply)]() mutable {
      return_text(reply, context, parts.hand_over(std::move(envelope)));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  AnswerParts& parts_;
  bool answered_ = false;
};

}  // namespace

bool waits_for_first_frame(std::string_view command) { return command == "open_repository"; }

std::string reply_envelope(const Reply& reply) {
  if (!reply.ok) {
    std::string envelope = "{\"error\":";
    append_json_string(envelope, reply.body);
    envelope.push_back('}');
    return envelope;
  }
  if (reply.bytes) {
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(reply.body.data()), reply.body.size());
    std::string envelope = std::string("{\"bytes\":\"") + base64 + "\"}";
    g_free(base64);
    return envelope;
  }
  return "{\"ok\":" + (reply.body.empty() ? std::string("null") : reply.body) + "}";
}

void CommandBridge::attach(WebKitUserContentManager* manager) {
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
}

void CommandBridge::route(std::string_view message, Responder responder) {
  if (!page_alive_told_ && host_.page_alive) {
    page_alive_told_ = true;
    host_.page_alive();
  }
  const auto newline = message.find('\n');
  const std::string_view name = message.substr(0, newline);
  const std::string_view args = newline == std::string_view::npos ? std::string_view() : message.substr(newline + 1);
  if (name.starts_with(kShellServicePrefix)) {
    return call_shell_service(host_, name.substr(kShellServicePrefix.size()), args, std::move(responder));
  }
  // What comes after a held request waits behind it, so that the answers keep the order asked.
  if (!painted_ && (waits_for_first_frame(name) || !held_.empty())) {
    held_.push_back(Held{std::string(message), std::move(responder)});
    return;
  }
  if (pools_ == nullptr) return dispatcher_.invoke(name, args, std::move(responder));
  pools_->post_in_order([&dispatcher = dispatcher_, name = std::string(name), args = std::string(args),
                         responder = std::move(responder)]() mutable {
    dispatcher.invoke(name, args, std::move(responder));
  });
}

void CommandBridge::first_frame_painted() {
  if (painted_) return;
  painted_ = true;
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (Held& request : held) route(request.message, std::move(request.responder));
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a command message is a text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message(text ? text : "");
  g_free(text);
  auto* bridge = static_cast<CommandBridge*>(self);
  // A part of a long answer, for the page that was told of its parts: the text itself.
  const std::string part_service = std::string(kShellServicePrefix) + std::string(kAnswerPartService) + "\n";
  if (message.starts_with(part_service)) {
    if (const auto part = bridge->parts_.take(std::string_view(message).substr(part_service.size()))) {
      return_text(reply, jsc_value_get_context(value), *part);
    } else {
      webkit_script_message_reply_return_error_message(reply, "no such answer part");
    }
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), bridge->parts_);
  bridge->route(message, [pending](Reply answer) { pending->answer(answer); });
  return TRUE;
}

}  // namespace tarvo::app::shell
