/*
 * Drives small bodies through both roads, from command name and JSON arguments to reply text, and
 * checks the program's real command table. call_local and call_remote build a call against kTable
 * and flatten the answer to an "ok:" or "err:" string, so run_cases can hold one payload to its
 * expected text on each route. The argument tables compare whole texts, so rewording an error
 * breaks them. Some state is shared: g_db stays poisoned once its body has thrown, and the timing
 * test swaps the process-wide task runner and sets it to null at its end.
 */
#include "app/dispatch/router.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "core/lock.h"
#include "platform/dialogs.h"
#include "platform/headless.h"
#include "store/db_testing.h"

namespace orvel {
namespace {

// The tests never look inside the application and its state: bodies only
// compare the addresses they receive.
char g_app_object;
char g_state_object;
// Non-null addresses, so the wrapper's null checks pass and a body can tell that it got this very
// pointer. Bodies in kTable must not read through them, as a single char lies behind each.
AppHandle* const kApp = reinterpret_cast<AppHandle*>(&g_app_object);
AppState* const kState = reinterpret_cast<AppState*>(&g_state_object);

std::string show(const std::optional<double>& v) { return v ? std::to_string(*v) : "none"; }

// set_duration's shape: state, integer, text, optional number.
Result<std::string> set_duration(AppState& state, int64_t project_id, std::string act_id,
                                 std::optional<double> dur) {
  if (&state != kState) return fail("wrong state");
  // A failure made by the body itself, whose text must reach both routes with no prefix added.
  if (act_id == "refuse") return fail("يجب تسجيل الدخول أولاً");
  return std::to_string(project_id) + "|" + act_id + "|" + show(dur);
}

// Every argument kind of the router's table.
std::string kinds(int64_t i, std::optional<int64_t> oi, uint64_t u, double n, bool b,
                  std::optional<std::string> ot,
                  std::vector<std::pair<std::string, std::string>> pairs,
                  std::map<std::string, uint32_t> caps) {
  // Eight fields joined by seven bars, so empty ones stay visible: an absent `ot` prints none,
  // while an empty one prints nothing between its bars.
  std::string out = std::to_string(i) + "|" + (oi ? std::to_string(*oi) : "none") + "|" +
                    std::to_string(u) + "|" + std::to_string(n) + "|" + (b ? "true" : "false") +
                    "|" + ot.value_or("none") + "|";
  // Pairs keep the payload's order, whereas the map below prints sorted by key: caps sent as z
  // then a come out as a then z.
  for (auto& [a, c] : pairs) out += a + "=" + c + ";";
  out += "|";
  for (auto& [k, c] : caps) out += k + "=" + std::to_string(c) + ";";
  return out;
}

std::string no_args() { return "ran"; }
void nothing(AppState&) {}
std::optional<std::string> maybe(std::optional<std::string> path) { return path; }
// Takes raw JSON, so the shape that was sent comes back; a null argument and an absent one both
// end as null.
json::Value echo(AppHandle& app, std::optional<json::Value> args) {
  if (&app != kApp) return "wrong app";
  return args.value_or(json::Value());
}
// Listed with b before a, and with the largest uint32_t, 4294967295: the reply must be sorted by
// key and must not turn negative.
std::map<std::string, uint32_t> caps_get() { return {{"b", 2}, {"a", 4294967295u}}; }
std::vector<int64_t> numbers() { return {3, -1}; }
std::vector<double> fractions() { return {1.0, std::numeric_limits<double>::quiet_NaN()}; }

PoisonableLock<int> g_db;
// The first call takes the lock and throws, and unwinding the guard poisons g_db. Later calls stop
// at the failed lock and return its error, so they do not reach the throw.
Result<int> throws_inside(AppState&) {
  auto guard = g_db.lock();
  if (!guard) return fail(guard.error());
  throw std::runtime_error("boom");
}

// Rows stay sorted by name, so a new one goes in its alphabetical place. Two bodies serve two rows
// each, since a row's name is independent of its function. The names reach both length limits:
// login has 5 characters and template_update_activity has 24. wait_async needs the table's static
// storage, because its task keeps a reference to the row.
constexpr CommandRow kTable[] = {
    command<&caps_get>("caps_get", kOffice, kSync, kReads),
    command<&echo>("echo_args", kOffice, kSync, kReads, "args"),
    command<&fractions>("fractions", kOffice, kSync, kReads),
    command<&kinds>("kinds_all", kOffice, kSync, kReads, "i", "oi", "u", "n", "b", "ot", "codes",
                    "caps"),
    command<&maybe>("local_maybe", kLocalOnly, kSync, kReads, "path"),
    command<&no_args>("login", kLocalOnly, kSync, kReads),
    command<&nothing>("nothing", kOffice, kSync, kReads),
    command<&numbers>("numbers", kOffice, kSync, kReads),
    command<&set_duration>("set_duration", kOffice, kSync, kWrites, "projectId", "actId", "dur"),
    command<&no_args>("template_update_activity", kOffice, kSync, kReads),
    command<&throws_inside>("throws_inside", kOffice, kSync, kReads),
    command<&maybe>("wait_async", kLocalOnly, kAsync, kReads, "path"),
};
static_assert(valid_command_table(kTable));

// Calls the page's route and returns "ok:<json>" or "err:<text>";
// "unhandled" when the handler did not take the call.
std::string call_local(std::string_view name, std::optional<std::string_view> payload,
                       AppState* state = kState) {
  // Stays in place if the wrapper returns without answering, which makes a lost reply visible in
  // the comparison.
  std::string reply = "unanswered";
  Invocation call;
  call.command = std::string(name);
  // No payload text leaves call.payload empty, which the wrapper treats as a bytes body. Text that
  // is given must be valid JSON, since the parse result is dereferenced directly.
  if (payload) call.payload = *json::parse(*payload);
  call.app = kApp;
  call.state = state;
  int answers = 0;
  // The callback refers to locals of this function, so it suits commands that answer before
  // invoke_handler returns. An async row needs its own set-up, as in the timing test.
  call.respond = [&](Result<std::string> r) {
    ++answers;
    reply = r ? "ok:" + *r : "err:" + r.error();
  };
  if (!invoke_handler(std::move(call), kTable)) return "unhandled";
  // Two answers would leave the last one in `reply` and could pass unseen, hence the count.
  EXPECT_EQ(answers, 1) << name;
  return reply;
}

std::string call_remote(std::string_view name, std::string_view args, AppState* state = kState) {
  CommandResult r = route_remote_command({kApp, state}, name, *json::parse(args), kTable);
  return r ? "ok:" + json::write(*r) : "err:" + r.error();
}

TEST(CommandNames, MatchExactlyAndAllocateNothing) {
  // Near misses around known names: changed case, a trailing space, a prefix, one letter more and
  // the empty name. template_update_activityx has 25 characters, one past the longest name in the
  // table.
  struct Case {
    std::string_view name;
    bool found;
  } cases[] = {
      {"login", true},
      {"Login", false},
      {"login ", false},
      {"log", false},
      {"", false},
      {"set_duration", true},
      {"set_durations", false},
      {"template_update_activity", true},
      {"template_update_activityx", false},
      {"SET_DURATION", false},
  };
  for (const Case& c : cases) {
    const CommandRow* row = find_command(kTable, c.name);
    EXPECT_EQ(row != nullptr, c.found) << c.name;
    if (row) {
      EXPECT_EQ(row->name, c.name);
    }
    // The whole page route must agree with the lookup. An error reply still counts as found:
    // set_duration with {} fails on projectId, yet the call was taken.
    EXPECT_EQ(call_local(c.name, "{}") != "unhandled", c.found) << c.name;
  }
}

TEST(CommandTable, RejectsUnsortedRepeatedAndMisshapenNames) {
  // Each array breaks one rule: order, uniqueness, length (abcd has 4 letters where 5 is the
  // least) and lower case. The rows keep the other rules, so the refusal can be put down to the
  // one under test.
  constexpr CommandRow unsorted[] = {command<&no_args>("zeta_cmd", kOffice, kSync, kReads),
                                     command<&no_args>("alpha_cmd", kOffice, kSync, kReads)};
  constexpr CommandRow repeated[] = {command<&no_args>("alpha_cmd", kOffice, kSync, kReads),
                                     command<&no_args>("alpha_cmd", kOffice, kSync, kReads)};
  constexpr CommandRow shortname[] = {command<&no_args>("abcd", kOffice, kSync, kReads)};
  constexpr CommandRow capital[] = {command<&no_args>("Alpha_cmd", kOffice, kSync, kReads)};
  static_assert(!valid_command_table(unsorted));
  static_assert(!valid_command_table(repeated));
  static_assert(!valid_command_table(shortname));
  static_assert(!valid_command_table(capital));
}

// Every command the program has, by name.
constexpr std::string_view kProgramCommands[] = {
    "act_codes",
    "add_activity",
    "add_report",
    "add_user",
    "admin_reset",
    "ai_call",
    "ai_key_clear",
    "ai_key_set",
    "ai_key_status",
    "app_info",
    "auto_backup",
    "backup_to_file",
    "calculate_project",
    "calendar_copy",
    "calendar_delete",
    "calendar_edit",
    "calendar_rename",
    "calendar_view",
    "cancel_activity",
    "change_password",
    "check_update",
    "clear_act_codes",
    "consultant_clear",
    "consultant_get",
    "consultant_open",
    "create_admin",
    "create_backup",
    "create_project",
    "create_scenario",
    "create_scratch_project",
    "crew_caps_get",
    "crew_caps_set",
    "delete_baseline",
    "delete_project",
    "delete_relation",
    "delete_report",
    "drawings_open",
    "duplicate_project",
    "dxf_converter",
    "dxf_open",
    "dxf_template_delete",
    "dxf_template_save",
    "dxf_templates",
    "edit_activity",
    "export_excel",
    "export_msp",
    "export_xer",
    "finance_get",
    "finance_save",
    "get_app_settings",
    "get_company_logo",
    "get_report",
    "hasr_open",
    "hasr_send",
    "import_project_file",
    "install_update",
    "list_backups",
    "list_baselines",
    "list_calendars",
    "list_models",
    "list_projects",
    "list_reports",
    "list_users",
    "login",
    "logout",
    "mobile_devices",
    "mobile_enable",
    "mobile_pair",
    "mobile_revoke",
    "mobile_status",
    "net_call",
    "net_client_set",
    "net_client_status",
    "net_device_revoke",
    "net_devices",
    "net_discover",
    "net_file_call",
    "net_login",
    "net_logout",
    "net_pair_code",
    "net_server_enable",
    "net_server_status",
    "next_report_code",
    "open_backup_dir",
    "open_project_file",
    "open_whatsapp",
    "phase_choices",
    "project_changes",
    "project_lists",
    "project_schedule",
    "project_tracking",
    "promote_scenario",
    "qa_delete",
    "qa_gate_get",
    "qa_gate_set",
    "qa_kinds",
    "qa_list",
    "qa_photo",
    "qa_photo_add",
    "qa_save",
    "recovery_options",
    "remove_activity",
    "rename_baseline",
    "reset_password",
    "resize_activity",
    "restore_backup",
    "restore_backup_file",
    "reveal",
    "revert_relation",
    "save_app_settings",
    "save_baseline",
    "save_project_file",
    "save_report_image",
    "scratch_add_activity",
    "scratch_delete_activity",
    "scratch_resize",
    "scratch_update_activity",
    "scratch_view",
    "session_user",
    "set_act_codes",
    "set_active_baseline",
    "set_actual",
    "set_company_logo",
    "set_data_date",
    "set_delay",
    "set_duration",
    "set_project_calendar",
    "set_project_dates",
    "set_project_info",
    "set_project_scope",
    "set_relation",
    "setup_status",
    "site_photo",
    "site_revert",
    "site_updates_list",
    "sync_rev",
    "sync_touch",
    "system_encoding",
    "take_open_file",
    "template_create_draft",
    "template_diff",
    "template_discard",
    "template_impact",
    "template_overview",
    "template_publish",
    "template_update_activity",
    "template_update_relation",
    "template_view",
    "undo_redo",
    "undo_state",
    "upcoming_milestones",
    "update_user",
    "villa_model_delete",
    "villa_model_export",
    "villa_model_get",
    "villa_model_import",
    "villa_model_read",
    "villa_model_save",
    "wbs_add",
    "wbs_delete",
    "wbs_delete_info",
    "wbs_move",
    "wbs_update",
};

// The merged table of every area: sorted, no name twice, names of 5 to 24
// lower-case letters and underscores, exactly the program's 163 commands, of
// which 131 are served to office computers.
TEST(CommandTable, ProgramTableMergesEveryAreaInOrder) {
  std::span<const CommandRow> table = program_commands();
  EXPECT_TRUE(valid_command_table(table));
  std::size_t office = 0;
  for (const CommandRow& row : table) {
    office += row.route == kOffice ? 1 : 0;
    // command() must have set `remote` exactly for the rows marked kOffice, or the router would
    // refuse an office command or serve a local one.
    EXPECT_EQ(row.remote != nullptr, row.route == kOffice) << row.name;
    // Compares addresses, not names, so the search must land on this very row.
    EXPECT_EQ(find_command(table, row.name), &row);
  }
  std::vector<std::string_view> names;
  for (const CommandRow& row : table) names.push_back(row.name);
  // Comparing whole lists pins names, order and count together. A new command needs its name in
  // kProgramCommands at its sorted place, and one of the two totals below goes up by one; now 131
  // + 32 = 163.
  EXPECT_EQ(names, std::vector<std::string_view>(std::begin(kProgramCommands),
                                                 std::end(kProgramCommands)));
  EXPECT_EQ(office, 131u);
  EXPECT_EQ(table.size() - office, 32u);
}

// One payload with the reply expected on each route. An empty `remote` means that the office route
// is not tried.
struct ArgCase {
  std::string_view payload;  // JSON text; "bytes" for a raw byte body
  std::string_view local;    // reply on the page's route
  std::string_view remote;   // reply on the office route
};

void run_cases(std::string_view name, std::span<const ArgCase> cases) {
  for (const ArgCase& c : cases) {
    // The word bytes is a marker, not JSON: it selects a call with no payload. The office route
    // takes a parsed value, so this case ends before it.
    if (c.payload == "bytes") {
      EXPECT_EQ(call_local(name, std::nullopt), c.local);
      continue;
    }
    EXPECT_EQ(call_local(name, c.payload), c.local) << c.payload;
    if (!c.remote.empty()) {
      EXPECT_EQ(call_remote(name, c.payload), c.remote) << c.payload;
    }
  }
}

// In the first case projectId, actId and dur are read in that order as 7, "A1" and 3.0, the body
// joins them as 7|A1|3.000000, and the reply gains JSON quotes. An unknown key such as extra is
// ignored, key case matters (projectid leaves projectId absent), and an array has no keys to find.
TEST(CommandArgs, SetDurationOnBothRoutes) {
  // The first bad argument wins, so {"projectId":true,"actId":5} complains about projectId alone.
  // Integers must be written without a fraction: 5.0 is refused although it is whole, while dur
  // takes 3 as a double. 9223372036854775807 is the largest int64_t and passes; one more is
  // refused as a value, not as a type. An absent required key differs by route: the page calls it
  // missing, the office reads it as null.
  const ArgCase cases[] = {
      {R"({"projectId":7,"actId":"A1","dur":3})", R"(ok:"7|A1|3.000000")", R"(ok:"7|A1|3.000000")"},
      {R"({"projectId":7,"actId":"A1","dur":null})", R"(ok:"7|A1|none")", R"(ok:"7|A1|none")"},
      {R"({"projectId":7,"actId":"A1","extra":[1]})", R"(ok:"7|A1|none")", R"(ok:"7|A1|none")"},
      {R"({"projectId":9223372036854775807,"actId":"","dur":2.5})",
       R"(ok:"9223372036854775807||2.500000")", R"(ok:"9223372036854775807||2.500000")"},
      {R"({"projectId":-1,"actId":"x"})", R"(ok:"-1|x|none")", R"(ok:"-1|x|none")"},
      {"{}",
       "err:invalid args `projectId` for command `set_duration`: command set_duration missing "
       "required key projectId",
       "err:معامل «projectId»: invalid type: null, expected i64"},
      {R"({"projectid":7,"actId":"A1"})",
       "err:invalid args `projectId` for command `set_duration`: command set_duration missing "
       "required key projectId",
       "err:معامل «projectId»: invalid type: null, expected i64"},
      {"[7,\"A1\"]",
       "err:invalid args `projectId` for command `set_duration`: command set_duration missing "
       "required key projectId",
       "err:معامل «projectId»: invalid type: null, expected i64"},
      {R"({"projectId":true,"actId":5})",
       "err:invalid args `projectId` for command `set_duration`: invalid type: boolean `true`, "
       "expected i64",
       "err:معامل «projectId»: invalid type: boolean `true`, expected i64"},
      {R"({"projectId":7.5})",
       "err:invalid args `projectId` for command `set_duration`: invalid type: floating point "
       "`7.5`, expected i64",
       "err:معامل «projectId»: invalid type: floating point `7.5`, expected i64"},
      {R"({"projectId":5.0})",
       "err:invalid args `projectId` for command `set_duration`: invalid type: floating point "
       "`5.0`, expected i64",
       "err:معامل «projectId»: invalid type: floating point `5.0`, expected i64"},
      {R"({"projectId":"5"})",
       "err:invalid args `projectId` for command `set_duration`: invalid type: string \"5\", "
       "expected i64",
       "err:معامل «projectId»: invalid type: string \"5\", expected i64"},
      {R"({"projectId":9223372036854775808})",
       "err:invalid args `projectId` for command `set_duration`: invalid value: integer "
       "`9223372036854775808`, expected i64",
       "err:معامل «projectId»: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"projectId":1,"actId":null})",
       "err:invalid args `actId` for command `set_duration`: invalid type: null, expected a "
       "string",
       "err:معامل «actId»: invalid type: null, expected a string"},
      {R"({"projectId":1,"actId":"a","dur":true})",
       "err:invalid args `dur` for command `set_duration`: invalid type: boolean `true`, "
       "expected f64",
       "err:معامل «dur»: invalid type: boolean `true`, expected f64"},
      {R"({"projectId":1,"actId":"a","dur":"3"})",
       "err:invalid args `dur` for command `set_duration`: invalid type: string \"3\", expected "
       "f64",
       "err:معامل «dur»: invalid type: string \"3\", expected f64"},
      {R"({"projectId":1,"actId":"refuse"})", "err:يجب تسجيل الدخول أولاً",
       "err:يجب تسجيل الدخول أولاً"},
      {"bytes",
       "err:invalid args `projectId` for command `set_duration`: command set_duration expected "
       "a value for key projectId but the IPC call used a bytes payload",
       ""},
  };
  run_cases("set_duration", cases);
}

TEST(CommandArgs, EveryKind) {
  // The optionals oi and ot are left out, whereas the empty list and map are sent, as their types
  // are not optional.
  const std::string_view good = R"({"i":-5,"u":0,"n":2,"b":false,"codes":[],"caps":{}})";
  // Failing payloads hold good values up to the argument under test and drop what follows:
  // {"i":1,"u":-1} stops at u before the absent n is noticed. Limits sit one apart: 4294967295
  // fits uint32_t, 4294967296 does not. 1e3 is whole but written as a floating point number, so oi
  // refuses it and the text shows 1000.0. A code pair needs exactly two strings: one element or
  // three give a length error, and a wrong element is reported under codes, without its position.
  const ArgCase cases[] = {
      {good, R"(ok:"-5|none|0|2.000000|false|none||")", R"(ok:"-5|none|0|2.000000|false|none||")"},
      {R"({"i":1,"oi":2,"u":3,"n":0.5,"b":true,"ot":"","codes":[["A","x"],["B","y"]],)"
       R"("caps":{"z":4294967295,"a":0}})",
       R"(ok:"1|2|3|0.500000|true||A=x;B=y;|a=0;z=4294967295;")",
       R"(ok:"1|2|3|0.500000|true||A=x;B=y;|a=0;z=4294967295;")"},
      {R"({"i":1,"u":-1})",
       "err:invalid args `u` for command `kinds_all`: invalid value: integer `-1`, expected usize",
       "err:معامل «u»: invalid value: integer `-1`, expected usize"},
      {R"({"i":1,"u":1.0})",
       "err:invalid args `u` for command `kinds_all`: invalid type: floating point `1.0`, "
       "expected usize",
       "err:معامل «u»: invalid type: floating point `1.0`, expected usize"},
      {R"({"i":1,"oi":1e3,"u":1})",
       "err:invalid args `oi` for command `kinds_all`: invalid type: floating point `1000.0`, "
       "expected i64",
       "err:معامل «oi»: invalid type: floating point `1000.0`, expected i64"},
      {R"({"i":1,"u":1,"n":1,"b":1})",
       "err:invalid args `b` for command `kinds_all`: invalid type: integer `1`, expected a "
       "boolean",
       "err:معامل «b»: invalid type: integer `1`, expected a boolean"},
      {R"({"i":1,"u":1,"n":1,"b":"true"})",
       "err:invalid args `b` for command `kinds_all`: invalid type: string \"true\", expected a "
       "boolean",
       "err:معامل «b»: invalid type: string \"true\", expected a boolean"},
      {R"({"i":1,"u":1,"n":1,"b":true,"ot":5})",
       "err:invalid args `ot` for command `kinds_all`: invalid type: integer `5`, expected a "
       "string",
       "err:معامل «ot»: invalid type: integer `5`, expected a string"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":{}})",
       "err:invalid args `codes` for command `kinds_all`: invalid type: map, expected a sequence",
       "err:معامل «codes»: invalid type: map, expected a sequence"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":["A"]})",
       "err:invalid args `codes` for command `kinds_all`: invalid type: string \"A\", expected a "
       "tuple of size 2",
       "err:معامل «codes»: invalid type: string \"A\", expected a tuple of size 2"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[["A"]]})",
       "err:invalid args `codes` for command `kinds_all`: invalid length 1, expected a tuple of "
       "size 2",
       "err:معامل «codes»: invalid length 1, expected a tuple of size 2"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[["A","b","c"]]})",
       "err:invalid args `codes` for command `kinds_all`: invalid length 3, expected fewer "
       "elements in array",
       "err:معامل «codes»: invalid length 3, expected fewer elements in array"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[["A",1]]})",
       "err:invalid args `codes` for command `kinds_all`: invalid type: integer `1`, expected a "
       "string",
       "err:معامل «codes»: invalid type: integer `1`, expected a string"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[],"caps":[]})",
       "err:invalid args `caps` for command `kinds_all`: invalid type: sequence, expected a map",
       "err:معامل «caps»: invalid type: sequence, expected a map"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[],"caps":{"a":4294967296}})",
       "err:invalid args `caps` for command `kinds_all`: invalid value: integer `4294967296`, "
       "expected u32",
       "err:معامل «caps»: invalid value: integer `4294967296`, expected u32"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[],"caps":{"a":-1}})",
       "err:invalid args `caps` for command `kinds_all`: invalid value: integer `-1`, expected "
       "u32",
       "err:معامل «caps»: invalid value: integer `-1`, expected u32"},
      {R"({"i":1,"u":1,"n":1,"b":true,"codes":[],"caps":{"a":2.5}})",
       "err:invalid args `caps` for command `kinds_all`: invalid type: floating point `2.5`, "
       "expected u32",
       "err:معامل «caps»: invalid type: floating point `2.5`, expected u32"},
  };
  run_cases("kinds_all", cases);
}

