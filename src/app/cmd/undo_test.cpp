#include "app/cmd/undo.h"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/cmd/activities.h"
#include "app/cmd/commands_testing.h"
#include "app/cmd/progress.h"
#include "app/cmd/relations.h"
#include "app/dispatch/gates.h"
#include "app/edit/undo_history.h"
#include "store/schedule_view.h"
#include "store/undo.h"

namespace orvel::testing_support {
namespace {

class UndoTest : public CommandsTest {
 protected:
  std::int64_t dur_of(std::int64_t project, const std::string& act) {
    auto schedule = project_schedule(*state_, project);
    EXPECT_TRUE(schedule) << schedule.error();
    for (const ScheduleRow& row : schedule->rows) {
      if (row.act_id == act) return row.dur;
    }
    return -1;
  }
  UndoState history(std::int64_t project) {
    auto s = undo_state(*state_, project);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(UndoState{});
  }
};

TEST_F(UndoTest, UndoAndRedoMoveTheProjectAndTheStepBetweenLists) {
  const std::int64_t p = new_project();
  const std::int64_t before = dur_of(p, "A");
  auto changed = set_duration(*state_, p, "A", 9.0);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(dur_of(p, "A"), 9);
  EXPECT_EQ(history(p).undo, "مدة A");

  auto undone = undo_redo(*state_, p, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->message, "↶ تم التراجع عن: مدة A");
  EXPECT_EQ(dur_of(p, "A"), before);
  EXPECT_EQ(history(p).redo, "مدة A");
  EXPECT_FALSE(history(p).undo);

  auto redone = undo_redo(*state_, p, true);
  ASSERT_TRUE(redone) << redone.error();
  EXPECT_EQ(redone->message, "↷ أُعيد: مدة A");
  EXPECT_EQ(dur_of(p, "A"), 9);
  EXPECT_EQ(redone->calc.finish, changed->finish);
  EXPECT_EQ(undo_redo(*state_, p, true).error(), kNothingToRedo);
}

// An undo or redo that names the step its button showed (the id undo_state
// gave with the label) takes back that step only while it is last on its
// list: after a change the same user made meanwhile elsewhere nothing
// changes and the refusal names the step last now; a call that names none
// takes back the last, as it always has. A step keeps its id as it moves
// between the lists.
TEST_F(UndoTest, ANamedStepIsTakenBackOnlyWhileItIsLast) {
  std::int64_t p = 0;
  using Road = std::function<void()>;
  const Road step_a = [&] { ASSERT_TRUE(set_duration(*state_, p, "A", 5.0)); };
  const Road step_c = [&] { ASSERT_TRUE(set_duration(*state_, p, "C", 3.0)); };
  const Road undo = [&] { ASSERT_TRUE(undo_redo(*state_, p, false)); };
  const Road redo = [&] { ASSERT_TRUE(undo_redo(*state_, p, true)); };
  const std::string undone = "↶ تم التراجع عن: مدة ", redone = "↷ أُعيد: مدة ";
  struct Case {
    const char* what;
    std::vector<Road> before;     // before the buttons read the history
    std::vector<Road> meanwhile;  // after that, before the click
    bool redo;
    bool named;          // the click names the step its button showed
    std::string answer;  // the message, or the refusal
  };
  const Case cases[] = {
      {"undo of the step shown", {step_a, step_c}, {}, false, true, undone + "C"},
      {"undo after a step elsewhere",
       {step_a},
       {step_c},
       false,
       true,
       step_not_last(false, "مدة C")},
      {"undo naming none after a step elsewhere", {step_a}, {step_c}, false, false, undone + "C"},
      {"undo after the step shown was undone elsewhere",
       {step_a, step_c},
       {undo},
       false,
       true,
       step_not_last(false, "مدة A")},
      {"undo after the step shown was undone and redone elsewhere",
       {step_a, step_c},
       {undo, redo},
       false,
       true,
       undone + "C"},
      {"undo after every step was undone elsewhere",
       {step_c},
       {undo},
       false,
       true,
       std::string(kNoStepToUndo)},
      {"redo of the step shown", {step_a, step_c, undo}, {}, true, true, redone + "C"},
      {"redo after an undo elsewhere",
       {step_a, step_c, undo},
       {undo},
       true,
       true,
       step_not_last(true, "مدة A")},
      {"redo naming none after an undo elsewhere",
       {step_a, step_c, undo},
       {undo},
       true,
       false,
       redone + "A"},
      {"redo after a new change elsewhere",
       {step_a, undo},
       {step_c},
       true,
       true,
       std::string(kRedoStepGone)},
      {"redo naming none after a new change elsewhere",
       {step_a, undo},
       {step_c},
       true,
       false,
       std::string(kNothingToRedo)},
      {"redo after a redo elsewhere",
       {step_a, step_c, undo, undo},
       {redo},
       true,
       true,
       step_not_last(true, "مدة C")},
  };
  std::int64_t code = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p = new_project("N-" + std::to_string(++code));
    for (const Road& r : c.before) r();
    auto shown = undo_buttons(*state_, p);
    ASSERT_TRUE(shown) << shown.error();
    const std::optional<std::int64_t> step = c.redo ? shown->redo_step : shown->undo_step;
    ASSERT_TRUE(step);
    for (const Road& r : c.meanwhile) r();
    const std::string before = dump();
    const UndoState labels = history(p);
    auto r = undo_redo(*state_, p, c.redo, c.named ? step : std::nullopt);
    if (r) {
      EXPECT_EQ(r->message, c.answer);
      EXPECT_NE(dump(), before);
    } else {
      EXPECT_EQ(r.error(), c.answer);
      EXPECT_EQ(dump(), before) << "a refusal changes nothing";
      EXPECT_EQ(history(p).undo, labels.undo);
      EXPECT_EQ(history(p).redo, labels.redo);
    }
  }
}

TEST_F(UndoTest, CheckMarkLabelsAndRefusedDurations) {
  const std::int64_t p = new_project();
  for (double bad : {-1.0, 2.5, 3651.0}) {
    EXPECT_EQ(set_duration(*state_, p, "A", bad).error(), kDurationRange) << bad;
  }
  EXPECT_FALSE(history(p).undo);  // refusals push nothing
  auto rel = set_relation(*state_, p, "S", "C", "FS", 3);
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_TRUE(rel->message.ends_with("(FS +3)")) << rel->message;
  EXPECT_FALSE(history(p).undo->starts_with("✔"));
  auto undone = undo_redo(*state_, p, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->message, "↶ تم التراجع عن: " + rel->message.substr(std::string("✔ ").size()));
}

TEST_F(UndoTest, HistoryKeepsThirtyStepsAndAnotherUsersChangeEndsIt) {
  const std::int64_t p = new_project("V-1");
  const std::int64_t q = new_project("V-2");
  for (int i = 1; i <= 31; ++i) ASSERT_TRUE(set_duration(*state_, p, "A", i));
  ASSERT_TRUE(set_duration(*state_, q, "A", 4.0));
  int undone = 0;
  while (undo_redo(*state_, p, false)) ++undone;
  EXPECT_EQ(undone, 30);
  EXPECT_EQ(dur_of(p, "A"), 1);  // the first change can no longer be undone

  User eng = sign_in_new("eng", "engineer");
  ASSERT_TRUE(set_duration(*state_, p, "A", 6.0));
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  EXPECT_FALSE(history(p).undo);
  EXPECT_FALSE(history(p).redo);
  EXPECT_EQ(undo_redo(*state_, p, false).error(), kNothingToUndo);
  EXPECT_EQ(history(q).undo, "مدة A");  // other projects keep their history
  (void)eng;
}

// A change that pushes no step (here a new data date) ends the history of
// every user on its project: the one with steps to undo and the one with a
// step to redo; histories of other projects stay.
TEST_F(UndoTest, AChangeWithoutAStepEndsEveryHistoryOfItsProject) {
  const std::int64_t p = new_project("V-1");
  const std::int64_t q = new_project("V-2");
  ASSERT_TRUE(set_duration(*state_, p, "A", 5.0));
  ASSERT_TRUE(set_duration(*state_, p, "A", 6.0));
  ASSERT_TRUE(undo_redo(*state_, p, false));
  ASSERT_TRUE(set_duration(*state_, q, "A", 4.0));
  {
    // A second user's history on the project beside the first (as two
    // users' histories can stand when set by hand).
    auto map = state_->undo_history.lock();
    ASSERT_TRUE(map);
    (**map)[{admin_.id + 1, p}] = (**map)[{admin_.id, p}];
  }
  ASSERT_TRUE(set_data_date(*state_, p, 46010));
  {
    auto map = state_->undo_history.lock();
    ASSERT_TRUE(map);
    const UndoHistory& other = (**map)[{admin_.id + 1, p}];
    EXPECT_TRUE(other.undo.empty() && other.redo.empty());
    EXPECT_EQ(other.undo_ended, UndoEnd::kDataDate);
  }
  EXPECT_EQ(undo_redo(*state_, p, false).error(), nothing_to_undo(false, UndoEnd::kDataDate));
  EXPECT_EQ(undo_redo(*state_, p, true).error(), nothing_to_undo(true, UndoEnd::kDataDate));
  EXPECT_EQ(dur_of(p, "A"), 5);
  EXPECT_EQ(history(q).undo, "مدة A");
  // A refused change keeps the history.
  ASSERT_TRUE(set_duration(*state_, p, "A", 7.0));
  EXPECT_FALSE(set_data_date(*state_, 999, 46010));
  EXPECT_EQ(history(p).undo, "مدة A");
}

// A step that cannot be read, and one whose schedule cannot be computed: the
// database stays as it was and the step can be tried again.
TEST_F(UndoTest, FailedRestoreChangesNothingAndKeepsTheStep) {
  const std::int64_t p = new_project();
  ASSERT_TRUE(set_duration(*state_, p, "A", 7.0));
  std::string unschedulable;
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    auto& c = **db;
    ASSERT_TRUE(c.exec("SAVEPOINT s; UPDATE prj_relations SET lag=3000000"));
    auto snap = capture_undo_snapshot(c, p);
    ASSERT_TRUE(snap) << snap.error();
    unschedulable = *snap;
    ASSERT_TRUE(c.exec("ROLLBACK TO s; RELEASE s"));
  }
  for (const std::string& snapshot : {std::string("{not a snapshot"), unschedulable}) {
    {
      auto map = state_->undo_history.lock();
      ASSERT_TRUE(map);
      (**map)[{admin_.id, p}].undo.back().snapshot = snapshot;
    }
    const std::string before = dump();
    EXPECT_FALSE(undo_redo(*state_, p, false));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(history(p).undo, "مدة A");
  }
}

