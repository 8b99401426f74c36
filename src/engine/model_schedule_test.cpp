/*
 * Checks how a template of activities and relations becomes a dated schedule for one villa model:
 * which items apply, how long they last, how cancelled activities are bridged and which days
 * result. Small builders make the inputs, and row() finds a result by activity id. The earlier
 * tests call the selection, duration and relation functions directly, mostly from tables of cases.
 * The ScheduleModel tests go through schedule(), which selects the model at phase 1 and hands that
 * selection to schedule_model. Offsets count working days, so work with early start es and early
 * finish ef fills working days es + 1 to ef.
 */
#include "engine/model_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::friday_only;
using test::ymd;

// One character per model position, counted from 1, so this mask allows positions 1 to 9 but still
// refuses position 0.
constexpr const char* kAll = "111111111";

// Builds an activity that applies to positions 1 to 9. The tests select phases no higher than 5,
// so keep_until_phase = 10 keeps the phase rule from dropping it unless a test lowers the limit.
Activity act(std::string id, double dur, std::string mask = kAll) {
  Activity a;
  a.id = std::move(id);
  a.dur_default = dur;
  a.mask = std::move(mask);
  a.keep_until_phase = 10;
  return a;
}

Relation rel(std::string pred, std::string succ, RelKind kind = RelKind::FS, std::int64_t lag = 0,
             std::string mask = kAll, RoofCond cond = RoofCond::Always) {
  return Relation{std::move(pred), std::move(succ), kind, lag, std::move(mask), cond, false};
}

VillaModel villa(BasementKind basement, std::uint8_t floors, RoofKind roof) {
  VillaModel m;
  m.index = 1;
  m.name = "V";
  m.basement = basement;
  m.floors = floors;
  m.roof = roof;
  return m;
}

