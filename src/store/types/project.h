// Projects as the project store takes and returns them: creation inputs,
// list rows, schedule views, summaries of a recalculation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// The plot of a project; every part may be unknown.
struct PlotInfo {
  // Leave an unknown part without a value instead of storing "": plot_label tests for presence,
  // not for length.
  std::optional<std::string> company;
  std::optional<std::string> area;
  std::optional<std::string> suburb;
  std::optional<std::string> block;
  std::optional<std::string> plot_no;
};

// The plot caption: area, suburb, "قطعة {block}", "قسيمة {plot_no}" (those
// present) joined by " – "; the company takes no part.
inline std::string plot_label(const PlotInfo& plot) {
  // Example: no area, suburb "B", block "4" and plot number "12" give "B – قطعة 4 – قسيمة 12".
  // With none of the four parts present the result is an empty string.
  std::string out;
  // Stays true until a part is really written, so the separator goes between parts whichever one
  // happens to come first.
  bool first = true;
  // Captures by reference because the four calls below share and change both `out` and `first`.
  auto add = [&](std::string_view prefix, const std::optional<std::string>& part) {
    // Must come before the separator is added; otherwise an absent part would leave a stray or
    // doubled dash.
    if (!part) return;
    if (!first) out += " – ";
    first = false;
    out += prefix;
    out += *part;
  };
  // The order of these calls is the order of the caption. Area and suburb stand alone, hence their
  // empty prefixes.
  add("", plot.area);
  add("", plot.suburb);
  // The prefix ends in a space of its own, as the lambda puts nothing between prefix and value.
  add("قطعة ", plot.block);
  add("قسيمة ", plot.plot_no);
  return out;
}

// A project made from the published template on one villa model.
struct NewProjectInput {
  // Raw input: the trimmed and unique code is a property of NewProjectRecord, not of this struct.
  std::string code;
  std::string name;
  std::optional<std::string> client;
  // Unsigned here but signed in NewProjectRecord and ProjectSummary, so the value is converted on
  // the way; a ModelChoice::index has this same type.
  uint64_t model_idx = 0;
  std::optional<int64_t> start;
  std::optional<int64_t> target;
  std::optional<int64_t> footing;
  // May be left out of the JSON. NewProjectRecord has a plain double that starts at 1.0, so the
  // absent case has to be settled before the record is stored.
  std::optional<double> start_phase;
  // Stays optional in NewProjectRecord too, where absence means to the end of the project, so it
  // must not be replaced by a number such as 0.
  std::optional<double> end_phase;
  PlotInfo plot;
};

// A project built from scratch, without the template's activities.
struct NewScratchInput {
  std::string code;
  std::string name;
  std::optional<std::string> client;
  // Required, unlike NewProjectInput::start, which may be absent.
  int64_t start = 0;
  std::optional<int64_t> target;
};

// The outcome of every recalculation of a project's schedule.
struct CalcSummary {
  // Identifies the project within the summary itself, so a result can be matched to its project
  // without the request that caused it.
  int64_t project_id = 0;
  uint64_t activities = 0;
  uint64_t critical = 0;
  int64_t duration_days = 0;
  int64_t start = 0;
  int64_t finish = 0;
};

// An edit's confirmation ("✔ ...") and the schedule after it.
struct EditResult {
  std::string message;
  // Included so that the caller can refresh its totals and dates from the edit's reply without
  // asking again.
  CalcSummary calc;
};

// The two sides are independent: either, both or neither may hold a text, so test each one for
// presence.
struct UndoState {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
};