TEST_F(UndoTest, ViewersCannotEditOrUndoAndScratchIsRefused) {
  const std::int64_t p = new_project();
  sign_in_new("viewer", "viewer");
  EXPECT_EQ(set_duration(*state_, p, "A", 3.0).error(), kRoleRefused);
  EXPECT_EQ(undo_redo(*state_, p, false).error(), kRoleRefused);
  EXPECT_TRUE(project_schedule(*state_, p));
  ASSERT_TRUE(logout(*state_));
  EXPECT_EQ(set_duration(*state_, p, "A", 3.0).error(), kSignInFirst);
}

TEST_F(UndoTest, ForgottenHistoryCannotBeAppliedToAnotherDatabase) {
  const std::int64_t p = new_project();
  ASSERT_TRUE(set_duration(*state_, p, "A", 7.0));
  forget_undo_history(*state_);
  EXPECT_EQ(undo_redo(*state_, p, false).error(), nothing_to_undo(false, UndoEnd::kRestore));
}

// A refusal names what took the user's steps: an ending keeps its cause
// until something else is below the oldest step (the limit) or, for redo,
// until the user's own step empties the list; a list already empty keeps
// its first cause; another user's step gives the plain texts.
TEST_F(UndoTest, RefusalsNameWhatEndedTheHistory) {
  const std::int64_t p = new_project();
  auto refusal = [&](bool redo) { return undo_redo(*state_, p, redo).error(); };
  ASSERT_TRUE(set_duration(*state_, p, "A", 5.0));
  ASSERT_TRUE(set_duration(*state_, p, "A", 6.0));
  ASSERT_TRUE(undo_redo(*state_, p, false));
  ASSERT_TRUE(set_data_date(*state_, p, 46010));
  EXPECT_EQ(refusal(false), nothing_to_undo(false, UndoEnd::kDataDate));
  EXPECT_EQ(refusal(true), nothing_to_undo(true, UndoEnd::kDataDate));
  // The buttons are told the same before anything is tried.
  EXPECT_EQ(undo_buttons(*state_, p)->undo_refusal, refusal(false));
  EXPECT_EQ(undo_buttons(*state_, p)->redo_refusal, refusal(true));
  end_undo_histories(*state_, p, UndoEnd::kSiteUpdate);  // nothing left to end
  EXPECT_EQ(refusal(false), nothing_to_undo(false, UndoEnd::kDataDate));

  // New steps, all taken back: the data date still lies below them; the
  // redo list holds steps again, so the refusal of redo is the plain one
  // once it is walked back.
  ASSERT_TRUE(set_duration(*state_, p, "A", 7.0));
  EXPECT_EQ(refusal(true), kNothingToRedo);
  ASSERT_TRUE(undo_redo(*state_, p, false));
  EXPECT_EQ(refusal(false), nothing_to_undo(false, UndoEnd::kDataDate));
  ASSERT_TRUE(undo_redo(*state_, p, true));
  EXPECT_EQ(refusal(true), kNothingToRedo);

  // Another user's step, then a phone's update: the first is why.
  sign_in_new("eng", "engineer");
  ASSERT_TRUE(set_duration(*state_, p, "C", 3.0));
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  end_undo_histories(*state_, p, UndoEnd::kSiteUpdate);
  EXPECT_EQ(refusal(false), kNothingToUndo);
  EXPECT_EQ(refusal(true), kNothingToRedo);

  // Thirty-one steps after an ending: the limit is what is below them, and
  // it blames nobody.
  ASSERT_TRUE(set_duration(*state_, p, "A", 8.0));
  end_undo_histories(*state_, p, UndoEnd::kWbs);
  for (int i = 1; i <= 31; ++i) ASSERT_TRUE(set_duration(*state_, p, "A", i));
  while (undo_redo(*state_, p, false)) {
  }
  EXPECT_EQ(refusal(false), kNoStepToUndo);
}