// Returns a reference into s.rows, so the ScheduleResult must outlive its use. A missing id
// records a failure but does not stop the test.
const CpmRow& row(const ScheduleResult& s, std::string_view id) {
  for (const CpmRow& r : s.rows) {
    if (r.act_id == id) return r;
  }
  // Static, so that the reference returned for a missing id stays valid after the call.
  static const CpmRow none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

TEST(ModelPosition, MasksAllowPositions) {
  struct Case {
    const char* mask;
    std::uint64_t position;
    bool allowed;
  };
  // Positions count from 1: "000111000" at 5 reads the fifth character, a 1. Position 0, a
  // position past the end of the mask and any character other than 1 are all refused.
  for (Case c : {Case{"000111000", 5, true}, Case{"000101000", 5, false},
                 Case{"111111111", 0, false}, Case{"1111", 4, true}, Case{"1111", 5, false},
                 Case{"111X", 4, false}, Case{"", 1, false}}) {
    EXPECT_EQ(mask_allows(c.mask, c.position), c.allowed) << c.mask << " @" << c.position;
  }
  EXPECT_EQ(select_model(villa(BasementKind::Half, 2, RoofKind::None), 1).position, 5u);
  // A model without floors gets position 0, which no mask allows; this is what empties the whole
  // schedule in SelectionDecidesMilestonesAndRows.
  EXPECT_EQ(select_model(villa(BasementKind::None, 0, RoofKind::None), 1).position, 0u);
  EXPECT_TRUE(select_model(villa(BasementKind::Full, 3, RoofKind::Stair), 1).roofed);
  EXPECT_DOUBLE_EQ(duration_scale(villa(BasementKind::Half, 2, RoofKind::Stair), {}), 3.0 / 3.5);
  EXPECT_DOUBLE_EQ(duration_scale(villa(BasementKind::Full, 1, RoofKind::None), {}), 2.0 / 3.5);
}

TEST(Applies, RelationRoofConditionsAndActivityRules) {
  // The fields are position, phase and roofed. Position 5 and phase 1 satisfy the builders'
  // defaults, so only the roof can decide the outcome.
  const ModelSelection roofed{5, 1, true}, open{5, 1, false};
  struct Case {
    RoofCond cond;
    bool on_roofed, on_open;
  };
  for (Case c : {Case{RoofCond::Always, true, true}, Case{RoofCond::NoRoofOnly, false, true},
                 Case{RoofCond::RoofOnly, true, false}}) {
    Relation r = rel("A", "B", RelKind::FS, 0, kAll, c.cond);
    EXPECT_EQ(relation_applies(roofed, r), c.on_roofed);
    EXPECT_EQ(relation_applies(open, r), c.on_open);
  }
  // The same Always relation was accepted for the open model in the loop above, so the disabled
  // flag alone turns it off.
  Relation off = rel("A", "B");
  off.disabled = true;
  EXPECT_FALSE(relation_applies(open, off));

  Activity a = act("A", 1);
  // The phase limit is inclusive: an activity kept until 4.4 still applies at 4.4 and is gone at
  // 5. A NaN phase, which compares false with every number, does not apply.
  a.keep_until_phase = 4.4;
  EXPECT_TRUE(activity_applies({5, 4.4, false}, a));
  EXPECT_FALSE(activity_applies({5, 5, false}, a));
  EXPECT_FALSE(activity_applies({5, std::nan(""), false}, a));
  // Lifts the phase limit again, so that the roof condition alone decides the next two checks.
  a.keep_until_phase = 10;
  a.roof_cond = ActRoofCond::RoofOnly;
  EXPECT_FALSE(activity_applies(open, a));
  EXPECT_TRUE(activity_applies(roofed, a));
  // Cancelling wins over a matching roof: the roofed model accepted this activity just before.
  a.cancelled = true;
  EXPECT_FALSE(activity_applies(roofed, a));
}

TEST(ActivityDuration, PicksScalesAndRounds) {
  Activity roof_only = act("R", 4);
  roof_only.roof_cond = ActRoofCond::RoofOnly;
  // The middle entry belongs to Quarter. Stair has an empty entry and falls back to the default of
  // 4.
  roof_only.dur_by_roof = {std::nullopt, 6.0, std::nullopt};
  Activity by_basement = act("B", 4);
  // One duration per basement kind; Full takes the last one, 7, in place of the default 4.
  by_basement.dur_by_basement = std::array<double, 3>{3, 5, 7};
  Activity scaled = act("S", 3);
  scaled.scales_with_model = true;
  Activity zero_scaled = act("Z", 0);
  zero_scaled.scales_with_model = true;
  Activity not_a_number = act("N", std::nan(""));
  // Converting a double that does not fit in 64 bits is undefined in C++, so the result has to be
  // clamped rather than simply cast.
  Activity huge = act("H", 1e300);

  const VillaModel stair = villa(BasementKind::Full, 2, RoofKind::Stair);
  const VillaModel quarter = villa(BasementKind::Full, 2, RoofKind::Quarter);
  const VillaModel flat = villa(BasementKind::Full, 2, RoofKind::None);
  struct Case {
    const char* what;
    const Activity* a;
    const VillaModel* model;
    double scale;
    ManualDurations manual;
    std::int64_t want;
  };
  // For the scaled rows, 3 x 0.8333333333 is 2.4999999999; rounding first to 9 decimals makes it
  // 2.5, which then rounds up to 3 instead of down to 2. A scale of 0.1 gives 0.3, which is raised
  // to 1. The manual 2.5 becomes 3 even at scale 10, where scaling it would have given 25.
  const Case cases[] = {
      {"roof-only on Stair: no Stair entry, default", &roof_only, &stair, 1, {}, 4},
      {"roof-only on Quarter takes 6", &roof_only, &quarter, 1, {}, 6},
      {"roof-only without roof: not scheduled", &roof_only, &flat, 1, {}, 0},
      {"basement triple on Full", &by_basement, &flat, 1, {}, 7},
      {"scaled 2.4999999999 rounds at 9 decimals", &scaled, &flat, 0.8333333333, {}, 3},
      {"scaled never below 1", &scaled, &flat, 0.1, {}, 1},
      {"scaled base 0 still lasts a day", &zero_scaled, &flat, 1, {}, 1},
      {"manual 2.5 rounds up and is not scaled", &scaled, &flat, 10, {{"S", 2.5}}, 3},
      {"NaN gives 0", &not_a_number, &flat, 1, {}, 0},
      {"beyond 64 bits saturates", &huge, &flat, 1, {}, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    const ModelSelection sel = select_model(*c.model, 1);
    EXPECT_EQ(activity_duration(*c.a, *c.model, sel, c.scale, c.manual), c.want) << c.what;
  }
}

// Sets the flag on every activity from the id list, overwriting what was there. The activities are
// taken by value, so the caller's list can serve the next case unchanged.
Template with_cancelled(std::vector<Activity> acts, std::vector<Relation> rels,
                        std::vector<std::string> cancelled) {
  Template t;
  for (Activity& a : acts) {
    a.cancelled = std::find(cancelled.begin(), cancelled.end(), a.id) != cancelled.end();
  }
  t.activities = std::move(acts);
  t.relations = std::move(rels);
  return t;
}

// Flattens the relations into one string in list order, so a single comparison covers their
// number, order and every printed field.
std::string describe(const std::vector<Relation>& rels) {
  std::string out;
  for (const Relation& r : rels) {
    if (!out.empty()) out += "; ";
    out += r.pred + ">" + r.succ + " " + std::string(rel_kind_text(r.kind)) + " " +
           std::to_string(r.lag) + " " + r.mask + " " + std::string(roof_cond_name(r.roof_cond));
  }
  return out;
}

TEST(EffectiveRelations, BypassesCancelledActivities) {
  const std::vector<Activity> abcd = {act("A", 1), act("B", 1), act("C", 1), act("D", 1)};
  Relation disabled = rel("A", "D");
  disabled.disabled = true;
  struct Case {
    const char* what;
    std::vector<Relation> rels;
    std::vector<std::string> cancelled;
    std::string want;
  };
  // A bypass takes its starting end from the incoming relation and its arriving end from the
  // outgoing one: FS then SS leaves a finish and reaches a start, hence FS, with lag 1 + 2 = 3.
  // The cancelled activity's own duration adds nothing. Masks combine position by position, so
  // 111000 with 1010 leaves 1010, and a bypass with no position left is dropped. Duplicates are
  // removed among bypasses only, not against untouched relations.
  const Case cases[] = {
      {"FS then SS gives FS, lags add",
       {rel("A", "B", RelKind::FS, 1), rel("B", "C", RelKind::SS, 2)},
       {"B"},
       "A>C FS 3 111111111 Always"},
      {"SS then FF gives SF",
       {rel("A", "B", RelKind::SS, 0), rel("B", "C", RelKind::FF, 2)},
       {"B"},
       "A>C SF 2 111111111 Always"},
      {"roof and no roof cannot both hold",
       {rel("A", "B", RelKind::FS, 0, kAll, RoofCond::RoofOnly),
        rel("B", "C", RelKind::FS, 0, kAll, RoofCond::NoRoofOnly)},
       {"B"},
       ""},
      {"the incoming condition wins over Always",
       {rel("A", "B", RelKind::FS, 0, kAll, RoofCond::RoofOnly), rel("B", "C")},
       {"B"},
       "A>C FS 0 111111111 RoofOnly"},
      {"two cancelled in a chain",
       {rel("A", "B"), rel("B", "C"), rel("C", "D")},
       {"B", "C"},
       "A>D FS 0 111111111 Always"},
      {"the same bypass made twice is kept once",
       {rel("A", "B"), rel("B", "D"), rel("A", "C"), rel("C", "D")},
       {"B", "C"},
       "A>D FS 0 111111111 Always"},
      {"masks meet over the shorter one",
       {rel("A", "B", RelKind::FS, 0, "111000"), rel("B", "C", RelKind::FS, 0, "1010")},
       {"B"},
       "A>C FS 0 1010 Always"},
      {"masks without a common position give nothing",
       {rel("A", "B", RelKind::FS, 0, "110"), rel("B", "C", RelKind::FS, 0, "001")},
       {"B"},
       ""},
      {"no link back to the same activity", {rel("A", "B"), rel("B", "A")}, {"B"}, ""},
      {"untouched first, disabled dropped, bypass after",
       {rel("A", "B"), disabled, rel("C", "D"), rel("B", "C")},
       {"B"},
       "C>D FS 0 111111111 Always; A>C FS 0 111111111 Always"},
      {"a bypass equal to an untouched link stays beside it",
       {rel("A", "C"), rel("A", "B"), rel("B", "C")},
       {"B"},
       "A>C FS 0 111111111 Always; A>C FS 0 111111111 Always"},
  };
  for (const Case& c : cases) {
    Template t = with_cancelled(abcd, c.rels, c.cancelled);
    EXPECT_EQ(describe(effective_relations(t)), c.want) << c.what;
  }
}

// A small template: start milestone S, work, finish milestone F.
Template small_template() {
  // The forward pass at scale 1 gives S 0 to 1, X 1 to 4, Y at 5 after the lag of 1, Z 5 to 7 and
  // F at 7. Tests change entries by index, so the order of both lists matters.
  Template t;
  t.activities = {act("S", 1), act("X", 3), act("Y", 0), act("Z", 2), act("F", 0)};
  t.relations = {rel("S", "X"), rel("X", "Y", RelKind::FS, 1), rel("Y", "Z"), rel("Z", "F")};
  return t;
}

// Runs the model at phase 1 and scale 1.0, so durations stay as written in the template. The
// default model and calendar are temporaries that last until the calling expression ends, so the
// result must not refer to them.
Result<ModelSchedule> schedule(const Template& t, ProjectDates dates,
                               const VillaModel& model = villa(BasementKind::None, 2,
                                                               RoofKind::None),
                               const WorkCalendar& cal = friday_only(),
                               const ManualDurations& manual = {}) {
  return schedule_model(t, model, select_model(model, 1), 1.0, manual, cal, dates);
}

TEST(ScheduleModel, DatesMilestonesAndMiddleRows) {
  const Day mon = ymd(2025, 6, 2);
  auto s = schedule(small_template(), {.start = mon});
  ASSERT_TRUE(s.has_value()) << s.error();
  const ScheduleResult& r = s->schedule;
  ASSERT_EQ(r.rows.size(), 5u);
  // The first activity lasts a day but is dated on its start.
  EXPECT_EQ(row(r, "S").start, mon);
  EXPECT_EQ(row(r, "S").finish, mon);
  // Offsets from the Sunday before: 1 Mon, 2 Tue, 3 Wed, 4 Thu, 5 Sat (Friday
  // is off), 6 Sun, 7 Mon, 8 Tue. X works offsets 2..4.
  EXPECT_EQ(row(r, "X").start, mon + 1);
  EXPECT_EQ(row(r, "X").finish, mon + 3);
  // Y: zero duration in the middle at es = 5: finish day_at(5) before start day_at(6).
  EXPECT_EQ(row(r, "Y").es, 5);
  EXPECT_EQ(row(r, "Y").finish, mon + 5);
  EXPECT_EQ(row(r, "Y").start, mon + 6);
  // F: the last activity, dated on its early finish; critical, so its late
  // dates fall on the working day after.
  EXPECT_EQ(row(r, "F").ef, 7);
  EXPECT_EQ(row(r, "F").finish, mon + 7);
  EXPECT_EQ(row(r, "F").late_start, mon + 8);
  EXPECT_EQ(row(r, "F").late_finish, mon + 8);
  EXPECT_TRUE(row(r, "F").critical);
  EXPECT_EQ(r.finish, mon + 7);
  // Counted in working days: Monday to the next Monday is eight calendar days, less the free
  // Friday.
  EXPECT_EQ(r.duration, 7);
  EXPECT_EQ(r.links, 4u);
}

TEST(ScheduleModel, SelectionDecidesMilestonesAndRows) {
  const Day mon = ymd(2025, 6, 2);
  Template t = small_template();
  // With S gone its relation to X no longer counts, so X starts at offset 0.
  t.activities[0].mask = "000000000";  // S applies to no model
  auto s = schedule(t, {.start = mon});
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->schedule.rows.size(), 4u);
  EXPECT_EQ(row(s->schedule, "X").start, mon);  // X is not treated as the start milestone
  // X is dated as ordinary work over three days, Monday to Wednesday. Treated as the start
  // milestone, it would finish on the Monday as well.
  EXPECT_EQ(row(s->schedule, "X").finish, mon + 2);

  // Zero floors means position 0, so no activity applies, and the finish falls back to the start
  // day.
  auto none =
      schedule(small_template(), {.start = mon}, villa(BasementKind::None, 0, RoofKind::None));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->schedule.rows.empty());
  EXPECT_EQ(none->schedule.duration, 0);
  EXPECT_EQ(none->schedule.finish, mon);
  EXPECT_EQ(none->schedule.links, 0u);
}

