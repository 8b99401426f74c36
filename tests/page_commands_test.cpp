// The page reaches every command of the program's table. Each call in the
// page's scripts goes through web/lib/call.js as call('name', …), quiet('name',
// …) for a call whose failure nobody need hear of or, for a command that a
// program of this version may lack, optional('name', …); a command that no
// script calls is one a user cannot reach. A new command needs its screen
// (see web/router.js for adding one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/commands.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Files of web/ that are not part of the page the program carries.
bool development_only(const fs::path& relative) {
  const std::string first = relative.begin()->string();
  return first == "node_modules" || first == "tests" || relative == "eslint.config.js";
}

struct PageScripts {
  std::map<std::string, std::string> text;  // path under web/ → content
};

PageScripts read_page() {
  PageScripts out;
  const fs::path web = ORVEL_WEB_DIR;
  for (auto it = fs::recursive_directory_iterator(web); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), web);
    if (development_only(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".js") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out.text[relative.generic_string()] = s.str();
  }
  return out;
}

// Command name → the files that call it, by the way they call it.
struct Calls {
  std::map<std::string, std::set<std::string>> plain, optional;
};

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '.';
}

// Where WORD followed by "(" starts a call in TEXT (not as the end of a
// longer name or a property), the positions just after the "(".
std::vector<std::size_t> calls_of(std::string_view text, std::string_view word) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    if (at > 0 && identifier_char(text[at - 1])) continue;
    std::size_t p = at + word.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p < text.size() && text[p] == '(') out.push_back(p + 1);
  }
  return out;
}

// The command name written as a quoted text at P (white space first), or "".
std::string quoted_name(std::string_view text, std::size_t p) {
  while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\t')) ++p;
  if (p >= text.size() || (text[p] != '\'' && text[p] != '"')) return "";
  const char quote = text[p++];
  std::size_t end = p;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) ++end;
  if (end == p || end >= text.size() || text[end] != quote) return "";
  return std::string(text.substr(p, end - p));
}

Calls calls_in(const PageScripts& page) {
  Calls out;
  for (const auto& [path, text] : page.text) {
    for (auto [word, into] : {std::pair{"call", &out.plain}, std::pair{"quiet", &out.plain},
                              std::pair{"optional", &out.optional}})
      for (std::size_t p : calls_of(text, word))
        if (std::string name = quoted_name(text, p); !name.empty()) (*into)[name].insert(path);
  }
  return out;
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const CommandRow& row : program_commands()) names.emplace(row.name);
  return names;
}

// Commands whose bodies have landed while their screens are still being
// built. The list only ever shrinks: a command leaves it with its screen.
const std::set<std::string> kScreenPending = {};

// The commands that the one road itself sends, by name, on the way to the
// program: the link asked at page load, the office routing of a linked
// computer and the change report of one that is not linked (web/lib/call.js
// and web/lib/route.js).
const std::set<std::string> kSentByTheRoad = {
    "net_call", "net_client_status", "net_file_call", "net_login", "net_logout", "sync_touch",
};

// Whether TEXT holds NAME as a quoted text.
bool quotes(std::string_view text, const std::string& name) {
  return text.find("'" + name + "'") != std::string_view::npos ||
         text.find("\"" + name + "\"") != std::string_view::npos;
}

TEST(PageCommands, TheRoadSendsTheOfficeCommandsItself) {
  const PageScripts page = read_page();
  ASSERT_TRUE(page.text.contains("lib/route.js"));
  const std::string road = page.text.at("lib/call.js") + page.text.at("lib/route.js");
  for (const std::string& name : kSentByTheRoad) {
    EXPECT_TRUE(table_names().contains(name)) << name << " is not a command";
    EXPECT_TRUE(quotes(road, name)) << name << " is no longer sent by lib/call.js";
  }
}

