/*
 * Edits, compares, measures and publishes versions of the company template. The two update
 * functions and publish_draft first require the given id to be the open draft; the updates then
 * check their input and run one UPDATE whose row count tells whether the target exists. draft_diff
 * and draft_impact accept another version's id too and load it beside the published one, while
 * template_detail gathers one version for display. publish_draft uses draft_impact as its gate, so
 * a draft that fails to schedule on an enabled model is refused before any status changes.
 */
#include "store/template_drafts.h"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/unicode.h"
#include "engine/model_schedule.h"
#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/template_versions.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

constexpr const char* kDraftOnly = "التعديل على المسودة فقط — أنشئ مسودة أولاً";
constexpr const char* kAbsent = "—";

// A published, archived or discarded id gets the same refusal as having no draft at all, because
// the id is compared with the one open draft rather than looked up by status.
Status require_open_draft(sql::Connection& db, std::int64_t draft_id) {
  ORVEL_ASSIGN(std::optional<std::int64_t> open, open_draft_id(db));
  if (!open || *open != draft_id) return fail(kDraftOnly);
  return ok();
}

// NaN fails the first test and infinity the second, so floor decides only for values from 0 to
// 3650: 2.5 is refused because its floor is 2.
bool whole_duration(double d) {
  return d >= 0 && d <= static_cast<double>(kDraftMaxDur) && d == std::floor(d);
}

// Shortest text that reads back as the same number: 12, 2.5.
std::string number_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// An absent duration shows as a dash, so a change from absent to 0 still appears as a difference.
std::string optional_text(const std::optional<double>& v) {
  return v ? number_text(*v) : std::string(kAbsent);
}

// "FS", "SS +2", "FS -1 (معطّلة)".
std::string link_text(const Relation& r) {
  std::string out(rel_kind_text(r.kind));
  // to_string brings the minus sign itself, so only a positive lag needs a sign added; a lag of 0
  // adds nothing.
  if (r.lag != 0) out += (r.lag > 0 ? " +" : " ") + std::to_string(r.lag);
  if (r.disabled) out += " (معطّلة)";
  return out;
}

// Equality is tested on the rendered texts, before they are moved into the line, so a field whose
// old and new texts agree produces no line.
void push_activity_change(std::vector<DraftChange>& out, const Activity& a, const char* field,
                          std::string old_value, std::string new_value) {
  if (old_value == new_value) return;
  out.push_back({"activity", a.id, field, std::move(old_value), std::move(new_value)});
}

// Compares the same values that update_draft_activity can write, in a fixed order, so a column
// made editable there needs a line here to show up in the differences.
void compare_activities(std::vector<DraftChange>& out, const Activity& old_a,
                        const Activity& new_a) {
  // The three basement durations sit in one optional, so when it is empty all three read as
  // absent.
  auto basement = [](const Activity& a, std::size_t i) -> std::optional<double> {
    if (!a.dur_by_basement) return std::nullopt;
    return (*a.dur_by_basement)[i];
  };
  push_activity_change(out, new_a, "الاسم", old_a.name, new_a.name);
  push_activity_change(out, new_a, "الإدارة", old_a.department, new_a.department);
  push_activity_change(out, new_a, "المنفذ", old_a.executor, new_a.executor);
  push_activity_change(out, new_a, "المدة", number_text(old_a.dur_default),
                       number_text(new_a.dur_default));
  // Labels follow the array index: 0 is stored in dur_none, 1 in dur_half, 2 in dur_full. The roof
  // labels below follow dur_stair, dur_quarter and dur_halfroof in the same way.
  const char* basement_fields[] = {"المدة دون سرداب", "المدة بقبو", "المدة بسرداب"};
  for (std::size_t i = 0; i < 3; ++i)
    push_activity_change(out, new_a, basement_fields[i], optional_text(basement(old_a, i)),
                         optional_text(basement(new_a, i)));
  const char* roof_fields[] = {"المدة ببيت درج", "المدة بربع سطح", "المدة بنصف سطح"};
  for (std::size_t i = 0; i < 3; ++i)
    push_activity_change(out, new_a, roof_fields[i], optional_text(old_a.dur_by_roof[i]),
                         optional_text(new_a.dur_by_roof[i]));
}

// Takes the id from the same default pair that draft_impact uses, so the differences and the
// impact are measured against the same version.
Result<std::int64_t> published_id(sql::Connection& db) {
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  return defaults.template_id;
}

}  // namespace

