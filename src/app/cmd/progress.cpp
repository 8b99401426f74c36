/*
 * Records actual dates, progress, delay causes and the data date of a project, and serves the
 * tracking view and the crew capacities. The project edits pass a step to edit_frame with
 * recalculation off; the step calls the store and returns the undo label, and an audit callback,
 * where one is set, supplies the log row. Tracking and crew capacities bypass the frame: they
 * check the user first and then lock the database themselves.
 */
#include "app/cmd/progress.h"

#include <cmath>
#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/state.h"
#include "core/json/describe.h"
#include "core/json/number_text.h"
#include "core/json/parse.h"
#include "core/unicode.h"
#include "store/progress.h"
#include "store/projects.h"
#include "store/qa.h"
#include "store/settings.h"
#include "store/tracking.h"

namespace orvel {

namespace {

constexpr const char* kCrewCapsKey = "crew_caps";

std::string activity_key(std::int64_t project_id, std::string_view act_id) {
  return std::to_string(project_id) + "/" + std::string(act_id);
}

std::string debug_day(const std::optional<std::int64_t>& day) {
  return day ? "Some(" + std::to_string(*day) + ")" : "None";
}

// The float as the audit log has always spelt it.
std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The digits come without a decimal point, and d.point counts how many of them stand before it:
  // 123.25 is "12325" with point 3, so its exponent is 2.
  const json::Digits d = json::shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.count);
  const int exponent = d.point - 1;
  // Exponent form is for sizes below 0.0001 or from 1e16 up. 0.000012 has digits "12" and point
  // -4, so exponent -5 and the text "1.2e-5". Zero is kept out by its own test.
  if (v != 0 && (exponent < -4 || exponent >= 16)) {
    out.push_back(d.digits[0]);
    if (n > 1) out.append(".").append(d.digits + 1, static_cast<std::size_t>(n - 1));
    return out + "e" + std::to_string(exponent);
  }
  // No digit stands before the point, so zeros fill the gap: 0.0001 has digit "1" and point -3,
  // giving "0." + "000" + "1".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, d.count);
  } else if (d.point >= n) {
    // Whole values: 100 has digit "1" and point 3, so two zeros are added and then ".0".
    out.append(d.digits, d.count);
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits + d.point, static_cast<std::size_t>(n - d.point));
  }
  return out;
}

// The activity's progress row already records an actual finish. A failed
// read counts as not finished.
bool already_finished(sql::Connection& db, std::int64_t project_id, std::string_view act_id) {
  auto n = sql::query_i64(db,
                          "SELECT actual_finish IS NOT NULL FROM prj_progress WHERE project_id=? "
                          "AND act_id=?",
                          project_id, act_id);
  return n && *n != 0;
}

}  // namespace

std::string debug_optional(const std::optional<double>& value) {
  return value ? "Some(" + debug_float(*value) + ")" : "None";
}

Status set_actual(AppState& state, std::int64_t project_id, std::string act_id,
                  std::optional<std::int64_t> start, std::optional<std::int64_t> finish,
                  std::optional<double> pct) {
  EditOptions options{.recalculate = false};
  // The callback reads the parameters by reference, so it has to run before this function returns.
  options.audit = [&] {
    return EditAudit{"set_actual", "activity", activity_key(project_id, act_id),
                     debug_day(start) + " " + debug_day(finish) + " " + debug_optional(pct)};
  };
  ORVEL_TRY(edit_frame(
      state, project_id, options, [&](sql::Connection& db, const User&) -> Result<std::string> {
        // Progress is a fraction, so 1.0 is complete. A finish date or full progress, either one
        // alone, closes the activity; once a finish is stored, no later call counts as closing.
        const bool closing =
            !already_finished(db, project_id, act_id) && (finish || (pct && *pct >= 1.0));
        // The gate stands before the save, so its refusal returns with nothing recorded. It also
        // wins over the save's range check: 1.5 counts as closing and meets the gate first.
        ORVEL_TRY(check_qa_gate(db, project_id, act_id, closing));
        ORVEL_TRY(save_actuals(db, project_id, act_id, start, finish, pct));
        return "متابعة " + act_id;
      }));
  return ok();
}

