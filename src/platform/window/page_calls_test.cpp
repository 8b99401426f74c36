#include "platform/window/page_calls.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

// The script engine keeps some blocks of its own through memory of its own
// heaps, which the leak check does not read: they would be reported as lost.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace orvel::platform {
namespace {

// A page's script global, without a display: JavaScriptCore alone, with
// the timers a call's script sets kept, never run. Each page starts as a
// page loaded again does, with nothing of the calls of the page before.
// The pages share one engine and global, kept to the end: the engine's
// teardown frees its blocks through this program's own shared_ptr code,
// whose checks cannot read the engine's types.
class Page {
 public:
  Page() { run("delete window.__orvelCalls; delete window.release;"); }

  // Evaluates SCRIPT (its promises settle before this returns); its value
  // as text.
  std::string run(const std::string& script) {
    JSCContext* ctx = global();
    JSCValue* v = jsc_context_evaluate(ctx, script.c_str(), gssize(script.size()));
    if (JSCException* e = jsc_context_get_exception(ctx)) {
      ADD_FAILURE() << jsc_exception_get_message(e) << " in " << script;
      jsc_context_clear_exception(ctx);
    }
    char* s = v ? jsc_value_to_string(v) : nullptr;
    std::string out = s ? s : "";
    g_free(s);
    if (v) g_object_unref(v);
    return out;
  }

  // Runs BODY as call ID of page load LOAD, as the window sends it.
  void call(std::uint64_t id, unsigned load, std::string_view body) {
    run("(async () => {\n" + call_script(id, load, body) + "\n})().catch(() => {});");
  }

  std::string ask(std::uint64_t id, unsigned load) { return run(kept_question(id, load)); }

 private:
  static JSCContext* global() {
    static JSCContext* ctx = [] {
      JSCContext* c = jsc_context_new();
      g_object_unref(jsc_context_evaluate(
          c, "globalThis.window = globalThis; globalThis.setTimeout = () => 0;", -1));
      return c;
    }();
    return ctx;
  }
};

TEST(PageCalls, TheOutcomeKeptInThePageIsReadOnceAndOnlyForItsLoad) {
  struct Case {
    const char* name;
    const char* body;
    KeptOutcome::State state;
    Result<std::string> outcome;
  };
  const Case cases[] = {
      {"a value", "return 'تم';", KeptOutcome::kFound, std::string("تم")},
      {"a number, as text", "return 6 * 7;", KeptOutcome::kFound, std::string("42")},
      {"a body with its own braces and quotes", "const o = { a: \"}\" }; return JSON.stringify(o);",
       KeptOutcome::kFound, std::string(R"({"a":"}"})")},
      {"a failure", "throw new Error('broken');", KeptOutcome::kFound, fail("Error: broken")},
      {"still running", "await new Promise(() => {});", KeptOutcome::kRunning, std::string()},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    Page page;
    page.call(++id, 3, c.body);
    KeptOutcome kept = read_kept(page.ask(id, 3));
    EXPECT_EQ(kept.state, c.state) << c.name;
    if (c.state == KeptOutcome::kFound) {
      EXPECT_EQ(kept.outcome, c.outcome) << c.name;
      // Taken: nothing is given twice.
      EXPECT_EQ(read_kept(page.ask(id, 3)).state, KeptOutcome::kGone) << c.name;
    }
    // Asked as another load of the page, the call is none of its own.
    EXPECT_EQ(read_kept(page.ask(id, 4)).state, KeptOutcome::kGone) << c.name;
  }
}

// A body that ends later is running until it does; the page loaded again
// (a new global, where another call has run since) keeps nothing of the
// calls of the load before.
TEST(PageCalls, ALoadAgainKeepsNothingOfTheCallsBefore) {
  Page page;
  page.call(1, 0, "return await new Promise((r) => (window.release = r));");
  EXPECT_EQ(page.ask(1, 0), "running");
  page.run("window.release('later');");
  KeptOutcome kept = read_kept(page.ask(1, 0));
  EXPECT_EQ(kept.state, KeptOutcome::kFound);
  EXPECT_EQ(kept.outcome, std::string("later"));

  page.call(2, 0, "await new Promise(() => {});");
  Page again;
  again.call(3, 1, "return 'new page';");
  EXPECT_EQ(again.ask(2, 0), "gone") << "the new page is never taken for the old one";
  EXPECT_EQ(again.ask(3, 1), R"({"value":"new page"})");
}

TEST(PageCalls, WhatThePageSaidReads) {
  EXPECT_EQ(read_kept("gone").state, KeptOutcome::kGone);
  EXPECT_EQ(read_kept("running").state, KeptOutcome::kRunning);
  // Anything else unreadable is asked again.
  for (const char* said : {"", "{", "null", R"({"value":5})", R"({"other":"x"})"})
    EXPECT_EQ(read_kept(said).state, KeptOutcome::kRunning) << said;
  EXPECT_EQ(read_kept(R"({"value":"ok"})").outcome, std::string("ok"));
  EXPECT_EQ(read_kept(R"({"error":"TypeError: x"})").outcome, fail("TypeError: x"));
}

}  // namespace
}  // namespace orvel::platform
