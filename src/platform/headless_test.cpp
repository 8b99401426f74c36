#include "platform/headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "core/wait_testing.h"

namespace orvel::platform {
namespace {

// Runs the headless loop over INPUT with an invoke that echoes the command
// and its arguments, fails "boom", answers "later" from another thread, and
// emits an event for "ping".
std::string serve(const std::string& input, int* code = nullptr, ShellHooks hooks = {},
                  const RequestLimits& limits = {}) {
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
  int rc = run_headless(in, out, dialogs, hooks, limits);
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

// A result's line breaks are dropped wherever they fall, whichever kind.
TEST(Headless, ResultsLoseTheirLineBreaksWhereverTheyFall) {
  const struct {
    std::string_view json, kept;
  } cases[] = {
      {"[1,2]", "[1,2]"},
      {"\n[1,\r\n2]\n", "[1,2]"},
      {"{\r\"a\":\n\n1}\r", "{\"a\":1}"},
      {"[\r\r\n\n\"x\"]", "[\"x\"]"},
      {"\r\n", ""},
      {"", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_line("7", true, c.json), "{\"id\":7,\"ok\":" + std::string(c.kept) + "}")
        << c.json;
  }
}

TEST(Headless, EventsAreLinesOfTheirOwn) {
  std::string out = serve("{\"id\":1,\"cmd\":\"ping\"}\n");
  EXPECT_EQ(out,
            "{\"event\":\"site-updates\",\"payload\":{\"count\": 2}}\n"
            "{\"id\":1,\"ok\":{\"cmd\":\"ping\",\"args\":{}}}\n");
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  return lines;
}

TEST(Headless, MalformedRequestsAreAnsweredWithAnError) {
  std::string out = serve(
      "nonsense\n"
      "[1,2]\n"
      "{\"id\":7}\n"
      "{\"id\":8,\"cmd\":\"x\",\"args\":[1]}\n"
      "{\"id\":9,\"cmd\":\"x\",\"args\":{\"a\":\"\xff\"}}\n"
      "{\"id\":\"ten\",\"cmd\":\"x\",\"args\":{\"a\":}}\n"
      "{\"cmd\":\"\xc3\",\"id\":11}\n");
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0],
            "{\"id\":null,\"err\":\"invalid request: expected ident at line 1 column 2\"}");
  EXPECT_EQ(lines[1], "{\"id\":null,\"err\":\"invalid request: expected an object\"}");
  EXPECT_EQ(lines[2], "{\"id\":7,\"err\":\"invalid request: \\\"cmd\\\" must be a text\"}");
  EXPECT_EQ(lines[3], "{\"id\":8,\"err\":\"invalid request: \\\"args\\\" must be an object\"}");
  // Refused by the parser after the id: answered under that id.
  EXPECT_TRUE(lines[4].starts_with("{\"id\":9,\"err\":\"invalid request: ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("{\"id\":\"ten\",\"err\":\"invalid request: ")) << lines[5];
  // Refused before the id is reached: no id to answer with.
  EXPECT_TRUE(lines[6].starts_with("{\"id\":null,\"err\":\"invalid request: ")) << lines[6];
}

// A request line of exactly N bytes: {"id":ID,"cmd":"echo","args":{"pad":"xx…"}}.
std::string line_of(std::size_t n, int id) {
  std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"echo\",\"args\":{\"pad\":\"";
  std::string tail = "\"}}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Headless, RequestsOverTheLimitAreRefusedAndTheNextOnesServed) {
  // Limits below and above the size of one read, so long lines span many reads.
  for (std::size_t limit : {std::size_t{300}, std::size_t{200'000}}) {
    const RequestLimits limits{limit, 1000};
    const std::string too_long = request_too_long_text(limits);
    std::string long_first = line_of(limit + 1, 0);
    long_first.replace(0, 8, "{\"args\":");  // the long part stands before any id
    long_first.insert(long_first.size() - 1, ",\"id\":9");
    std::string input = line_of(limit, 1) + "\n" + line_of(limit + 1, 2) + "\n" +
                        line_of(limit * 3 + 7, 3) + "\n" + long_first + "\n" +
                        "{\"id\":7,\"cmd\":\"done\"}";  // the last line may lack its break
    auto lines = lines_of(serve(input, nullptr, {}, limits));
    ASSERT_EQ(lines.size(), 5u) << limit;
    EXPECT_EQ(lines[0].rfind("{\"id\":1,\"ok\":{\"cmd\":\"echo\"", 0), 0u) << limit;
    EXPECT_EQ(lines[1], reply_line("2", false, too_long));
    EXPECT_EQ(lines[2], reply_line("3", false, too_long));
    EXPECT_EQ(lines[3], reply_line("null", false, too_long));
    EXPECT_EQ(lines[4], "{\"id\":7,\"ok\":{\"cmd\":\"done\",\"args\":{}}}");
  }
}

TEST(Headless, RequestsWithTooManyItemsAreRefusedBeforeParsing) {
  // Items: the object, its two commas, the list and the list's commas.
  auto with_list = [](int id, int commas) {
    std::string list = "1";
    for (int i = 0; i < commas; ++i) list += ",1";
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"x\",\"args\":{\"a\":[" + list + "]}}\n";
  };
  auto lines = lines_of(serve(with_list(1, 995) + with_list(2, 996), nullptr, {}, {10'000, 1000}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"id\":1,\"ok\":", 0), 0u);
  EXPECT_EQ(
      lines[1],
      reply_line("2", false, "invalid request: more than 1000 list elements and object members"));
}

TEST(RequestLimit, LargestAssistantRequestFitsUnderTheDefault) {
  // An 80 MiB drawing sheet as base64, and a kilobyte of everything else.
  const std::size_t sheet = 83'886'080;
  const std::size_t base64 = (sheet + 2) / 3 * 4;
  EXPECT_EQ(base64, 111'848'108u);
  EXPECT_LT(base64 + 1024, RequestLimits{}.bytes);
  EXPECT_TRUE(check_request("{\"body\":\"[,,,{\\\"\"}", {100, 1}));  // commas in strings
  EXPECT_FALSE(check_request("[1,2]", {100, 1}));
}

// A stop signal waits for the reply of the command under way: the wait
// ends once its line is written, not when the command returns.
TEST(Headless, TheWaitForRepliesEndsOnceTheLineIsWritten) {
  std::atomic<bool> release = false;
  std::atomic<bool> running = false;
  ShellHooks hooks;
  hooks.invoke = [&](std::string_view, std::string_view, Reply reply) {
    running = true;
    testing_support::wait_until([&] { return release.load(); });
    reply(true, "1");
  };
  std::string out;
  std::thread serving([&] { out = serve("{\"id\":1,\"cmd\":\"copy\"}\n", nullptr, hooks); });
  ASSERT_TRUE(testing_support::wait_until([&] { return running.load(); }));
  EXPECT_FALSE(wait_for_replies(std::chrono::milliseconds(50))) << "a reply is still to come";
  release = true;
  EXPECT_TRUE(wait_for_replies(testing_support::kEventDeadline));
  serving.join();
  EXPECT_EQ(out, "{\"id\":1,\"ok\":1}\n");
  EXPECT_TRUE(wait_for_replies(std::chrono::milliseconds(0)));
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