TEST(ScheduleModel, CancelledActivitiesAreBypassed) {
  const Day mon = ymd(2025, 6, 2);
  Template t = small_template();
  t.activities[1].cancelled = true;  // X
  // The manual duration of 40 belongs to the cancelled X and must not reach the bypass: Y starts
  // at S's early finish 1 plus the lag of 1, not 40 days later.
  auto s = schedule(t, {.start = mon}, villa(BasementKind::None, 2, RoofKind::None), friday_only(),
                    {{"X", 40}});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->schedule.rows.size(), 4u);
  for (const CpmRow& r : s->schedule.rows) EXPECT_NE(r.act_id, "X");
  // S -> X FS 0 and X -> Y FS 1 become S -> Y FS 1.
  EXPECT_EQ(row(s->schedule, "Y").es, 2);
}

TEST(ScheduleModel, TargetDateBoundsLateDates) {
  const Day mon = ymd(2025, 6, 2);
  // Natural finish is offset 7; a target on Sunday leaves 5 working days
  // before it (Mon..Thu, Sat) and gives -2.
  auto s = schedule(small_template(), {.start = mon, .target = mon + 6});
  ASSERT_TRUE(s.has_value());
  // The target replaces the natural finish as the bound of the backward pass. F lasts 0 days, so Z
  // inherits late finish 5 against its early finish 7.
  EXPECT_EQ(s->schedule.finish_offset, 5);
  EXPECT_EQ(row(s->schedule, "Z").tf, -2);
}