TEST(CommandArgs, CommandsWithoutArgumentsIgnoreThePayload) {
  // With no keys the fold in decode is empty, so neither route looks at the payload, not even at
  // its shape.
  for (std::string_view payload : {"null", "[1]", "\"x\"", R"({"a":1})"}) {
    EXPECT_EQ(call_local("login", payload), R"(ok:"ran")");
    EXPECT_EQ(call_remote("numbers", payload), "ok:[3,-1]");
  }
  EXPECT_EQ(call_local("login", std::nullopt), R"(ok:"ran")");
  // Optional arguments of a non-object payload are none.
  EXPECT_EQ(call_local("local_maybe", "[\"x\"]"), "ok:null");
  // An empty text is a value, so the optional holds it and the reply is an empty JSON string, not
  // null.
  EXPECT_EQ(call_local("local_maybe", R"({"path":""})"), R"(ok:"")");
}

TEST(CommandRoutes, RouterRefusesLocalOnlyAndUnknownNames) {
  // The refusal text around the quoted name; the same words serve a local-only command and an
  // unknown one.
  const std::string_view pre = "err:الأمر «";
  const std::string_view post = "» مش متاح من جهاز متصل لسه — اعمله من الجهاز الرئيسي";
  for (std::string_view name :
       {"login", "local_maybe", "wait_async", "no_such_cmd", "", "SET_DURATION", "set_duration "}) {
    // The name is echoed as sent, even when it is empty or ends in a space.
    EXPECT_EQ(call_remote(name, "{}"), std::string(pre) + std::string(name) + std::string(post));
  }
  // Argument errors come before anything the body would check.
  EXPECT_EQ(call_remote("set_duration", R"({"projectId":1})"),
            "err:معامل «actId»: invalid type: null, expected a string");
}