Status set_delay(AppState& state, std::int64_t project_id, std::string act_id,
                 std::optional<std::string> cause, std::optional<std::string> note) {
  EditOptions options{.recalculate = false};
  options.audit = [&] {
    // The cause as sent, quoted and escaped; the note is not audited.
    std::string details = "None";
    if (cause) {
      // Whatever describe_string puts before the first quote is cut off, so the cause " weather "
      // is logged as Some(" weather ") with its spaces.
      const std::string quoted = json::describe_string(*cause);
      details = "Some(" + quoted.substr(quoted.find('"')) + ")";
    }
    return EditAudit{"set_delay", "activity", activity_key(project_id, act_id), details};
  };
  ORVEL_TRY(edit_frame(state, project_id, options,
                       [&](sql::Connection& db, const User&) -> Result<std::string> {
                         ORVEL_TRY(save_delay(db, project_id, act_id, cause, note));
                         return "سبب تأخير " + act_id;
                       }));
  return ok();
}

Status set_data_date(AppState& state, std::int64_t project_id, std::int64_t date) {
  // The frame refuses a missing or removed project (the store writes
  // whatever row the id names) and, as no step is pushed, ends the
  // project's undo histories.
  ORVEL_TRY(edit_frame(state, project_id,
                       {.ends_histories = UndoEnd::kDataDate, .recalculate = false},
                       [&](sql::Connection& db, const User&) -> Result<std::string> {
                         ORVEL_TRY(update_data_date(db, project_id, date));
                         return std::string();
                       }));
  return ok();
}

// Asks only for a current user, not for a writer, so viewers can read the tracking too.
Result<ProjectTracking> project_tracking(AppState& state, std::int64_t project_id,
                                         std::int64_t today) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_tracking(*db, project_id, today);
}

Result<CrewCaps> crew_caps_get(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::optional<std::string> text, get_setting(*db, kCrewCapsKey));
  if (!text) return CrewCaps{};
  // A damaged setting reads as no capacities.
  auto caps = json::from_text<CrewCaps>(*text);
  // One bad entry discards the whole map: {"A":-1} does not fit the unsigned counts, so the answer
  // is empty.
  return caps ? std::move(*caps) : CrewCaps{};
}

Status crew_caps_set(AppState& state, CrewCaps caps) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  // Entries that do not qualify are dropped without an error. The key is trimmed only for the
  // blank test, so " D " with 50 crews is kept, spaces included, while 51 crews are dropped.
  std::erase_if(caps, [](const auto& entry) {
    return trim(entry.first).empty() || entry.second < 1 || entry.second > 50;
  });
  ORVEL_ASSIGN(auto db, state.db.lock());
  // An empty map removes the setting instead of storing "{}"; crew_caps_get then answers from its
  // unset branch.
  if (caps.empty()) return set_setting(*db, kCrewCapsKey, std::nullopt);
  return set_setting(*db, kCrewCapsKey, json::to_text(caps));
}

namespace {

// The strings after the flags name the page's arguments in the order of the function's parameters
// after the state, so reordering the parameters means reordering them here as well.
constexpr CommandRow kRows[] = {
    command<&crew_caps_get>("crew_caps_get", kOffice, kSync),
    command<&crew_caps_set>("crew_caps_set", kOffice, kSync, "caps"),
    command<&project_tracking>("project_tracking", kOffice, kSync, "projectId", "today"),
    command<&set_actual>("set_actual", kOffice, kSync, "projectId", "actId", "start", "finish",
                         "pct"),
    command<&set_data_date>("set_data_date", kOffice, kSync, "projectId", "date"),
    command<&set_delay>("set_delay", kOffice, kSync, "projectId", "actId", "cause", "note"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> progress_commands() { return kRows; }

}  // namespace orvel
