#include "app/cmd/calendars.h"

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/cmd/commands_testing.h"
#include "app/cmd/projects.h"
#include "engine/calendar.h"
#include "store/calendar_store.h"
#include "store/db_seed.h"
#include "store/seed.h"

namespace orvel::testing_support {
namespace {

constexpr const char* kRefused = "هذه الصلاحية غير متاحة لحسابك";

// Each case runs on a database in memory, where the writer does everything,
// and on a file with readers beside the writer, where an edit's projects are
// rescheduled on the readers and written afterwards.
class CalendarCommands : public CommandsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { start(seeded_state(GetParam() ? &file_ : nullptr)); }
  void TearDown() override { state_.reset(); }

  TestDatabaseFile file_;
  CalendarEdit weekend(bool fri_sat) { return CalendarEdit::Weekend{fri_sat}; }

  // Moves the project's start as late as the supported dates allow on its
  // calendar as it is: one more Saturday off then takes the finish past
  // the last supported day.
  void start_at_the_end(std::int64_t project) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    auto start_on = [&](Day day) {
      return sql::execute(**db, "UPDATE projects SET start_date=? WHERE id=?", day, project)
                 .has_value() &&
             recalc_project_results(**db, project).has_value();
    };
    Day latest = 0;
    for (Day day = kLastSupportedDay - 60; day < kLastSupportedDay; ++day)
      if (start_on(day)) latest = day;
    ASSERT_TRUE(latest > 0 && start_on(latest));
  }
};

TEST_P(CalendarCommands, EditReschedulesEveryLiveProjectOfTheCalendar) {
  const std::int64_t b = new_project("V-B");
  const std::int64_t a = new_project("V-A");
  const std::int64_t gone = new_project("V-C");
  ASSERT_TRUE(delete_project(*state_, gone));
  const std::string old_finish =
      query("SELECT max(finish) FROM prj_results WHERE project_id=" + std::to_string(a));
  auto r = calendar_edit(*state_, weekend(true), std::nullopt);  // the default calendar
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->view.fri_sat);
  EXPECT_EQ(r->view.projects, (std::vector<std::string>{"V-A", "V-B"}));
  ASSERT_EQ(r->recalc.size(), 2u);
  EXPECT_EQ(r->recalc[0].project_id, a);
  EXPECT_EQ(r->recalc[1].project_id, b);
  EXPECT_EQ(std::to_string(*r->recalc[0].old_finish), old_finish);
  EXPECT_GT(r->recalc[0].new_finish, *r->recalc[0].old_finish);
  EXPECT_EQ(query("SELECT details FROM audit_log WHERE action='calendar_edit'"),
            "weekend fri_sat=true");

  // A refused edit writes no audit row and reschedules nothing.
  const std::string before = dump();
  EXPECT_EQ(calendar_edit(*state_, CalendarEdit::RamadanMode{3}, 1).error(),
            "وضع رمضان: 0 عادي، 1 = 25%، 2 = 50%");
  EXPECT_EQ(calendar_edit(*state_, weekend(true), 42).error(), "التقويم غير موجود");
  EXPECT_EQ(dump(), before);
}

TEST_P(CalendarCommands, AProjectThatCannotBeRescheduledStopsTheWholeEdit) {
  new_project("V-1");
  const std::int64_t late = new_project("V-2");
  start_at_the_end(late);
  const std::string before = dump();
  auto r = calendar_edit(*state_, weekend(true), 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("V-2: ")) << r.error();
  EXPECT_EQ(dump(), before);  // the edit, its audit row and V-1's new dates went back

  // Moving it onto such a calendar fails alike and changes nothing.
  auto copy = calendar_copy(*state_, 1, "جمعة وسبت");
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_TRUE(calendar_edit(*state_, weekend(true), *copy));
  const std::string moved = dump();
  EXPECT_FALSE(set_project_calendar(*state_, late, *copy));
  EXPECT_EQ(dump(), moved);
}