TEST(CommandRoutes, MissingStateIsReportedBeforeArguments) {
  // The payload {} lacks projectId too, so getting this text proves that the state check runs
  // first on both routes.
  const std::string text =
      "err:state not managed for field `state` on command `set_duration`. You must call "
      "`.manage()` before using this command";
  EXPECT_EQ(call_local("set_duration", "{}", nullptr), text);
  EXPECT_EQ(call_remote("set_duration", "{}", nullptr), text);
  // A body without state runs without it.
  EXPECT_EQ(call_local("login", "{}", nullptr), R"(ok:"ran")");
  // A body that needs the window's application is refused without one,
  // never handed a null reference.
  CommandResult r = route_remote_command({nullptr, kState}, "echo_args", json::Value(), kTable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_not_managed("echo_args"));
}

// A void body and an empty optional both answer null, and NaN, which JSON cannot express, becomes
// null inside its list. Object keys come back sorted at both depths: {"z":1,"a":{"y":[],"b":null}}
// returns with a before z and b before y, while the array [2,"x"] keeps its order.
TEST(CommandResults, FormsOnBothRoutes) {
  struct Case {
    std::string_view name, payload, local, remote;
  } cases[] = {
      {"nothing", "{}", "ok:null", "ok:null"},
      {"local_maybe", "{}", "ok:null", ""},
      {"caps_get", "{}", R"(ok:{"a":4294967295,"b":2})", R"(ok:{"a":4294967295,"b":2})"},
      {"fractions", "{}", "ok:[1.0,null]", "ok:[1.0,null]"},
      {"echo_args", R"({"args":{"z":1,"a":{"y":[],"b":null}}})",
       R"(ok:{"a":{"b":null,"y":[]},"z":1})", R"(ok:{"a":{"b":null,"y":[]},"z":1})"},
      {"echo_args", R"({"args":null})", "ok:null", "ok:null"},
      {"echo_args", R"({"args":[2,"x"]})", R"(ok:[2,"x"])", R"(ok:[2,"x"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_local(c.name, c.payload), c.local) << c.name;
    if (!c.remote.empty()) {
      EXPECT_EQ(call_remote(c.name, c.payload), c.remote) << c.name;
    }
  }
}

TEST(CommandFailures, ThrowingBodyBecomesTextAndPoisonsItsLock) {
  // The order matters. The page call must be the first to take the lock, so that it throws; the
  // poison it leaves is then checked directly, and the office call meets the poisoned lock instead
  // of the exception.
  EXPECT_EQ(call_local("throws_inside", "{}"), "err:command throws_inside failed inside: boom");
  EXPECT_TRUE(g_db.poisoned());
  EXPECT_EQ(call_remote("throws_inside", "{}"), "err:poisoned lock: another task failed inside");
}

std::vector<std::function<void()>> g_tasks;
// Stores the task without running it, so the test decides when it runs. It is a plain function
// with a global list, because its address is given to set_task_runner and a plain function cannot
// capture.
void queue_task(std::function<void()> task) { g_tasks.push_back(std::move(task)); }

TEST(CommandTiming, AsynchronousCommandAnswersFromItsTask) {
  set_task_runner(&queue_task);
  std::string reply = "unanswered";
  Invocation call;
  call.command = "wait_async";
  // A number where text is expected: the decoding error then shows that arguments are read within
  // the task.
  call.payload = *json::parse(R"({"path":5})");
  call.app = kApp;
  call.state = kState;
  call.respond = [&](Result<std::string> r) { reply = r ? *r : "err:" + r.error(); };
  EXPECT_TRUE(invoke_handler(std::move(call), kTable));
  EXPECT_EQ(reply, "unanswered");  // nothing read before the task runs
  ASSERT_EQ(g_tasks.size(), 1u);
  // Runs on this thread, while `reply` is still in scope for the callback that refers to it.
  g_tasks.front()();
  EXPECT_EQ(reply,
            "err:invalid args `path` for command `wait_async`: invalid type: integer `5`, "
            "expected a string");
  // The stored closure holds a callback into this function's locals, so it is dropped before they
  // go; resetting the runner keeps later tasks out of g_tasks.
  g_tasks.clear();
  set_task_runner(nullptr);
}

// The program's own rows: local-only commands the router refuses.
TEST(ProgramCommands, AppInfoAndTakeOpenFile) {
  // A real state this time, as its contents show in the replies: the first argument comes back as
  // db_path, the last as the path that take_open_file hands over.
  AppState state("/data/corvantis.db", testing::memory_database(), "/docs/a.cvproj");
  auto call = [&](std::string_view name) {
    std::string reply;
    Invocation inv;
    inv.command = std::string(name);
    inv.payload = json::Value::object();
    inv.app = kApp;
    inv.state = &state;
    inv.respond = [&](Result<std::string> r) { reply = r ? "ok:" + *r : "err:" + r.error(); };
    EXPECT_TRUE(invoke_handler(std::move(inv)));
    return reply;
  };
  // The raw string needs the x delimiter because the text itself contains a closing bracket
  // followed by a quote, which would end a plain one. The version and db_schema are part of the
  // expected text, so changing either means changing it here.
  EXPECT_EQ(call("app_info"),
            R"x(ok:{"name":"Orvel","version":"0.1.0","engine":"Orvel CPM engine (parity with )x"
            R"x(Excel: 64/64)","db_schema":19,"db_path":"/data/corvantis.db"})x");
  // Nobody signed in: nothing is handed over and the path stays.
  EXPECT_EQ(call("take_open_file"), "ok:null");
  {
    // The block ends the guard's life, so the database is unlocked before the next command runs.
    auto db = state.db.lock();
    ASSERT_TRUE(
        (*db)->exec("INSERT INTO users(id, username, display_name, pass_hash, role)"
                    " VALUES (1, 'v', 'V', 'x', 'viewer')"));
  }
  **state.session.lock() = User{1, "v", "V", "viewer"};
  // The path is handed over once; the second request finds nothing and gets null.
  EXPECT_EQ(call("take_open_file"), R"(ok:"/docs/a.cvproj")");
  EXPECT_EQ(call("take_open_file"), "ok:null");

  for (std::string_view name : {"app_info", "take_open_file"}) {
    auto r = route_remote_command({kApp, &state}, name, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(name), std::string::npos);
  }
}