// Each refusal names what emptied its list, and only that: nobody when
// nothing was there or the user's own steps took it all, another user's step
// for a redo too, the memory budget; after a revert, a new step, its undo and
// another user's step, that step and not the older revert.
TEST_F(UndoTest, EachRefusalNamesItsOwnCause) {
  sign_in_new("eng", "engineer");
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  std::int64_t p = 0;
  double dur = 4.0;
  using Road = std::function<void()>;
  const Road step = [&] { ASSERT_TRUE(set_duration(*state_, p, "A", ++dur)); };
  const Road undo = [&] { ASSERT_TRUE(undo_redo(*state_, p, false)); };
  const Road others_step = [&] {
    ASSERT_TRUE(login(*state_, "eng", "password-1"));
    ASSERT_TRUE(set_duration(*state_, p, "C", ++dur));
    ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  };
  auto ended_by = [&](UndoEnd cause) -> Road {
    return [&, cause] { end_undo_histories(*state_, p, cause); };
  };
  // A history used since, whose snapshot fills the whole budget, and a push
  // elsewhere: every older history gives up its steps.
  const Road crowded_out = [&] {
    {
      auto map = state_->undo_history.lock();
      ASSERT_TRUE(map);
      UndoHistory& big = (**map)[{admin_.id + 100, p + 100}];
      big.undo.emplace_back().snapshot.reserve(kUndoBytes);
      big.pushed = std::numeric_limits<std::uint64_t>::max();
    }
    push_undo_label(*state_, p + 200, "تغيير", "{}");
  };
  const std::string other_redo = nothing_to_undo(true, UndoEnd::kOtherUser);
  const std::string budget_undo = nothing_to_undo(false, UndoEnd::kBudget);
  struct Case {
    const char* what;
    std::vector<Road> road;
    std::string undo, redo;  // the refusals; empty where the list holds a step
  };
  const Case cases[] = {
      {"nothing ever done", {}, std::string(kNoStepToUndo), std::string(kNothingToRedo)},
      {"the user's own undo", {step, undo}, std::string(kNoStepToUndo), ""},
      {"the user's own step", {step}, "", std::string(kNothingToRedo)},
      {"another user's step",
       {step, others_step},
       std::string(kNothingToUndo),
       std::string(kNothingToRedo)},
      {"another user's step after an undo",
       {step, undo, others_step},
       std::string(kNothingToUndo),
       other_redo},
      {"another user's step after a revert, a step and its undo",
       {step, ended_by(UndoEnd::kSiteRevert), step, undo, others_step},
       std::string(kNothingToUndo),
       other_redo},
      {"a phone's update after a step",
       {step, ended_by(UndoEnd::kSiteUpdate)},
       nothing_to_undo(false, UndoEnd::kSiteUpdate),
       std::string(kNothingToRedo)},
      {"the memory budget", {step, crowded_out}, budget_undo, std::string(kNothingToRedo)},
      {"the memory budget after an undo",
       {step, step, undo, crowded_out},
       budget_undo,
       nothing_to_undo(true, UndoEnd::kBudget)},
  };
  std::int64_t code = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p = new_project("R-" + std::to_string(++code));
    for (const Road& r : c.road) r();
    if (!c.undo.empty()) {
      EXPECT_EQ(undo_redo(*state_, p, false).error(), c.undo);
    }
    if (!c.redo.empty()) {
      EXPECT_EQ(undo_redo(*state_, p, true).error(), c.redo);
    }
  }
}