Status update_draft_activity(sql::Connection& db, std::int64_t draft_id, std::string_view act_id,
                             const ActivityEdit& edit) {
  ORVEL_TRY(require_open_draft(db, draft_id));
  // Owned texts: an empty view would be bound as NULL, and empty texts are
  // stored as empty texts.
  const std::string name(trim(edit.name));
  if (name.empty()) return fail("اسم النشاط مطلوب");
  // One flag gathers the default, basement and roof durations because they share one message. An
  // absent roof value passes and is stored as NULL.
  bool durations_ok = whole_duration(edit.dur_default);
  if (edit.dur_basement)
    for (double d : *edit.dur_basement) durations_ok = durations_ok && whole_duration(d);
  for (const std::optional<double>& d : edit.dur_roof)
    durations_ok = durations_ok && (!d || whole_duration(*d));
  if (!durations_ok) return fail("يجب أن تكون المدة عدداً صحيحاً من 0 إلى 3650");

  auto basement = [&](std::size_t i) -> std::optional<double> {
    if (!edit.dur_basement) return std::nullopt;
    return (*edit.dur_basement)[i];
  };
  // Values are bound by position, so the argument order must follow the SET list. An edit without
  // basement durations clears all three basement columns. The slot=0 condition makes an empty slot
  // answer as if the activity did not exist.
  ORVEL_ASSIGN(
      std::int64_t changed,
      sql::execute(db,
                   "UPDATE tpl_activities SET name=?,department=?,executor=?,"
                   "dur_default=?,dur_none=?,dur_half=?,dur_full=?,dur_stair=?,"
                   "dur_quarter=?,dur_halfroof=? WHERE template_id=? AND act_id=? AND "
                   "slot=0",
                   name, std::string(trim(edit.department)), std::string(trim(edit.executor)),
                   edit.dur_default, basement(0), basement(1), basement(2), edit.dur_roof[0],
                   edit.dur_roof[1], edit.dur_roof[2], draft_id, act_id));
  // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no
  // such activity exists, not that nothing differed.
  if (changed == 0)
    return fail("النشاط " + escape_direction_controls(act_id) + " غير موجود في القالب");
  return ok();
}

Status update_draft_relation(sql::Connection& db, std::int64_t draft_id, std::int64_t seq,
                             std::string_view kind, std::int64_t lag, bool disabled) {
  ORVEL_TRY(require_open_draft(db, draft_id));
  // The comparison is case-sensitive: "fs" is refused, and nothing is converted before storing.
  if (kind != "FS" && kind != "SS" && kind != "FF" && kind != "SF")
    return fail("نوع علاقة غير صحيح: " + escape_direction_controls(kind));
  if (lag < -kDraftMaxLag || lag > kDraftMaxLag) return fail("الـ Lag من -365 إلى 365");
  // Only kind, lag and disabled are written. The ends and seq of the link stay as they are, which
  // keeps the positions that draft_diff pairs by.
  ORVEL_ASSIGN(std::int64_t changed,
               sql::execute(db,
                            "UPDATE tpl_relations SET kind=?,lag=?,disabled=? WHERE "
                            "template_id=? AND seq=?",
                            kind, lag, disabled, draft_id, seq));
  if (changed == 0) return fail("العلاقة غير موجودة");
  return ok();
}

Result<std::vector<DraftChange>> draft_diff(sql::Connection& db, std::int64_t template_id) {
  ORVEL_ASSIGN(std::int64_t published, published_id(db));
  ORVEL_ASSIGN(Template old_t, load_template(db, published));
  ORVEL_ASSIGN(Template new_t, load_template(db, template_id));

  std::vector<DraftChange> out;
  // Keys and pointers refer into old_t.activities, so that vector must not change while the map is
  // in use.
  std::unordered_map<std::string_view, const Activity*> old_by_id;
  old_by_id.reserve(old_t.activities.size());
  for (const Activity& a : old_t.activities) old_by_id.emplace(a.id, &a);
  for (const Activity& a : new_t.activities) {
    auto found = old_by_id.find(a.id);
    // An activity whose id the published version lacks has nothing to be compared with and gives
    // no line.
    if (found != old_by_id.end()) compare_activities(out, *found->second, a);
  }
  // Links are paired by position, and the smaller count keeps the index inside both lists.
  const std::size_t links = std::min(old_t.relations.size(), new_t.relations.size());
  for (std::size_t i = 0; i < links; ++i) {
    std::string old_text = link_text(old_t.relations[i]);
    std::string new_text = link_text(new_t.relations[i]);
    if (old_text == new_text) continue;
    const Relation& r = new_t.relations[i];
    out.push_back(
        {"relation", r.pred + " → " + r.succ, "العلاقة", std::move(old_text), std::move(new_text)});
  }
  return out;
}