TEST(PageCommands, EveryCommandOfTheTableIsCalledFromThePage) {
  const Calls calls = calls_in(read_page());
  ASSERT_FALSE(calls.plain.empty()) << "no calls found under " << ORVEL_WEB_DIR;
  std::vector<std::string> unreachable;
  for (const std::string& name : table_names())
    if (!calls.plain.contains(name) && !calls.optional.contains(name) &&
        !kScreenPending.contains(name) && !kSentByTheRoad.contains(name))
      unreachable.push_back(name);
  for (const std::string& name : kScreenPending) {
    EXPECT_TRUE(table_names().contains(name)) << name << " is not a command";
    EXPECT_FALSE(calls.plain.contains(name) || calls.optional.contains(name))
        << name << " has its screen now: take it off kScreenPending";
  }
  EXPECT_TRUE(unreachable.empty()) << [&] {
    std::string s = "commands no screen calls (give each a screen; see web/router.js):";
    for (const auto& n : unreachable) s += " " + n;
    return s;
  }();
}

// The page reports changes and refreshes after the commands that write,
// and tells the outcome of a linked computer's press of those and of the
// commands that leave a record, which the program's table names: its lists
// are the table's, name for name.
TEST(PageCommands, ThePageKnowsTheWritesOfTheTable) {
  const PageScripts page = read_page();
  ASSERT_TRUE(page.text.contains("lib/route.js"));
  const std::string& road = page.text.at("lib/route.js");
  for (const auto& [set, effect] :
       {std::pair{"WRITING_COMMANDS", kWrites}, std::pair{"RECORDING_COMMANDS", kRecords}}) {
    const std::size_t from = road.find(std::string(set) + " = new Set([");
    ASSERT_NE(from, std::string::npos) << set;
    const std::string_view list =
        std::string_view(road).substr(from, road.find("]);", from) - from);
    std::set<std::string> listed;
    for (std::size_t p = list.find('\''); p != std::string_view::npos;
         p = list.find('\'', list.find('\'', p + 1) + 1))
      if (std::string name = quoted_name(list, p); !name.empty()) listed.insert(name);
    std::set<std::string> rows;
    for (const CommandRow& row : program_commands())
      if (row.effect == effect) rows.emplace(row.name);
    EXPECT_EQ(listed, rows) << set;
  }
}

// call() is for commands the program has; one it lacks would only ever
// answer "Command … not found". Those the page may meet in an older or a
// newer program go through optional().
TEST(PageCommands, PlainCallsNameCommandsOfTheTable) {
  const Calls calls = calls_in(read_page());
  const std::set<std::string> names = table_names();
  for (const auto& [name, files] : calls.plain)
    EXPECT_TRUE(names.contains(name))
        << name << " is called by " << *files.begin() << " but the program has no such command";
}

// The one road: only lib/call.js sends commands, so the office client's
// routing there reaches every call.
TEST(PageCommands, OnlyLibCallSendsCommands) {
  const PageScripts page = read_page();
  ASSERT_TRUE(page.text.contains("lib/call.js"));
  for (const auto& [path, text] : page.text) {
    if (path == "lib/call.js" || path == "shell.js") continue;
    EXPECT_TRUE(calls_of(text, "invoke").empty()) << path << " sends a command itself";
    EXPECT_EQ(text.find("messageHandlers"), std::string::npos)
        << path << " talks to the shell itself";
  }
}

// The reading above finds what it should: a sample in the page's style.
TEST(PageCommands, ReadsCallsAcrossLinesAndQuotes) {
  PageScripts sample;
  sample.text["screens/x/y.js"] =
      "await call('list_projects');\n"
      "const r = await call(\n    \"set_duration\", { projectId });\n"
      "optional('calendar_view', { calendarId });\n"
      "quiet('sync_rev');\n"
      "recall('not_a_call'); call(name); x.call('not_either');\n";
  const Calls calls = calls_in(sample);
  EXPECT_EQ(calls.plain.size(), 3u);
  EXPECT_TRUE(calls.plain.contains("list_projects"));
  EXPECT_TRUE(calls.plain.contains("sync_rev"));
  EXPECT_TRUE(calls.plain.contains("set_duration"));
  EXPECT_TRUE(calls.optional.contains("calendar_view"));
  EXPECT_FALSE(calls.plain.contains("not_a_call"));
  EXPECT_FALSE(calls.plain.contains("not_either"));
}

}  // namespace
}  // namespace orvel
