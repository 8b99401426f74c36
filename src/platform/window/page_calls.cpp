#include "platform/window/page_calls.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/value.h"

namespace orvel::platform {

std::string call_script(std::uint64_t id, unsigned load, std::string_view body) {
  const std::string n = std::to_string(id);
  std::string s = "const calls = (window.__orvelCalls ||= {});\n";
  s += "calls[" + n + "] = { load: " + std::to_string(load) + " };\n";
  s += "try {\n  const value = String(await (async () => {\n";
  s += body;
  s += "\n  })());\n";
  s += "  calls[" + n + "].value = value;\n  return value;\n";
  s += "} catch (e) {\n  calls[" + n + "].error = String(e);\n  throw e;\n";
  s += "} finally {\n  calls[" + n + "].ended = true;\n";
  s += "  setTimeout(() => delete calls[" + n + "], 60000);\n}";
  return s;
}

std::string kept_question(std::uint64_t id, unsigned load) {
  const std::string n = std::to_string(id);
  return "(() => { const calls = window.__orvelCalls; const kept = calls?.[" + n +
         "]; if (!kept || kept.load !== " + std::to_string(load) +
         ") return 'gone'; if (!kept.ended) return 'running'; delete calls[" + n +
         "]; return JSON.stringify('error' in kept ? { error: kept.error } : { value: kept.value "
         "}); })()";
}

KeptOutcome read_kept(std::string_view said) {
  if (said == "gone") return {KeptOutcome::kGone};
  if (auto kept = json::parse(said); kept && kept->is_object()) {
    if (const json::Value* value = kept->find("value"); value && value->is_string())
      return {KeptOutcome::kFound, value->as_string()};
    if (const json::Value* error = kept->find("error"); error && error->is_string())
      return {KeptOutcome::kFound, fail(error->as_string())};
  }
  return {KeptOutcome::kRunning};
}

namespace {

using Done = std::function<void(Result<std::string>)>;

// A view's page loads, counted from its first call: each page that takes
// the place of the one before (a reload's, once committed), and the end of
// the page's process, is a new number. Until a load commits, the page
// before is still there to answer; a load that fails leaves it.
struct PageLoads {
  unsigned load = 0;
};
void end_looks_of_gone_loads(WebKitWebView* view, unsigned load);

void page_went(WebKitWebView* view, PageLoads& loads) {
  ++loads.load;
  end_looks_of_gone_loads(view, loads.load);
}

PageLoads& loads_of(WebKitWebView* view) {
  static constexpr const char* kKey = "orvel-page-loads";
  if (auto* loads = static_cast<PageLoads*>(g_object_get_data(G_OBJECT(view), kKey))) return *loads;
  auto* loads = new PageLoads;
  g_object_set_data_full(G_OBJECT(view), kKey, loads,
                         [](gpointer p) { delete static_cast<PageLoads*>(p); });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       page_went(v, *static_cast<PageLoads*>(data));
                   }),
                   loads);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason,
                                  gpointer data) { page_went(v, *static_cast<PageLoads*>(data)); }),
                   loads);
  return *loads;
}

// A call whose answer the engine reported lost, its outcome looked for in
// the page it was sent to until it is found, that page load goes, the view
// goes, or ten minutes have passed.
struct LostAnswer {
  WebKitWebView* view;  // held while the answer is looked for
  unsigned load = 0;    // the page load the call was sent to
  std::string error;    // the engine's report, should the page not answer
  gint64 give_up_at = 0;
  guint timer = 0;
  gulong on_destroy = 0;
  Done done;
};
std::map<std::uint64_t, LostAnswer>& lost_answers() {
  static std::map<std::uint64_t, LostAnswer> calls;
  return calls;
}

constexpr guint kLostAnswerPollMillis = 50;
constexpr gint64 kLostAnswerMicros = 10 * 60 * G_USEC_PER_SEC;

// Ends the look for call ID's answer with FOUND.
void end_lost(std::uint64_t id, Result<std::string> found) {
  auto it = lost_answers().find(id);
  if (it == lost_answers().end()) return;
  LostAnswer call = std::move(it->second);
  lost_answers().erase(it);
  if (call.timer) g_source_remove(call.timer);
  g_signal_handler_disconnect(call.view, call.on_destroy);
  g_object_unref(call.view);
  call.done(std::move(found));
}