Result<TemplateView> template_detail(sql::Connection& db, std::int64_t template_id) {
  TemplateView view;
  ORVEL_ASSIGN(Template tpl, load_template(db, template_id));
  ORVEL_ASSIGN(auto phases, template_wbs_rows(db, BasementKind::Full));
  view.activities.reserve(tpl.activities.size());
  for (Activity& a : tpl.activities) {
    if (a.slot) continue;
    TemplateActivityView& v = view.activities.emplace_back();
    // The lookup and the fallback need a.wbs intact, so they must come before it is moved into the
    // view below. A code without a phase name stands as its own phase.
    auto phase = phases.find(a.wbs);
    v.phase = phase != phases.end() ? phase->second : a.wbs;
    v.act_id = std::move(a.id);
    v.name = std::move(a.name);
    v.wbs = std::move(a.wbs);
    v.department = std::move(a.department);
    v.executor = std::move(a.executor);
    v.dur_default = a.dur_default;
    v.dur_basement = a.dur_by_basement;
    v.dur_roof = a.dur_by_roof;
    v.scales = a.scales_with_model;
    v.cancelled = a.cancelled;
  }
  {
    // Links are read from the table here because the view carries seq, the key
    // update_draft_relation takes to name a link.
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT seq,pred,succ,kind,lag,disabled FROM tpl_relations WHERE "
                            "template_id=? ORDER BY seq",
                            template_id));
    ORVEL_READ(view.relations, sql::read_rows<TemplateRelationView>(st));
  }
  // The header is found by scanning the version list. Moving the match out is fine because the
  // function returns at once.
  ORVEL_ASSIGN(std::vector<TemplateInfo> versions, list_templates(db));
  for (TemplateInfo& info : versions) {
    if (info.id != template_id) continue;
    view.info = std::move(info);
    return view;
  }
  return fail("القالب غير موجود");
}

Result<std::int64_t> model_schedule_days(const VillaModel& model, const Template& tpl,
                                         const WorkCalendar& calendar, Day start) {
  ProjectDates dates;
  dates.start = start;
  ORVEL_ASSIGN(ModelSchedule schedule, schedule_model(tpl, model, select_model(model, 1.0),
                                                      duration_scale(model, ModelWeights{}),
                                                      ManualDurations{}, calendar, dates));
  // The length is the largest ef of any row, so a schedule without rows counts as 0 days.
  std::int64_t days = 0;
  for (const CpmRow& row : schedule.schedule.rows) days = std::max(days, row.ef);
  return days;
}

Result<std::vector<ModelImpact>> draft_impact(sql::Connection& db, std::int64_t template_id,
                                              Day start) {
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  ORVEL_ASSIGN(Template current, load_template(db, defaults.template_id));
  ORVEL_ASSIGN(Template draft, load_template(db, template_id));
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, defaults.calendar_id));
  ORVEL_ASSIGN(std::vector<VillaModel> models, load_models(db));
  std::vector<ModelImpact> out;
  for (const VillaModel& m : models) {
    // Skipped before any scheduling, so a disabled model can neither add a line nor stop a draft
    // from being published.
    if (!m.enabled) continue;
    ModelImpact& line = out.emplace_back();
    line.model_idx = m.index;
    line.model = m.name;
    ORVEL_READ(line.current_days, model_schedule_days(m, current, calendar, start));
    ORVEL_READ(line.draft_days, model_schedule_days(m, draft, calendar, start));
  }
  return out;
}

Result<std::int64_t> publish_draft(sql::Connection& db, std::int64_t draft_id, Day start) {
  ORVEL_TRY(require_open_draft(db, draft_id));
  // Runs before the transaction opens, and only its success matters here: the measured days are
  // dropped.
  auto impact = draft_impact(db, draft_id, start);
  if (!impact) return fail("في المسودة مشكلة في الحساب، ولا يمكن نشرها: " + impact.error());
  {
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    // Archiving must come first. In the reverse order this statement would also match the draft
    // that had just become published and archive it, leaving no published version. The shared
    // transaction makes both changes take effect together.
    ORVEL_TRY(sql::execute(db, "UPDATE templates SET status='archived' WHERE status='published'"));
    ORVEL_TRY(sql::execute(db, "UPDATE templates SET status='published' WHERE id=?", draft_id));
    ORVEL_TRY(tx.commit());
  }
  return sql::query_i64(db, "SELECT version FROM templates WHERE id=?", draft_id);
}

}  // namespace orvel
