#include "platform/headless.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace orvel::platform {
namespace {

// Runs the headless loop over INPUT with an invoke that echoes the command
// and its arguments, fails "boom", answers "later" from another thread, and
// emits an event for "ping".
std::string serve(const std::string& input, int* code = nullptr, ShellHooks hooks = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  FakeDialogs dialogs;
  Shell* shell = nullptr;
  if (!hooks.invoke) {
    hooks.invoke = [&shell](std::string_view cmd, std::string_view args, Reply reply) {
      if (cmd == "boom") return reply(false, "تعذر الحفظ: \"x\"\nسطر");
      if (cmd == "ping") shell->emit("site-updates", "{\"count\": 2}");
      if (cmd == "later") {
        std::thread([reply] { reply(true, "[1,\n2]"); }).detach();
        return;
      }
      reply(true, "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args) + "}");
    };
  }
  auto setup = hooks.setup;
  hooks.setup = [&shell, setup](Shell& s) -> Status {
    shell = &s;
    return setup ? setup(s) : ok();
  };
  int rc = run_headless(in, out, dialogs, hooks);
  if (code) *code = rc;
  return out.str();
}

TEST(Headless, AnswersEachRequestOnOneLine) {
  int code = -1;
  std::string out = serve(
      "{\"id\":1,\"cmd\":\"list_projects\",\"args\":{\"b\":1,\"a\":[true]}}\n"
      "\n"
      "{\"id\":\"x-2\",\"cmd\":\"boom\",\"args\":{}}\n"
      "{\"cmd\":\"setup_status\",\"id\":[3]}\n"
      "{\"id\":4,\"cmd\":\"later\"}\n",
      &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "{\"id\":1,\"ok\":{\"cmd\":\"list_projects\",\"args\":{\"b\":1,\"a\":[true]}}}\n"
            "{\"id\":\"x-2\",\"err\":\"تعذر الحفظ: \\\"x\\\"\\nسطر\"}\n"
            "{\"id\":[3],\"ok\":{\"cmd\":\"setup_status\",\"args\":{}}}\n"
            "{\"id\":4,\"ok\":[1,2]}\n");
}

TEST(Headless, EventsAreLinesOfTheirOwn) {
  std::string out = serve("{\"id\":1,\"cmd\":\"ping\"}\n");
  EXPECT_EQ(out,
            "{\"event\":\"site-updates\",\"payload\":{\"count\": 2}}\n"
            "{\"id\":1,\"ok\":{\"cmd\":\"ping\",\"args\":{}}}\n");
}

TEST(Headless, MalformedRequestsAreAnsweredWithAnError) {
  std::string out = serve(
      "nonsense\n"
      "[1,2]\n"
      "{\"id\":7}\n"
      "{\"id\":8,\"cmd\":\"x\",\"args\":[1]}\n");
  EXPECT_EQ(out,
            "{\"id\":null,\"err\":\"invalid request: expected ident at line 1 column 2\"}\n"
            "{\"id\":null,\"err\":\"invalid request: expected an object\"}\n"
            "{\"id\":7,\"err\":\"invalid request: \\\"cmd\\\" must be a text\"}\n"
            "{\"id\":8,\"err\":\"invalid request: \\\"args\\\" must be an object\"}\n");
}

TEST(Headless, FailedSetupEndsWithCodeOneAndWritesNothing) {
  ShellHooks hooks;
  bool invoked = false;
  hooks.invoke = [&](std::string_view, std::string_view, Reply r) {
    invoked = true;
    r(true, "null");
  };
  bool stopped = false;
  hooks.setup = [](Shell&) -> Status { return fail("no database"); };
  hooks.stop = [&] { stopped = true; };
  int code = 0;
  EXPECT_EQ(serve("{\"id\":1,\"cmd\":\"a\"}\n", &code, hooks), "");
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(invoked);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace orvel::platform
