// Fuzz target for the headless shell's request lines: whatever the input,
// every line that is not blank gets exactly one reply line, each reply is
// JSON with an "id" and either "ok" or "err", and lines over the limits are
// refused, never handed to a command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "platform/dialogs.h"
#include "platform/headless.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

// Small limits, so short inputs reach them; the read size is 64 KiB, so
// the corpus's long lines cross it.
constexpr platform::RequestLimits kLimits{300, 40};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t expected = 0;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string_view line(input.data() + start, end - start);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++expected;
    start = end + 1;
  }

  std::istringstream in(input);
  std::ostringstream out;
  platform::FakeDialogs dialogs;
  platform::ShellHooks hooks;
  hooks.invoke = [](std::string_view, std::string_view args, platform::Reply reply) {
    check(platform::check_request(args, kLimits).has_value());
    reply(true, "null");
  };
  check(platform::run_headless(in, out, dialogs, hooks, kLimits) == 0);

  std::istringstream replies(out.str());
  std::size_t got = 0;
  for (std::string line; std::getline(replies, line); ++got) {
    auto v = json::parse(line);
    check(v.has_value() && v->is_object() && v->find("id"));
    check(v->find("ok") || v->find("err"));
  }
  check(got == expected);
  return 0;
}