// More projects than the planners may run ahead of the writer, with the one
// that cannot be rescheduled first and then last in the walk: the edit stops
// there, takes everything back, and the next edit runs whole.
TEST_P(CalendarCommands, AFailureStopsALongWalkWhereverItComes) {
  const std::int64_t late = new_project("V-000");
  for (int i = 1; i <= 80; ++i) new_project("V-" + std::to_string(100 + i));
  start_at_the_end(late);
  for (const char* code : {"V-000", "V-999"}) {
    {
      auto db = state_->db.lock();
      ASSERT_TRUE(db);
      ASSERT_TRUE(sql::execute(**db, "UPDATE projects SET code=? WHERE id=?", code, late));
    }
    const std::string before = dump();
    auto r = calendar_edit(*state_, weekend(true), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(std::string(code) + ": ")) << r.error();
    EXPECT_EQ(dump(), before);
  }
  ASSERT_TRUE(delete_project(*state_, late));
  auto r = calendar_edit(*state_, weekend(true), 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->recalc.size(), 80u);
}

TEST_P(CalendarCommands, CopyRenameDelete) {
  const std::int64_t p = new_project();
  auto id = calendar_copy(*state_, 1, " نسخة ");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(calendar_copy(*state_, 1, "نسخة").error(), "يوجد تقويم بالاسم «نسخة» بالفعل");
  ASSERT_TRUE(calendar_rename(*state_, *id, "صيفي"));
  EXPECT_EQ(query("SELECT action||' '||entity_id||' '||details FROM audit_log WHERE entity="
                  "'calendar' ORDER BY id"),
            "calendar_copy " + std::to_string(*id) + " from 1:  نسخة ;calendar_rename " +
                std::to_string(*id) + " صيفي");
  EXPECT_EQ(calendar_delete(*state_, 1).error(), "لا يمكن حذف تقويم الشركة الافتراضي");
  ASSERT_TRUE(set_project_calendar(*state_, p, *id));
  EXPECT_EQ(calendar_delete(*state_, *id).error(),
            "التقويم مستخدم في 1 مشروع — انقل المشاريع لتقويم آخر أولاً");
  ASSERT_TRUE(set_project_calendar(*state_, p, 1));
  ASSERT_TRUE(calendar_delete(*state_, *id));
  auto list = list_calendars(*state_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].is_default);
  EXPECT_EQ((*list)[0].projects, 1);
}

// Every kind of edit of a calendar that is not there (deleted, or never
// made) is refused with the calendar's own text before anything is written.
TEST_P(CalendarCommands, AnEditOfAMissingCalendarIsRefusedFirst) {
  new_project();
  auto deleted = calendar_copy(*state_, 1, "مؤقت");
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_TRUE(calendar_delete(*state_, *deleted));
  const CalendarEdit edits[] = {
      CalendarEdit::Weekend{true},
      CalendarEdit::RamadanMode{1},
      CalendarEdit::SummerMode{2},
      CalendarEdit::Kind{"national", false},
      CalendarEdit::MoveOfficial{"national", 46000, 46001},
      CalendarEdit::RamadanPeriod{46000, 46001, 30},
      CalendarEdit::AddEmergency{46000, "إغلاق"},
      CalendarEdit::RemoveEmergency{46000},
  };
  const std::string before = dump();
  for (const std::int64_t id : {*deleted, std::int64_t{99}}) {
    for (const CalendarEdit& edit : edits) {
      SCOPED_TRACE(std::to_string(id) + " op " + std::to_string(edit.index()));
      EXPECT_EQ(calendar_edit(*state_, edit, id).error(), kCalendarMissing);
    }
  }
  EXPECT_EQ(dump(), before);
}

TEST_P(CalendarCommands, OnlyAdministratorsChangeCalendars) {
  new_project();
  sign_in_new("eng", "engineer");
  const std::string before = dump();
  EXPECT_EQ(calendar_edit(*state_, weekend(true), std::nullopt).error(), kRefused);
  EXPECT_EQ(calendar_copy(*state_, 1, "x").error(), kRefused);
  EXPECT_EQ(calendar_rename(*state_, 1, "x").error(), kRefused);
  EXPECT_EQ(calendar_delete(*state_, 1).error(), kRefused);
  EXPECT_EQ(dump(), before);
  sign_in_new("viewer", "viewer");
  EXPECT_TRUE(list_calendars(*state_));
  auto view = calendar_view(*state_, std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->id, 1);
}

