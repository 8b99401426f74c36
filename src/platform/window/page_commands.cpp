#include "platform/window/page_commands.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/request_limit.h"
#include "platform/window/main_thread.h"

namespace orvel::platform {
namespace {

// The length of a script string in UTF-16 units, without copying it out.
double js_length(JSCContext* ctx, JSCValue* text) {
  JSCValue* length_of = jsc_context_evaluate(ctx, "(s) => s.length", -1);
  JSCValue* n = jsc_value_function_call(length_of, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  double out = n && jsc_value_is_number(n) ? jsc_value_to_double(n) : 0;
  if (n) g_object_unref(n);
  g_object_unref(length_of);
  return out;
}

// Answers the page's call on the main thread with {ok: TEXT} or {err: TEXT};
// takes over one reference to REPLY and to CTX.
void answer_page(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, std::string text) {
  post_to_main([reply, ctx, ok, text = std::move(text)] {
    JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* str = jsc_value_new_string(ctx, text.c_str());
    jsc_value_object_set_property(obj, ok ? "ok" : "err", str);
    webkit_script_message_reply_return_value(reply, obj);
    g_object_unref(str);
    g_object_unref(obj);
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  });
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* commands = static_cast<PageCommands*>(data);
  JSCContext* ctx = jsc_value_get_context(message);
  const RequestLimits limits;
  bool too_long = false;
  // A text property, copied only when it is within the request limit: its
  // length in UTF-16 units is a lower bound of its UTF-8 size.
  auto text_property = [&](const char* name) -> std::optional<std::string> {
    if (!jsc_value_is_object(message)) return std::nullopt;
    JSCValue* v = jsc_value_object_get_property(message, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(v)) {
      if (js_length(ctx, v) > double(limits.bytes)) {
        too_long = true;
      } else {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
      }
    }
    g_object_unref(v);
    return out;
  };
  auto cmd = text_property("cmd");
  auto args = text_property("args");
  if (!cmd && !too_long) {
    webkit_script_message_reply_return_error_message(reply, "invalid command request");
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  Status sized =
      too_long ? fail(request_too_long_text(limits)) : check_request(args.value_or("{}"), limits);
  if (!sized) {
    answer_page(reply, ctx, false, sized.error());
    return TRUE;
  }
  auto answer = [reply, ctx](bool ok, std::string text) {
    answer_page(reply, ctx, ok, std::move(text));
  };
  commands->pool->submit([commands, cmd = *cmd, args = args.value_or("{}"), answer]() mutable {
    const std::size_t size = args.size();
    auto once = std::make_shared<std::once_flag>();
    commands->invoke(cmd, args, [answer, once](bool ok, std::string text) {
      std::call_once(*once, [&] { answer(ok, std::move(text)); });
    });
    // The command has read its arguments: a large request's memory goes back now.
    std::string().swap(args);
    release_request_memory(size);
  });
  return TRUE;
}

}  // namespace

void receive_commands(WebKitUserContentManager* content, PageCommands& commands) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orvel", G_CALLBACK(on_command),
                   &commands);
}

}  // namespace orvel::platform