// S -> A1370 (12 days) -> A1410 (3) -> F, with the footing check A1390 and
// the basement footing works R1390.
Template footing_template() {
  // FailureTexts removes R1390 by its index 4, so the order here matters. The mask of R1390 limits
  // it to the last three positions.
  Template t;
  t.activities = {
      act("S", 0), act("A1370", 12), act("A1390", 1), act("A1410", 3), act("R1390", 2, "000000111"),
      act("F", 0)};
  t.relations = {rel("S", "A1370"),     rel("A1370", "A1410"), rel("A1410", "F"),
                 rel("A1370", "A1390"), rel("A1390", "F"),     rel("A1370", "R1390")};
  return t;
}

TEST(ScheduleModel, FootingDateWithStartHoldsFootingWorksBack) {
  const Day mon = ymd(2025, 6, 2);
  WorkCalendar cal = friday_only();
  // The footing day lies 20 working days after the start day's offset 0.
  const Day footing = *add_working_days(cal, mon, 20);
  auto s = schedule(footing_template(), {.start = mon, .footing = footing});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->start, mon);
  EXPECT_TRUE(s->footing_found);
  // Offset 12 is where the footing works would begin by themselves, right after A1370; the minimum
  // start of 20 is what moves them.
  EXPECT_EQ(s->footing_offset, 12);
  EXPECT_EQ(s->footing_min_start, 20);
  EXPECT_EQ(row(s->schedule, "A1410").start, footing);
  EXPECT_EQ(row(s->schedule, "A1390").es, 12);  // not a footing work

  // A footing day before the footing works would begin anyway holds nothing back.
  auto early = schedule(footing_template(), {.start = mon, .footing = mon + 3});
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(row(early->schedule, "A1410").es, 12);
}

