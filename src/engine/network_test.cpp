#include "engine/network.h"

#include <gtest/gtest.h>

#include "engine/dates_testing.h"

namespace orvel {
namespace {

using test::friday_only;
using test::ymd;

NetActivity task(std::string id, std::int64_t dur, ActType type = ActType::task,
                 std::optional<Day> not_before = std::nullopt) {
  return NetActivity{std::move(id), dur, type, not_before};
}

NetLink link(std::string pred, std::string succ, RelKind kind = RelKind::FS, std::int64_t lag = 0) {
  return NetLink{std::move(pred), std::move(succ), kind, lag};
}

const Day kMon = ymd(2025, 6, 2);  // offsets: 1 Mon .. 4 Thu, 5 Sat, 6 Sun, 7 Mon

ScheduleResult run(const std::vector<NetActivity>& acts, const std::vector<NetLink>& links,
                   std::optional<Day> target = std::nullopt) {
  auto r = schedule_network(acts, links, friday_only(), kMon, target);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(ScheduleResult{});
}

TEST(ScheduleNetwork, DurationsAndMilestoneDates) {
  ScheduleResult r = run({task("A", 3), task("M", 5, ActType::finish_ms), task("N", -2),
                          task("S", 4, ActType::start_ms)},
                         {link("A", "M"), link("A", "N"), link("A", "S")});
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0].finish, kMon + 2);
  // A finish milestone with a typed duration lasts 0 and sits on its early finish.
  EXPECT_EQ(r.rows[1].dur, 0);
  EXPECT_EQ(r.rows[1].start, kMon + 2);
  EXPECT_EQ(r.rows[1].finish, kMon + 2);
  EXPECT_EQ(r.rows[1].late_finish, kMon + 2);
  // A negative duration is 0; other zero-length rows sit on their start.
  EXPECT_EQ(r.rows[2].dur, 0);
  EXPECT_EQ(r.rows[2].start, kMon + 3);
  EXPECT_EQ(r.rows[2].finish, kMon + 3);
  EXPECT_EQ(r.rows[3].start, kMon + 3);
  EXPECT_EQ(r.finish, kMon + 3);
}

TEST(ScheduleNetwork, NotBeforeDates) {
  const Day fri = kMon + 4;
  ScheduleResult r = run({task("A", 2, ActType::task, kMon), task("B", 2, ActType::task, kMon - 9),
                          task("C", 1, ActType::task, fri)},
                         {});
  EXPECT_EQ(r.rows[0].start, kMon);
  EXPECT_EQ(r.rows[1].start, kMon);
  EXPECT_EQ(r.rows[2].es, 4);
  EXPECT_EQ(r.rows[2].start, fri + 1);  // held to the Saturday after the Friday
}

TEST(ScheduleNetwork, UnknownIdsAndLinkCount) {
  ScheduleResult r = run({task("A", 2), task("B", 2)},
                         {link("A", "B", RelKind::SS, 1), link("A", "ghost"), link("ghost", "B")});
  EXPECT_EQ(r.links, 1u);
  EXPECT_EQ(r.rows[1].es, 1);
}

TEST(ScheduleNetwork, TargetDayGivesFloatAgainstIt) {
  // A (3 days) finishes on Wednesday.
  ScheduleResult on_finish = run({task("A", 3)}, {}, kMon + 2);
  EXPECT_EQ(on_finish.rows[0].tf, -1);
  ScheduleResult day_after = run({task("A", 3)}, {}, kMon + 3);
  EXPECT_EQ(day_after.rows[0].tf, 0);
}

TEST(ScheduleNetwork, LoopsAndEmptyNetworks) {
  auto loop = schedule_network({task("P1", 1), task("P2", 1), task("P3", 1)},
                               {link("P2", "P3"), link("P3", "P2"), link("P1", "P2")},
                               friday_only(), kMon, std::nullopt);
  EXPECT_EQ(loop.error(), R"(relation loop involving ["P2", "P3"])");

  ScheduleResult empty = run({}, {});
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.duration, 0);
  EXPECT_EQ(empty.finish, kMon);
}

TEST(ScheduleNetwork, BadInputGivesAClearError) {
  WorkCalendar all_off;
  all_off.weekend.fill(true);
  EXPECT_EQ(schedule_network({task("A", 1)}, {}, all_off, kMon, std::nullopt).error(),
            "التقويم لا يحتوي على أي يوم عمل في الأسبوع");
  auto dur =
      schedule_network({task("A", 1'000'000'000'000)}, {}, friday_only(), kMon, std::nullopt);
  EXPECT_TRUE(dur.error().starts_with("مدة النشاط A خارج الحدود المقبولة")) << dur.error();
  auto lag = schedule_network({task("A", 1), task("B", 1)},
                              {link("A", "B", RelKind::FS, 1'000'000'000'000)}, friday_only(), kMon,
                              std::nullopt);
  EXPECT_TRUE(lag.error().starts_with("الفاصل الزمني للعلاقة A → B")) << lag.error();
  auto nb = schedule_network({task("A", 1, ActType::task, kLastSupportedDay + 1)}, {},
                             friday_only(), kMon, std::nullopt);
  EXPECT_TRUE(nb.error().starts_with("التاريخ خارج النطاق المدعوم")) << nb.error();
  auto target =
      schedule_network({task("A", 1)}, {}, friday_only(), kMon, std::numeric_limits<Day>::min());
  EXPECT_TRUE(target.error().starts_with("التاريخ خارج النطاق المدعوم")) << target.error();
}

}  // namespace
}  // namespace orvel
