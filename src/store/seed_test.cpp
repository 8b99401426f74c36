/*
 * Pins the content of the built-in seed document and the forms in which a `Bundle` may be written.
 * The tests on the seed share one parse held by `seed()` and check it from three sides: fixed
 * counts and sample rows, agreement between its parts (relation ends, holiday names, XER lines
 * against template rows), and a scheduling run of the enabled models. The last test mostly feeds
 * short hand-written texts to `read_bundle` and compares how its errors begin. A change to the
 * seed data usually needs the numbers here changed with it.
 */
#include "store/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engine/calendar.h"
#include "engine/holidays.h"
#include "engine/model_schedule.h"

namespace orvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* kCalendarName = "الكويت — الجمعة إجازة";
const char* kTemplatePrefix = "قالب الشركة v1";
const char* kFirstModelName = "قسيمة / دورين فقط";
const char* kLastModelName = "قسيمة / قبو ودورين ونصف وسطح";
const char* kStartName = "بداية المشروع";
const char* kEndName = "نهاية المشروع";
const char* kSlotName = "(خانة فاضية لنشاط جديد)";
// `{BF}` is compared as it stands: the seed keeps the placeholder unfilled.
const char* kBasementPaymentName = "طلب الدفعة من المالك بعد الانتهاء من صب سقف {BF}";
const char* kFeastDay1 = "عيد الفطر (اليوم 1)";
// One settings value holds three labels split by `|`. The percentages follow from the rest days:
// one day in 4 leaves 75%, one in 2 leaves 50%.
const char* kRamadanLabels =
    "شغل عادي|إنتاجية 75% (راحة يوم من كل 4)|إنتاجية 50% (راحة يوم من كل 2)";
const char* kWbs11B = "هيكل {BF} (أعمدة وحوائط وسقف)";

// The carried document, read once for all the tests below.
const Bundle& seed() {
  // The lambda runs on the first call only. A failed read is reported in whichever test asks
  // first; later tests then get an empty Bundle.
  static const Bundle bundle = [] {
    auto b = read_bundle(seed_document());
    if (!b) ADD_FAILURE() << "bundle: " << b.error();
    return b ? std::move(*b) : Bundle{};
  }();
  return bundle;
}