TEST(ScheduleModel, FootingDateOnlyAnchorsTheStart) {
  WorkCalendar cal = friday_only();
  const Day footing = ymd(2025, 9, 6);  // a Saturday
  // Without a start day, the start is found by counting the natural footing offset back from the
  // footing day: 12 working days before Saturday 6 September is Saturday 23 August.
  auto s = schedule(footing_template(), {.footing = footing});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->footing_offset, 12);
  EXPECT_EQ(s->start, *add_working_days(cal, footing, -12));
  // No minimum is needed here, because the start was chosen so that the footing works land on
  // their day by themselves.
  EXPECT_EQ(s->footing_min_start, 0);
  EXPECT_EQ(row(s->schedule, "A1410").start, footing);

  // A footing day that is not worked: the footing works begin on the next working day.
  const Day friday = ymd(2025, 9, 5);
  auto f = schedule(footing_template(), {.footing = friday});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(row(f->schedule, "A1410").start, friday + 1);
}

TEST(ScheduleModel, FailureTexts) {
  const Day mon = ymd(2025, 6, 2);
  // With neither a start nor a footing date, nothing ties the offsets to the calendar.
  EXPECT_EQ(schedule(small_template(), {}).error(), "تاريخ البداية أو تاريخ القواعد مطلوب");
  // A model with a basement needs R1390 or K1390; this one has A1390 only.
  Template t = footing_template();
  // Index 4 is R1390.
  t.activities.erase(t.activities.begin() + 4);
  EXPECT_EQ(schedule(t, {.footing = mon}, villa(BasementKind::Half, 2, RoofKind::None)).error(),
            "هذا النموذج لا يحتوي على أنشطة القواعد — أدخل تاريخ البداية");

  Template loop = small_template();
  // Closes X, Y, Z into a loop. F is named in the message too, although it is not on the loop,
  // because it waits for Z; S waits for nothing and is left out.
  loop.relations.push_back(rel("Z", "X"));
  EXPECT_EQ(schedule(loop, {.start = mon}).error(),
            R"(relation loop involving ["X", "Y", "Z", "F"])");
}