INSTANTIATE_TEST_SUITE_P(WriterAloneOrWithReaders, CalendarCommands, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "WithReaders" : "WriterAlone";
                         });

// The built-in seed: one project of every villa model, on a database in
// memory (the writer reschedules alone) and on a file (the readers plan, the
// writer writes). Each edit answers the same and leaves the same result rows,
// row for row, in both.
TEST(CalendarEditWithReaders, WritesWhatTheWriterAloneWritesForEverySeededModel) {
  TestDatabaseFile file;
  std::unique_ptr<AppState> states[2];
  for (int i = 0; i < 2; ++i) {
    auto db = i == 0 ? orvel::testing::memory_database() : open_database(file.path).value();
    ASSERT_TRUE(seed_database(db, seed_document()));
    states[i] =
        std::make_unique<AppState>(i == 0 ? ":memory:" : file.path, std::move(db), std::nullopt);
    ASSERT_TRUE(create_admin(*states[i], "admin", "المدير", "secret-pass"));
    for (std::uint64_t model = 1; model <= 18; ++model) {
      NewProjectInput in;
      in.code = "M-" + std::to_string(100 - model);  // code order is not id order
      in.name = "فيلا";
      in.model_idx = model;
      in.start = 46000 + static_cast<std::int64_t>(model) * 11;
      auto made = create_project(*states[i], in);
      ASSERT_TRUE(made) << made.error();
    }
  }
  EXPECT_FALSE(states[0]->readers.enabled());
  EXPECT_TRUE(states[1]->readers.enabled());
  auto results = [&](int i) {
    auto db = states[i]->db.lock();
    EXPECT_TRUE(db);
    return testing_edits::rows(**db,
                               "SELECT project_id,act_id,dur,es,ef,ls,lf,tf,critical,start,finish,"
                               "late_start,late_finish FROM prj_results ORDER BY rowid");
  };
  const CalendarEdit edits[] = {CalendarEdit::Weekend{true}, CalendarEdit::RamadanMode{2},
                                CalendarEdit::SummerMode{1}, CalendarEdit::Weekend{false},
                                CalendarEdit::RamadanMode{0}};
  for (const CalendarEdit& edit : edits) {
    auto alone = calendar_edit(*states[0], edit, std::nullopt);
    auto beside = calendar_edit(*states[1], edit, std::nullopt);
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_TRUE(beside) << beside.error();
    ASSERT_EQ(alone->recalc.size(), 18u);
    ASSERT_EQ(beside->recalc.size(), alone->recalc.size());
    for (std::size_t p = 0; p < alone->recalc.size(); ++p) {
      const ProjectCalendarChange &a = alone->recalc[p], &b = beside->recalc[p];
      EXPECT_EQ(std::tie(a.project_id, a.code, a.old_finish, a.new_finish),
                std::tie(b.project_id, b.code, b.old_finish, b.new_finish));
    }
    const std::string rows = results(0);
    EXPECT_EQ(rows, results(1));
    EXPECT_NE(rows.find(";"), std::string::npos);
  }
  // The list's figures agree with the rows on both (its order follows the
  // second each project was written in).
  auto listed = [&](int i) {
    auto list = list_projects(*states[i]);
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> out;
    for (const ProjectSummary& p : list.value_or(std::vector<ProjectSummary>{}))
      out.push_back(p.code + " " + std::to_string(p.activities) + " " + std::to_string(p.critical) +
                    " " + std::to_string(p.finish.value_or(0)));
    std::ranges::sort(out);
    return out;
  };
  EXPECT_EQ(listed(0), listed(1));
  states[1].reset();
}

}  // namespace
}  // namespace orvel::testing_support