// The step an undo or redo moves to the other list is kept as a pushed one
// is: its snapshot holds only its own bytes, and it counts against the
// memory budget, which the histories used longest ago give up first.
TEST_F(UndoTest, AMovedStepIsKeptWithinTheBudgetLikeAPushedOne) {
  const std::int64_t p = new_project();
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    auto snapshot = capture_undo_snapshot(**db, p);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // A capture leaves room the step must not keep.
    ASSERT_GT(snapshot->capacity() - snapshot->size(), snapshot->size() / 8);
  }
  ASSERT_TRUE(set_duration(*state_, p, "A", 7.0));
  const std::pair<std::int64_t, std::int64_t> mine{admin_.id, p}, older{admin_.id + 1, p + 1};
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "redo" : "undo");
    {
      auto map = state_->undo_history.lock();
      ASSERT_TRUE(map);
      UndoHistory& full = (**map)[older];  // used before, and the budget's all
      full.undo.emplace_back().snapshot.reserve(kUndoBytes);
      full.pushed = 0;
    }
    ASSERT_TRUE(undo_redo(*state_, p, redo));
    auto map = state_->undo_history.lock();
    ASSERT_TRUE(map);
    const UndoHistory& moved_to = (**map)[mine];
    const std::string& kept = (redo ? moved_to.undo : moved_to.redo).back().snapshot;
    EXPECT_LE(kept.capacity() - kept.size(), kept.size() / 8);
    EXPECT_TRUE((**map)[older].undo.empty());
    EXPECT_EQ((**map)[older].undo_ended, UndoEnd::kBudget);
  }
}

}  // namespace
}  // namespace orvel::testing_support