TEST(ScheduleModel, BadInputGivesAClearError) {
  const Day mon = ymd(2025, 6, 2);
  const VillaModel m = villa(BasementKind::None, 2, RoofKind::None);
  WorkCalendar all_off;
  // With every weekday off, no offset could ever be turned into a date.
  all_off.weekend.fill(true);
  EXPECT_EQ(schedule(small_template(), {.start = mon}, m, all_off).error(),
            "التقويم لا يحتوي على أي يوم عمل في الأسبوع");

  auto huge = schedule(small_template(), {.start = mon}, m, friday_only(), {{"X", 1e300}});
  ASSERT_FALSE(huge.has_value());
  // Only the beginning of the message is compared; it must name the activity at fault.
  EXPECT_TRUE(huge.error().starts_with("مدة النشاط X خارج الحدود المقبولة")) << huge.error();

  Template far_lag = small_template();
  // Index 1 is the relation from X to Y, the pair the message has to name.
  far_lag.relations[1].lag = -4'000'000'000'000;
  auto lag = schedule(far_lag, {.start = mon});
  ASSERT_FALSE(lag.has_value());
  EXPECT_TRUE(lag.error().starts_with("الفاصل الزمني للعلاقة X → Y")) << lag.error();

  auto out = schedule(small_template(), {.start = std::numeric_limits<Day>::max()});
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("التاريخ خارج النطاق المدعوم")) << out.error();

  // Long, legal durations that run past year 9999.
  auto beyond = schedule(small_template(), {.start = mon}, m, friday_only(),
                         {{"X", 9'000'000}, {"Z", 9'000'000}});
  ASSERT_FALSE(beyond.has_value());
  // Here the message blames the schedule as a whole, not one activity, since both durations are
  // accepted on their own.
  EXPECT_EQ(beyond.error(), "الجدول يتجاوز النطاق المدعوم للتواريخ");
}

}  // namespace
}  // namespace orvel