// One project as the project list shows it.
struct ProjectSummary {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> client;
  int64_t model_idx = 0;
  std::string model_name;
  // Optional here although CalcSummary has plain values, so a project without computed dates can
  // still be listed. These are separate from `start_date` and `target_date` below, which must not
  // be used in their place.
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  int64_t activities = 0;
  int64_t critical = 0;
  std::string status;
  std::string updated_at;
  double start_phase = 1.0;
  std::optional<double> end_phase;
  // The structured parts, whereas `address` is a single ready text.
  PlotInfo plot;
  std::string address;
  std::optional<int64_t> start_date;
  std::optional<int64_t> target_date;
  std::optional<int64_t> footing_date;
  std::string kind;  // "template" or "scratch"
  int64_t calendar_id = 0;
  std::optional<int64_t> scenario_of;
};

// One band of activities sharing a phase code.
struct SchedulePhase {
  // The code that ScheduleRow::wbs repeats. Rows carry only the code, so the band's name and
  // position are found by matching it against these entries.
  std::string wbs;
  int64_t order = 0;
  std::string name;
};

// One scheduled activity of a schedule view.
struct ScheduleRow {
  std::string act_id;
  std::string name;
  std::string wbs;
  std::string department;
  std::string executor;
  std::string floor;
  // Whole numbers here, while ActivityChange::dur is a double; moving a value from there to here
  // can lose a fraction.
  int64_t dur = 0;
  int64_t es = 0;
  int64_t ef = 0;
  int64_t start = 0;
  int64_t finish = 0;
  int64_t tf = 0;
  bool critical = false;
  std::optional<double> manual;
  std::vector<std::string> preds;
  // Optional per row, so an activity with nothing to compare against can appear beside others that
  // have both values.
  std::optional<int64_t> bl_start;
  std::optional<int64_t> bl_finish;
};

struct BaselineInfo {
  int64_t id = 0;
  std::string name;
  std::optional<int64_t> data_date;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::string created_at;
  // Marks one entry's state, so several baselines can be described by the same type without a
  // separate pointer to the active one.
  bool active = false;
  int64_t activities = 0;
};

// Everything one schedule view needs in a single reply. `rows` is a flat list grouped through
// `phases` by code, and `baseline` may be absent, so comparison views have to handle that case.
struct ProjectSchedule {
  ProjectSummary project;
  std::vector<SchedulePhase> phases;
  std::vector<ScheduleRow> rows;
  std::optional<BaselineInfo> baseline;
};

// A phase at which a project's scope may begin or end.
struct PhaseChoice {
  std::string name;
  // A double, the same type as `start_phase` and `end_phase` in NewProjectInput, whereas
  // SchedulePhase::order is an integer.
  double order = 0;
};

// Carries its project's id and code, so milestones of several projects can share one list.
// `act_id` should be read together with `project_id` in such a list.
struct Milestone {
  int64_t project_id = 0;
  std::string project_code;
  std::string act_id;
  std::string name;
  int64_t date = 0;
  bool critical = false;
};

// Does not say what happened to the activity; that follows from which ProjectChanges list holds
// it. An entry copied out of its list loses that information.
struct ActivityChange {
  std::string act_id;
  std::string name;
  std::string wbs;
  double dur = 0;
};

// Unlike ActivityChange, this names its own kind of change, because ProjectChanges keeps all
// relation changes in one list.
struct RelationChange {
  int64_t seq = 0;
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
  std::string change;  // "added", "changed" or "removed"
};

// How a project made from the template deviates from it.
struct ProjectChanges {
  std::vector<ActivityChange> added;
  std::vector<ActivityChange> cancelled;
  std::vector<ActivityChange> edited;
  std::vector<RelationChange> relations;
};