// The same table behind the headless shell: one request per line, one reply
// per line, the page's texts.
TEST(CommandRoutes, ThroughTheHeadlessShell) {
  // Request 3 also lacks actId, but 3.0 fails first. Requests 5 and 6 carry no args: the first is
  // not found because of its capital letter, the second needs none.
  std::istringstream in(
      "{\"id\":1,\"cmd\":\"set_duration\",\"args\":{\"projectId\":3,\"actId\":\"A\",\"dur\":2}}\n"
      "{\"id\":2,\"cmd\":\"set_duration\",\"args\":{\"actId\":\"A\"}}\n"
      "{\"id\":3,\"cmd\":\"set_duration\",\"args\":{\"projectId\":3.0}}\n"
      "{\"id\":4,\"cmd\":\"set_duration\",\"args\":{\"projectId\":1,\"actId\":\"refuse\"}}\n"
      "{\"id\":5,\"cmd\":\"Login\"}\n"
      "{\"id\":6,\"cmd\":\"caps_get\"}\n");
  std::ostringstream out;
  platform::FakeDialogs dialogs;
  platform::ShellHooks hooks;
  hooks.setup = [](platform::Shell&) { return ok(); };
  hooks.invoke = [](std::string_view cmd, std::string_view args, platform::Reply reply) {
    invoke_from_shell({kApp, kState}, cmd, args, std::move(reply), kTable);
  };
  EXPECT_EQ(platform::run_headless(in, out, dialogs, hooks), 0);
  // A success is placed under ok as the JSON it already is, so the map stays an object; an error
  // is plain text and becomes a JSON string under err.
  EXPECT_EQ(out.str(),
            "{\"id\":1,\"ok\":\"3|A|2.000000\"}\n"
            "{\"id\":2,\"err\":\"invalid args `projectId` for command `set_duration`: command "
            "set_duration missing required key projectId\"}\n"
            "{\"id\":3,\"err\":\"invalid args `projectId` for command `set_duration`: invalid "
            "type: floating point `3.0`, expected i64\"}\n"
            "{\"id\":4,\"err\":\"يجب تسجيل الدخول أولاً\"}\n"
            "{\"id\":5,\"err\":\"Command Login not found\"}\n"
            "{\"id\":6,\"ok\":{\"a\":4294967295,\"b\":2}}\n");
}

}  // namespace
}  // namespace orvel
