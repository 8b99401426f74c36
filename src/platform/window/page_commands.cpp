#include "platform/window/page_commands.h"

#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Late answers kept at most: the oldest go first.
constexpr std::size_t kLateAnswers = 16;
// How long before its process's end is heard a page may have died with an
// answer handed to it unread: the window hears it within moments even on a
// loaded machine. A page that lived on showed what it was given; one handed
// the answer just before it ended may show it again in the next page.
constexpr gint64 kUnheardEndMicros = 5 * G_USEC_PER_SEC;

void trim_late(PageLife& life) {
  if (life.late.size() > kLateAnswers)
    life.late.erase(life.late.begin(), life.late.end() - kLateAnswers);
}

// Who asked: the page (by its number) and what its answer means to it,
// with the call's id when it names that.
struct Caller {
  std::weak_ptr<PageLife> life;
  unsigned page = 0;
  std::string keep;
  std::uint64_t id = 0;
};

// Answers the page's call on the main thread with {ok: TEXT} or {err: TEXT},
// or keeps the answer for the next page when the caller's page has gone;
// takes over one reference to REPLY and to CTX.
void answer_page(WebKitScriptMessageReply* reply, JSCContext* ctx, const Caller& caller, bool ok,
                 std::string text) {
  post_to_main([reply, ctx, caller, ok, text = std::move(text)]() mutable {
    auto life = caller.life.lock();
    if (life) life->running.erase(caller.id);
    if (life && life->page != caller.page) {
      if (!caller.keep.empty()) {
        life->late.push_back({caller.id, caller.keep, ok, std::move(text)});
        trim_late(*life);
        if (life->ready && life->deliver) life->deliver();
      }
    } else if (life) {
      if (!caller.keep.empty()) {
        const gint64 now = g_get_monotonic_time();
        std::erase_if(life->handed,
                      [&](const HandedAnswer& h) { return now - h.at > kUnheardEndMicros; });
        life->handed.push_back({{caller.id, caller.keep, ok, text}, now});
      }
      JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
      JSCValue* str = jsc_value_new_string(ctx, text.c_str());
      jsc_value_object_set_property(obj, ok ? "ok" : "err", str);
      webkit_script_message_reply_return_value(reply, obj);
      g_object_unref(str);
      g_object_unref(obj);
    }
    // A window gone (its view destroyed) takes no answer: its page's
    // context is gone with it.
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  });
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  PageLife& life = *static_cast<PageCommands*>(data)->life;
  if (event != WEBKIT_LOAD_STARTED) return;
  life.page++;
  life.ready = false;
  life.handed.clear();  // the page lived to take them
}

// The answers handed to the page shortly before its process's end was heard
// are kept for the next page, after the late ones kept before them.
void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  PageLife& life = *static_cast<PageCommands*>(data)->life;
  life.page++;
  life.ready = false;
  const gint64 now = g_get_monotonic_time();
  for (HandedAnswer& h : life.handed)
    if (now - h.at <= kUnheardEndMicros) {
      h.answer.handed = true;
      life.late.push_back(std::move(h.answer));
    }
  life.handed.clear();
  trim_late(life);
}

// Answers REPLY with the ids of the calls that named what their answer
// means and that pages before this one sent, still running.
void answer_on_their_way(const PageLife& life, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  std::string ids = "[";
  for (const auto& [id, page] : life.running)
    if (page != life.page) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
  ids += "]";
  JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* str = jsc_value_new_string(ctx, ids.c_str());
  jsc_value_object_set_property(obj, "ok", str);
  webkit_script_message_reply_return_value(reply, obj);
  g_object_unref(str);
  g_object_unref(obj);
}

bool asks_on_their_way(JSCValue* message) {
  if (!jsc_value_is_object(message)) return false;
  JSCValue* v = jsc_value_object_get_property(message, "onTheirWay");
  const bool asks = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  g_object_unref(v);
  return asks;
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* commands = static_cast<PageCommands*>(data);
  JSCContext* ctx = jsc_value_get_context(message);
  if (asks_on_their_way(message)) {
    answer_on_their_way(*commands->life, reply, ctx);
    return TRUE;
  }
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
  Caller caller{commands->life, commands->life->page, text_property("keep").value_or("")};
  if (!cmd && !too_long) {
    webkit_script_message_reply_return_error_message(reply, "invalid command request");
    return TRUE;
  }
  if (!caller.keep.empty()) {
    caller.id = ++commands->life->last_kept;
    commands->life->running[caller.id] = caller.page;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  Status sized =
      too_long ? fail(request_too_long_text(limits)) : check_request(args.value_or("{}"), limits);
  if (!sized) {
    answer_page(reply, ctx, caller, false, sized.error());
    return TRUE;
  }
  auto answer = [reply, ctx, caller](bool ok, std::string text) {
    answer_page(reply, ctx, caller, ok, std::move(text));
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

void put_back_late(PageLife& life, std::vector<LateAnswer> answers) {
  life.late.insert(life.late.begin(), std::make_move_iterator(answers.begin()),
                   std::make_move_iterator(answers.end()));
  trim_late(life);
}

void receive_commands(WebKitUserContentManager* content, PageCommands& commands) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::orvel", G_CALLBACK(on_command),
                   &commands);
}

void follow_page(WebKitWebView* view, PageCommands& commands) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &commands);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), &commands);
}

}  // namespace orvel::platform