// One enabled villa model of the catalogue.
struct ModelChoice {
  // Pass this value on as the model index, not the entry's place in the list: only enabled models
  // are offered, so the two can differ. If model 1 were disabled, the entry after model 0 could
  // have index 2 at position 1.
  uint64_t index = 0;
  std::string name;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(PlotInfo, defaulted("company", &T::company), defaulted("area", &T::area),
                  defaulted("suburb", &T::suburb), defaulted("block", &T::block),
                  defaulted("plot_no", &T::plot_no))
ORVEL_JSON_RECORD(NewProjectInput, field("code", &T::code), field("name", &T::name),
                  field("client", &T::client), field("model_idx", &T::model_idx),
                  field("start", &T::start), field("target", &T::target),
                  field("footing", &T::footing), defaulted("start_phase", &T::start_phase),
                  defaulted("end_phase", &T::end_phase), defaulted("plot", &T::plot))
ORVEL_JSON_RECORD(NewScratchInput, field("code", &T::code), field("name", &T::name),
                  field("client", &T::client), field("start", &T::start),
                  field("target", &T::target))
ORVEL_JSON_RECORD(CalcSummary, field("project_id", &T::project_id),
                  field("activities", &T::activities), field("critical", &T::critical),
                  field("duration_days", &T::duration_days), field("start", &T::start),
                  field("finish", &T::finish))
ORVEL_JSON_RECORD(EditResult, field("message", &T::message), field("calc", &T::calc))
ORVEL_JSON_RECORD(UndoState, field("undo", &T::undo), field("redo", &T::redo))
ORVEL_JSON_RECORD(ProjectSummary, field("id", &T::id), field("code", &T::code),
                  field("name", &T::name), field("client", &T::client),
                  field("model_idx", &T::model_idx), field("model_name", &T::model_name),
                  field("start", &T::start), field("finish", &T::finish),
                  field("activities", &T::activities), field("critical", &T::critical),
                  field("status", &T::status), field("updated_at", &T::updated_at),
                  field("start_phase", &T::start_phase), field("end_phase", &T::end_phase),
                  field("plot", &T::plot), field("address", &T::address),
                  field("start_date", &T::start_date), field("target_date", &T::target_date),
                  field("footing_date", &T::footing_date), field("kind", &T::kind),
                  field("calendar_id", &T::calendar_id), field("scenario_of", &T::scenario_of))
ORVEL_JSON_RECORD(SchedulePhase, field("wbs", &T::wbs), field("order", &T::order),
                  field("name", &T::name))
ORVEL_JSON_RECORD(ScheduleRow, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs", &T::wbs), field("department", &T::department),
                  field("executor", &T::executor), field("floor", &T::floor), field("dur", &T::dur),
                  field("es", &T::es), field("ef", &T::ef), field("start", &T::start),
                  field("finish", &T::finish), field("tf", &T::tf), field("critical", &T::critical),
                  field("manual", &T::manual), field("preds", &T::preds),
                  field("bl_start", &T::bl_start), field("bl_finish", &T::bl_finish))
ORVEL_JSON_RECORD(BaselineInfo, field("id", &T::id), field("name", &T::name),
                  field("data_date", &T::data_date), field("start", &T::start),
                  field("finish", &T::finish), field("created_at", &T::created_at),
                  field("active", &T::active), field("activities", &T::activities))
ORVEL_JSON_RECORD(ProjectSchedule, field("project", &T::project), field("phases", &T::phases),
                  field("rows", &T::rows), field("baseline", &T::baseline))
ORVEL_JSON_RECORD(PhaseChoice, field("name", &T::name), field("order", &T::order))
ORVEL_JSON_RECORD(Milestone, field("project_id", &T::project_id),
                  field("project_code", &T::project_code), field("act_id", &T::act_id),
                  field("name", &T::name), field("date", &T::date), field("critical", &T::critical))
ORVEL_JSON_RECORD(ActivityChange, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs", &T::wbs), field("dur", &T::dur))
ORVEL_JSON_RECORD(RelationChange, field("seq", &T::seq), field("pred", &T::pred),
                  field("succ", &T::succ), field("kind", &T::kind), field("lag", &T::lag),
                  field("change", &T::change))
ORVEL_JSON_RECORD(ProjectChanges, field("added", &T::added), field("cancelled", &T::cancelled),
                  field("edited", &T::edited), field("relations", &T::relations))
ORVEL_JSON_RECORD(ModelChoice, field("index", &T::index), field("name", &T::name))

}  // namespace orvel