// Characters (not bytes) of a UTF-8 text.
std::size_t chars(std::string_view s) {
  // Counts the bytes that do not have the form 10xxxxxx, since those only continue a character.
  // The letter ق is D9 82: D9 is counted, 82 is not, which makes one.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The leading capital letters of an id: "A1300" gives "A" and "PR15-1" gives "PR". An id that
// starts with anything else gives an empty group.
std::string group_of(const std::string& id) {
  std::size_t n = 0;
  while (n < id.size() && id[n] >= 'A' && id[n] <= 'Z') ++n;
  return id.substr(0, n);
}

TEST(SeedDocument, IsCompactAndReadsAsABundle) {
  std::string_view text = seed_document();
  // Stops the test on a short text, so `front()` and `back()` below never run on an empty view,
  // where they are undefined.
  ASSERT_GT(text.size(), 1000000u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  // Looks at the first key only: in sorted order `calendar_name` comes before the other keys of
  // Bundle.
  EXPECT_TRUE(text.starts_with("{\"calendar_name\":")) << "keys are sorted";
  const Bundle& b = seed();
  EXPECT_EQ(b.template_.activities.size(), 1146u);
  EXPECT_EQ(b.template_.relations.size(), 1378u);
  EXPECT_EQ(b.template_.models.size(), 18u);
  EXPECT_EQ(b.holidays.official.size(), 216u);
  EXPECT_EQ(b.holidays.fixed.size(), 34u);
  EXPECT_EQ(b.holidays.ramadan.size(), 17u);
  EXPECT_EQ(b.holiday_kind_names.size(), 9u);
  EXPECT_EQ(b.settings.size(), 3u);
  // Must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(b.xer);
  EXPECT_EQ(b.xer->wbs.size(), 44u);
}

TEST(SeedDocument, NamesAndSettings) {
  const Bundle& b = seed();
  EXPECT_EQ(b.calendar_name, kCalendarName);
  EXPECT_TRUE(b.template_name.starts_with(kTemplatePrefix));
  // Counted in characters; the byte size is larger, as each Arabic letter takes two bytes in
  // UTF-8.
  EXPECT_EQ(chars(b.template_name), 46u);
  ASSERT_EQ(b.settings.size(), 3u);
  EXPECT_EQ(b.settings[0].first, "p6_calendar_name");
  // Ties two parts of the seed together: the calendar name in the settings must also stand in the
  // XER calendar line as a whole field between tabs.
  EXPECT_THAT(b.xer->calendar_tpl, HasSubstr("\t" + b.settings[0].second + "\t"));
  EXPECT_EQ(b.settings[1], (TextPair{"weekend_code", "16"}));
  EXPECT_EQ(b.settings[2], (TextPair{"ramadan_labels", kRamadanLabels}));
}

TEST(SeedDocument, VillaModels) {
  struct Row {
    BasementKind basement;
    int floors;
    RoofKind roof;
  };
  using B = BasementKind;
  using R = RoofKind;
  // Listed in catalogue order, which the loop compares by position. Each basement kind has the
  // same six pairs: two floors with a None, Stair, Quarter or Half roof, and three floors with
  // None or Stair. The Half rows list them in a different order.
  const Row rows[18] = {{B::None, 2, R::None},  {B::None, 2, R::Stair},   {B::None, 2, R::Quarter},
                        {B::None, 2, R::Half},  {B::None, 3, R::None},    {B::None, 3, R::Stair},
                        {B::Full, 2, R::None},  {B::Full, 2, R::Stair},   {B::Full, 2, R::Quarter},
                        {B::Full, 2, R::Half},  {B::Full, 3, R::None},    {B::Full, 3, R::Stair},
                        {B::Half, 2, R::Stair}, {B::Half, 3, R::Stair},   {B::Half, 2, R::None},
                        {B::Half, 3, R::None},  {B::Half, 2, R::Quarter}, {B::Half, 2, R::Half}};
  const auto& models = seed().template_.models;
  ASSERT_EQ(models.size(), 18u);
  for (std::size_t i = 0; i < 18; ++i) {
    // `index` counts from 1, so the model at position 17 carries 18.
    EXPECT_EQ(models[i].index, i + 1);
    EXPECT_EQ(models[i].basement, rows[i].basement) << i;
    EXPECT_EQ(models[i].floors, rows[i].floors) << i;
    EXPECT_EQ(models[i].roof, rows[i].roof) << i;
    EXPECT_TRUE(models[i].enabled);
  }
  EXPECT_EQ(models.front().name, kFirstModelName);
  EXPECT_EQ(models.back().name, kLastModelName);
}

TEST(SeedDocument, ActivityGroupsAndMasks) {
  const auto& acts = seed().template_.activities;
  std::map<std::string, int> groups;
  // In these groups every activity carries the one mask given; activities of the other groups may
  // have any mask from `other_masks`.
  const std::map<std::string, std::string> fixed_mask = {
      {"R", "000000111"},   {"K", "000111000"},   {"B", "000111111"}, {"ACB", "000111111"},
      {"DCB", "000111111"}, {"CPB", "000111111"}, {"N", "000000000"}};
  const std::set<std::string> other_masks = {"111111111", "111111000", "011011011", "001001001",
                                             "111000000"};
  std::set<std::string> ids;
  int scaled = 0, roof_only = 0, slots = 0, one_day = 0;
  for (const Activity& a : acts) {
    // `insert` reports false for a repeated id. Ids must be unique because relations and the XER
    // task lines refer to activities by id.
    EXPECT_TRUE(ids.insert(a.id).second) << a.id;
    std::string g = group_of(a.id);
    ++groups[g];
    if (auto m = fixed_mask.find(g); m != fixed_mask.end())
      EXPECT_EQ(a.mask, m->second) << a.id;
    else
      EXPECT_TRUE(other_masks.count(a.mask)) << a.id << " " << a.mask;
    // A bool adds 0 or 1, so these three lines count the matching activities.
    scaled += a.scales_with_model;
    roof_only += a.roof_cond == ActRoofCond::RoofOnly;
    one_day += a.dur_default == 1.0;
    EXPECT_FALSE(a.cancelled);
    // The XER test below dereferences these three optionals without checking them again.
    EXPECT_TRUE(a.p6_task_id && a.p6_wbs_id && a.wbs_order) << a.id;
    EXPECT_GE(a.dur_default, 0.0);
    EXPECT_LE(a.dur_default, 45.0);
    EXPECT_GE(a.keep_until_phase, 1.0);
    EXPECT_LE(a.keep_until_phase, 42.0);
    // Comparing the two truth values checks both directions: A1300 has durations by basement, and
    // no other activity does.
    EXPECT_EQ(a.dur_by_basement.has_value(), a.id == "A1300") << a.id;
    EXPECT_FALSE(a.dur_by_roof[0] || a.dur_by_roof[1] || a.dur_by_roof[2]) << a.id;
    // All 47 slots are in group N and that group has 47 members, so N holds nothing but slots.
    if (a.slot) {
      ++slots;
      EXPECT_EQ(g, "N");
      EXPECT_EQ(a.name, kSlotName);
      EXPECT_EQ(a.wbs, "11B");
      // Exact equality works here when the reader rounds to the nearest double, as the compiler
      // does for the literal.
      EXPECT_EQ(a.keep_until_phase, 4.6);
    }
  }
  // The twelve counts add up to the 1146 activities pinned in the first test, so a new activity
  // changes both places.
  EXPECT_EQ(groups, (std::map<std::string, int>{{"A", 502},
                                                {"AC", 102},
                                                {"R", 100},
                                                {"K", 100},
                                                {"PR", 96},
                                                {"CP", 90},
                                                {"DC", 82},
                                                {"N", 47},
                                                {"B", 9},
                                                {"ACB", 8},
                                                {"DCB", 6},
                                                {"CPB", 4}}));
  EXPECT_EQ(scaled, 56);
  EXPECT_EQ(roof_only, 69);
  EXPECT_EQ(slots, 47);
  EXPECT_EQ(one_day, 882);
  // Document order matters here: the start milestone comes first and the finish milestone last.
  EXPECT_EQ(acts.front().id, "A1000");
  EXPECT_EQ(acts.front().kind, "Mile");
  EXPECT_EQ(acts.front().name, kStartName);
  EXPECT_EQ(acts.back().id, "A6180");
  EXPECT_EQ(acts.back().kind, "FinMile");
  EXPECT_EQ(acts.back().name, kEndName);
}

// Searches in document order and returns a pointer into the shared Bundle, which lives until the
// program ends. An unknown id gives null.
const Activity* find_activity(const std::string& id) {
  for (const Activity& a : seed().template_.activities)
    if (a.id == id) return &a;
  return nullptr;
}

TEST(SeedDocument, TellingActivities) {
  const Activity* a1300 = find_activity("A1300");
  ASSERT_TRUE(a1300);
  EXPECT_EQ(*a1300->dur_by_basement, (std::array<double, 3>{3.0, 5.0, 7.0}));
  EXPECT_EQ(a1300->mask, "111000000");
  EXPECT_EQ(a1300->keep_until_phase, 4.0);
  const Activity* r1390 = find_activity("R1390");
  const Activity* k1390 = find_activity("K1390");
  ASSERT_TRUE(r1390 && k1390);
  // Two activities may share a name: the R and K groups have masks 000000111 and 000111000, with
  // no common position. Only the id tells them apart.
  EXPECT_EQ(r1390->name, k1390->name);
  EXPECT_EQ(r1390->wbs, "4A");
  EXPECT_EQ(r1390->floor, "{BF}");
  EXPECT_EQ(k1390->keep_until_phase, 4.4);
  const Activity* a7070 = find_activity("A7070");
  ASSERT_TRUE(a7070);
  EXPECT_EQ(a7070->roof_cond, ActRoofCond::RoofOnly);
  EXPECT_EQ(a7070->dur_default, 2.0);
  EXPECT_EQ(a7070->keep_until_phase, 16.0);
  const Activity* a7510 = find_activity("A7510");
  ASSERT_TRUE(a7510);
  EXPECT_TRUE(a7510->scales_with_model);
  EXPECT_EQ(a7510->wbs, "40");
  const Activity* b2560 = find_activity("B2560");
  ASSERT_TRUE(b2560);
  EXPECT_EQ(b2560->name, kBasementPaymentName);
  EXPECT_EQ(b2560->mask, "000111111");
  EXPECT_EQ(find_activity("A6180")->keep_until_phase, 42.0);
  EXPECT_EQ(find_activity("A1010")->keep_until_phase, 8.0);
}

TEST(SeedDocument, Relations) {
  const Template& t = seed().template_;
  std::set<std::string> ids;
  // Collected first so that both ends of each relation can be looked up; a relation naming an
  // unknown activity fails below.
  for (const Activity& a : t.activities) ids.insert(a.id);
  std::map<RelKind, int> kinds;
  std::set<std::string> triples;
  std::map<std::string, int> pairs;
  int zero_lag = 0, no_roof = 0;
  for (const Relation& r : t.relations) {
    EXPECT_TRUE(ids.count(r.pred) && ids.count(r.succ)) << r.pred << ">" << r.succ;
    ++kinds[r.kind];
    zero_lag += r.lag == 0;
    // A lag may be negative; the sample row A5720>A5760 has -5.
    EXPECT_GE(r.lag, -7);
    EXPECT_LE(r.lag, 23);
    no_roof += r.roof_cond == RoofCond::NoRoofOnly;
    EXPECT_NE(r.roof_cond, RoofCond::RoofOnly);
    EXPECT_FALSE(r.disabled);
    // Predecessor, successor and mask together identify a relation. The XER relation lines are
    // stored under this same key, so two relations with equal keys could not be told apart there.
    EXPECT_TRUE(triples.insert(r.pred + ">" + r.succ + ">" + r.mask).second);
    ++pairs[r.pred + ">" + r.succ];
  }
  // 916, 457 and 5 add up to the 1378 relations of the first test.
  EXPECT_EQ(kinds,
            (std::map<RelKind, int>{{RelKind::FS, 916}, {RelKind::SS, 457}, {RelKind::FF, 5}}));
  EXPECT_EQ(zero_lag, 1355);
  EXPECT_EQ(no_roof, 6);
  // Four pairs of activities are linked twice. That is allowed because the masks of the two
  // relations differ, as the check on `triples` requires.
  EXPECT_EQ(std::count_if(pairs.begin(), pairs.end(), [](auto& p) { return p.second == 2; }), 4);
  // Sample rows covering FS, SS and FF, zero, positive and negative lags, the largest lag of 23,
  // and one relation with a roof condition.
  struct Telling {
    const char* pred;
    const char* succ;
    RelKind kind;
    std::int64_t lag;
    const char* mask;
    RoofCond roof;
  } telling[] = {
      {"A1000", "A1010", RelKind::SS, 0, "111111111", RoofCond::Always},
      {"A1040", "R1291", RelKind::FS, 3, "000000111", RoofCond::Always},
      {"A4090", "A4300", RelKind::SS, 0, "100100100", RoofCond::NoRoofOnly},
      {"A5720", "A5760", RelKind::FS, -5, "111111111", RoofCond::Always},
      {"A5720", "PR15-1", RelKind::SS, 23, "111111111", RoofCond::Always},
      {"A6170", "A6180", RelKind::FF, 0, "111111111", RoofCond::Always},
  };
  for (const Telling& w : telling) {
    // All six fields must match in one and the same relation; its position in the list does not
    // matter.
    bool found = std::any_of(t.relations.begin(), t.relations.end(), [&](const Relation& r) {
      return r.pred == w.pred && r.succ == w.succ && r.kind == w.kind && r.lag == w.lag &&
             r.mask == w.mask && r.roof_cond == w.roof;
    });
    EXPECT_TRUE(found) << w.pred << ">" << w.succ;
  }
}

TEST(SeedDocument, HolidayRules) {
  const HolidayRules& h = seed().holidays;
  EXPECT_EQ(h.enabled_keys,
            (std::set<std::string>{"AR", "EA", "EF", "HY", "IM", "LD", "MN", "ND", "NY"}));
  EXPECT_TRUE(h.emergency.empty());
  EXPECT_EQ(h.ramadan_mode, ReductionMode::Normal);
  EXPECT_EQ(h.summer_mode, ReductionMode::Normal);
  // Sorting is checked first, so the front and back values below are the earliest and latest days.
  EXPECT_TRUE(std::is_sorted(h.fixed.begin(), h.fixed.end()));
  EXPECT_EQ(h.fixed.front(), 40179);
  EXPECT_EQ(h.fixed.back(), 46261);
  // Counting from 45658 as 2025-01-01, the first period starts on 2025-03-01 and the last on
  // 2040-09-08. The 17 starts are 5670 days apart end to end, about 354 days each, a lunar year;
  // that is why 16 calendar years hold 17 periods.
  EXPECT_EQ(h.ramadan.front().start, 45717);
  EXPECT_EQ(h.ramadan.back().start, 51387);
  for (const RamadanPeriod& p : h.ramadan) EXPECT_EQ(p.days, 30u);
  // The strict comparison lets two holidays share a date.
  EXPECT_TRUE(std::is_sorted(h.official.begin(), h.official.end(),
                             [](auto& a, auto& b) { return a.date < b.date; }));
  EXPECT_EQ(h.official.front().date, 45658);  // 2025-01-01
  EXPECT_EQ(h.official.front().key, "NY");
  EXPECT_EQ(h.official.back().date, 51487);  // 2040-12-17, third day of the feast
  EXPECT_EQ(h.official.back().key, "EA");
  std::map<std::string, std::string> kind_names(seed().holiday_kind_names.begin(),
                                                seed().holiday_kind_names.end());
  EXPECT_EQ(seed().holiday_kind_names.front().first, "NY");
  for (const OfficialHoliday& o : h.official) {
    // Has to stop the test on an unknown key: `operator[]` below would otherwise add it with an
    // empty name.
    ASSERT_TRUE(kind_names.count(o.key)) << o.key;
    // The EF and EA rows are left out because their names may carry a day number, as `kFeastDay1`
    // does, and so differ from the plain kind name.
    if (o.key != "EF" && o.key != "EA") {
      EXPECT_EQ(o.name, kind_names[o.key]);
    }
  }
  // The list is sorted by date, so the first match is the earliest EF day.
  auto ef =
      std::find_if(h.official.begin(), h.official.end(), [](auto& o) { return o.key == "EF"; });
  ASSERT_NE(ef, h.official.end());
  EXPECT_EQ(ef->name, kFeastDay1);
  // Fits the Ramadan data: 45717 plus 30 days is 45747, the day after the period ends.
  EXPECT_EQ(ef->date, 45747);  // 2025-03-31
}

// The XER template's per-activity and per-relation lines agree with the template.
TEST(SeedDocument, XerTemplateAgreesWithTheTemplate) {
  const Bundle& b = seed();
  const XerTemplate& x = *b.xer;
  EXPECT_EQ(x.header.size(), 38u);
  EXPECT_TRUE(x.header[0].starts_with("ERMHDR\t25.12\t"));
  // The header lines run into the PROJWBS table: its `%T` line is the last but one of 38.
  EXPECT_EQ(x.header[36], "%T\tPROJWBS");
  EXPECT_EQ(x.codes.size(), 40u);
  EXPECT_EQ(x.code_ids.size(), 33u);
  EXPECT_EQ(x.proj_id, "4511");
  EXPECT_EQ(x.cal_pre.size(), 406u);
  EXPECT_EQ(x.cal_sat.size(), 78u);
  EXPECT_EQ(x.cal_satoff.size(), 12u);
  EXPECT_EQ(x.cal_mid.size(), 49u);
  EXPECT_EQ(x.cal_exc.size(), 920u);
  EXPECT_EQ(x.wbs[5].code, "11B");
  EXPECT_EQ(x.wbs[5].name, kWbs11B);
  std::map<std::string, std::int64_t> wbs_id;
  for (std::size_t i = 0; i < x.wbs.size(); ++i) {
    // Skips the three characters `%R` and tab; the digits up to the next tab are the WBS id.
    auto fields = x.wbs[i].line.substr(3);
    wbs_id[x.wbs[i].code] = std::stoll(fields.substr(0, fields.find('\t')));
  }
  // Equal sizes, together with the lookup of each unique id below, mean that no task line is left
  // without an activity.
  ASSERT_EQ(x.task_tpl.size(), b.template_.activities.size());
  std::map<std::string, std::int64_t> task_id;
  for (const Activity& a : b.template_.activities) {
    task_id[a.id] = *a.p6_task_id;
    auto row = x.task_tpl.find(a.id);
    ASSERT_NE(row, x.task_tpl.end()) << a.id;
    // A task line starts with the task id, the project id 4511 and the WBS id, in that order; the
    // trailing tab keeps a longer number from matching.
    EXPECT_TRUE(row->second.starts_with("%R\t" + std::to_string(*a.p6_task_id) + "\t4511\t" +
                                        std::to_string(*a.p6_wbs_id) + "\t"))
        << a.id;
    // The name field holds the mark `§N§` instead of the activity's name.
    EXPECT_THAT(row->second, HasSubstr("\t" + a.id + "\t§N§\t"));
    EXPECT_EQ(*a.p6_wbs_id, wbs_id[a.wbs]) << a.id;
    // `wbs_order` counts from 1, so order 6 means `x.wbs[5]`, the band "11B".
    EXPECT_EQ(x.wbs[static_cast<std::size_t>(*a.wbs_order - 1)].code, a.wbs) << a.id;
    // The `§CT§` mark must stand in the line of A1390 and in no other.
    EXPECT_EQ(row->second.find("§CT§") != std::string::npos, a.id == "A1390") << a.id;
    // Keys of `code_ids` are a number, `|` and a value: 1 goes with the department, 2 with the
    // floor and 3 with the executor.
    EXPECT_TRUE(x.code_ids.count("1|" + a.department)) << a.department;
    EXPECT_TRUE(x.code_ids.count("3|" + a.executor)) << a.executor;
    // An unfilled `{BF}` names no actual floor, so no code is looked up for it.
    if (a.floor != "{BF}") {
      EXPECT_TRUE(x.code_ids.count("2|" + a.floor)) << a.floor;
    }
  }
  ASSERT_EQ(x.rel_lines.size(), b.template_.relations.size());
  std::set<std::string> pred_ids;
  for (const Relation& r : b.template_.relations) {
    auto row = x.rel_lines.find(r.pred + ">" + r.succ + ">" + r.mask);
    ASSERT_NE(row, x.rel_lines.end()) << r.pred << ">" << r.succ;
    const std::string& line = row->second;
    // In "%R\t800001\t..." the search from position 3 finds the tab at 9, and 9 - 3 gives the six
    // digits of the id.
    std::string id = line.substr(3, line.find('\t', 3) - 3);
    EXPECT_TRUE(pred_ids.insert(id).second);
    // The range has room for 1460 ids and there are 1378 relations, so the numbering has gaps.
    EXPECT_GE(std::stoll(id), 800001);
    EXPECT_LE(std::stoll(id), 801460);
    // The successor's task id comes before the predecessor's. The lag is written times 8: 3
    // becomes 24 and -5 becomes -40.
    EXPECT_THAT(line, HasSubstr("\t" + std::to_string(task_id[r.succ]) + "\t" +
                                std::to_string(task_id[r.pred]) + "\t4511\t4511\tPR_" +
                                std::string(rel_kind_text(r.kind)) + "\t" +
                                std::to_string(r.lag * 8) + "\t"));
  }
  EXPECT_EQ(x.rel_lines.at("A1000>A1010>111111111"),
            "%R\t800001\t104374\t104373\t4511\t4511\tPR_SS\t0\t\t\t\t");
}

// Every villa model of the catalogue schedules on the seed calendar, from a
// start day and from a footing day alone, without a relation loop.
TEST(SeedDocument, EveryModelSchedules) {
  const Bundle& b = seed();
  Weekend friday_off{};
  // Index 5 is Friday, the one weekly day off set here.
  friday_off[5] = true;
  auto days = build_calendar(b.holidays, friday_off);
  ASSERT_TRUE(days) << days.error();
  WorkCalendar calendar{friday_off, {days->begin(), days->end()}};
  const Day start = 46023;  // 2026-01-01
  for (const VillaModel& m : b.template_.models) {
    if (!m.enabled) continue;
    ModelSelection sel = select_model(m, 1.0);
    double scale = duration_scale(m, ModelWeights{});
    std::size_t applying = 0;
    // Counted apart from the scheduler, so the row check below shows that it neither drops nor
    // adds an activity.
    for (const Activity& a : b.template_.activities) applying += activity_applies(sel, a);
    auto s = schedule_model(b.template_, m, sel, scale, {}, calendar, {.start = start});
    ASSERT_TRUE(s) << "model " << m.index << ": " << s.error();
    EXPECT_EQ(s->schedule.rows.size(), applying) << m.index;
    EXPECT_TRUE(s->footing_found) << m.index;
    // A wide band, not an exact figure: the duration must lie strictly between 250 and 450.
    EXPECT_GT(s->schedule.duration, 250) << m.index;
    EXPECT_LT(s->schedule.duration, 450) << m.index;
    // Sets the footing day and leaves the start out; a loop would show up here as an error too.
    auto f = schedule_model(b.template_, m, sel, scale, {}, calendar, {.footing = start + 120});
    ASSERT_TRUE(f) << "model " << m.index << ": " << f.error();
    // Later start phases drop work but never make a loop.
    for (double phase : {4.6, 12.0, 30.0}) {
      auto p = schedule_model(b.template_, m, select_model(m, phase), scale, {}, calendar,
                              {.start = start});
      ASSERT_TRUE(p) << "model " << m.index << " phase " << phase << ": " << p.error();
    }
  }
}

TEST(Bundle, ObjectAndArrayForms) {
  const std::string rules = R"([[],[],[],[],"Normal",[]])";
  const std::string tpl = R"([[],[],[]])";
  // The array form gives the fields by position. `xer` is last and has a default, so six elements
  // are enough, and a seventh that is null gives the same result.
  auto six = read_bundle("[\"t\"," + tpl + ",\"c\"," + rules + ",[],[]]");
  ASSERT_TRUE(six) << six.error();
  EXPECT_FALSE(six->xer);
  auto seven = read_bundle("[\"t\"," + tpl + ",\"c\"," + rules + ",[],[],null]");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_FALSE(seven->xer);
  // Five elements leave out `settings`, which has no default. The message still names all 7 fields
  // as expected.
  EXPECT_THAT(read_bundle("[\"t\"," + tpl + ",\"c\"," + rules + ",[]]").error(),
              StartsWith("invalid length 5, expected struct Bundle with 7 elements at line 1"));
  EXPECT_THAT(read_bundle("[\"t\"," + tpl + ",\"c\"," + rules + ",[],[],null,1]").error(),
              StartsWith("trailing characters at line 1"));
  EXPECT_THAT(read_bundle("7").error(),
              StartsWith("invalid type: integer `7`, expected struct Bundle"));

  // Leaves out `settings` so that each case below can add its own. The outer value is an object
  // while `template` and `holidays` use the array form, so the two forms may be mixed.
  const std::string base = "\"template_name\":\"t\",\"template\":" + tpl +
                           ",\"calendar_name\":\"c\",\"holidays\":" + rules +
                           ",\"holiday_kind_names\":[[\"NY\",\"x\"]]";
  // An unknown key is skipped whatever its value, even when it appears twice; only a known field
  // is refused as a duplicate, as `xer` is below.
  auto ok = read_bundle("{" + base + ",\"settings\":[[\"k\",\"v\"]],\"note\":1,\"note\":[2]}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->xer);
  EXPECT_EQ(ok->settings, (std::vector<TextPair>{{"k", "v"}}));
  EXPECT_THAT(read_bundle("{" + base + "}").error(), StartsWith("missing field `settings`"));
  // Several fields are missing here; the error names the first of them in the order of the record.
  EXPECT_THAT(read_bundle("{\"template_name\":\"t\"}").error(),
              StartsWith("missing field `template`"));
  EXPECT_THAT(read_bundle("{" + base + ",\"settings\":[],\"xer\":null,\"xer\":null}").error(),
              StartsWith("duplicate field `xer`"));
  // A pair takes exactly two elements: a third is reported as trailing characters, a lone one as
  // an invalid length.
  EXPECT_THAT(read_bundle("{" + base + ",\"settings\":[[\"a\",\"b\",\"c\"]]}").error(),
              StartsWith("trailing characters"));
  EXPECT_THAT(read_bundle("{" + base + ",\"settings\":[[\"a\"]]}").error(),
              StartsWith("invalid length 1, expected a tuple of size 2"));
  EXPECT_THAT(read_bundle("{" + base + ",\"settings\":{}}").error(),
              StartsWith("invalid type: map, expected a sequence"));
  EXPECT_THAT(read_bundle(std::string(seed_document()) + " x").error(),
              StartsWith("trailing characters"));
  // Space and newline after the value are accepted, whereas the `x` just above is not.
  EXPECT_TRUE(read_bundle(std::string(seed_document()) + " \n"));
}

}  // namespace
}  // namespace orvel