void end_looks_of_gone_loads(WebKitWebView* view, unsigned load) {
  std::vector<std::uint64_t> gone;
  for (const auto& [id, call] : lost_answers())
    if (call.view == view && call.load != load) gone.push_back(id);
  for (std::uint64_t id : gone) end_lost(id, fail(std::string(kPageLoadWent)));
}

gpointer as_data(std::uint64_t id) { return GSIZE_TO_POINTER(gsize(id)); }
std::uint64_t id_of(gpointer data) { return std::uint64_t(GPOINTER_TO_SIZE(data)); }

// Asks the page for call ID's answer once POLL_MILLIS have passed: found,
// none to give (its page load went), or not yet (asked again). An answer
// that comes once the look has ended is dropped.
void ask_for_answer(std::uint64_t id, guint poll_millis) {
  auto it = lost_answers().find(id);
  if (it == lost_answers().end()) return;
  if (g_get_monotonic_time() > it->second.give_up_at) return end_lost(id, fail(it->second.error));
  it->second.timer = g_timeout_add(
      poll_millis,
      [](gpointer data) -> gboolean {
        const std::uint64_t id = id_of(data);
        auto it = lost_answers().find(id);
        if (it == lost_answers().end()) return G_SOURCE_REMOVE;
        it->second.timer = 0;
        const std::string script = kept_question(id, it->second.load);
        webkit_web_view_evaluate_javascript(
            it->second.view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
              const std::uint64_t id = id_of(data);
              JSCValue* v =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
              std::string said;
              if (v) {
                char* s = jsc_value_to_string(v);
                said = s ? s : "";
                g_free(s);
                g_object_unref(v);
              }
              if (!lost_answers().contains(id)) return;
              KeptOutcome kept = read_kept(said);
              if (kept.state == KeptOutcome::kGone)
                return end_lost(id, fail(std::string(kPageLoadWent)));
              if (kept.state == KeptOutcome::kFound) return end_lost(id, std::move(kept.outcome));
              ask_for_answer(id, kLostAnswerPollMillis);
            },
            data);
        return G_SOURCE_REMOVE;
      },
      as_data(id));
}

// Starts the look for call ID's answer, sent to page load LOAD, which the
// engine reported lost with ERROR; a load gone already ends it at once.
void look_for_answer(WebKitWebView* view, std::uint64_t id, unsigned load, std::string error,
                     Done done) {
  if (loads_of(view).load != load) return done(fail(std::string(kPageLoadWent)));
  LostAnswer& call = lost_answers()[id];
  call.view = WEBKIT_WEB_VIEW(g_object_ref(view));
  call.load = load;
  call.error = std::move(error);
  call.give_up_at = g_get_monotonic_time() + kLostAnswerMicros;
  call.done = std::move(done);
  // A view that goes ends the look for every answer of its page.
  call.on_destroy = g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                       const std::uint64_t id = id_of(data);
                                       auto it = lost_answers().find(id);
                                       if (it != lost_answers().end())
                                         end_lost(id, fail(it->second.error));
                                     }),
                                     as_data(id));
  ask_for_answer(id, 0);
}

std::function<bool(std::string_view)>& lost_for_testing() {
  static std::function<bool(std::string_view)> pick;
  return pick;
}

}  // namespace

void lose_page_answers_for_testing(std::function<bool(std::string_view body)> pick) {
  lost_for_testing() = std::move(pick);
}

void call_page(WebKitWebView* view, std::string_view body, Done done) {
  static std::uint64_t next_id = 0;
  const std::uint64_t id = ++next_id;
  const unsigned load = loads_of(view).load;
  const std::string script = call_script(id, load, body);
  struct Call {
    std::uint64_t id;
    unsigned load;
    Done done;
  };
  if (lost_for_testing() && lost_for_testing()(body)) {
    webkit_web_view_call_async_javascript_function(view, script.data(), gssize(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    return look_for_answer(view, id, load, "Unsupported result type", std::move(done));
  }
  webkit_web_view_call_async_javascript_function(
      view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          const bool lost = err && err->domain == WEBKIT_JAVASCRIPT_ERROR &&
                            err->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT;
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          if (lost)
            look_for_answer(WEBKIT_WEB_VIEW(src), call->id, call->load, std::move(msg),
                            std::move(call->done));
          else
            call->done(fail(msg));
          return;
        }
        char* s = jsc_value_to_string(v);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(v);
        call->done(out);
      },
      new Call{id, load, std::move(done)});
}

}  // namespace orvel::platform
