#include "app/edit/undo_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmd/commands_testing.h"
#include "app/state.h"

namespace orvel::testing_support {
namespace {

// A history of UNDO and REDO steps of 100 bytes each, labelled by their
// place, pushed at PUSHED.
UndoHistory history_of(int undo, int redo, std::uint64_t pushed) {
  UndoHistory h;
  auto step = [](std::string label) {
    UndoStep s;
    s.label = std::move(label);
    s.snapshot = std::string(100, 's');
    return s;
  };
  for (int i = 0; i < undo; ++i) h.undo.push_back(step("u" + std::to_string(i)));
  for (int i = 0; i < redo; ++i) h.redo.push_back(step("r" + std::to_string(i)));
  h.pushed = pushed;
  return h;
}

std::vector<std::string> labels(const UndoHistory& h) {
  std::vector<std::string> out;
  for (const auto* list : {&h.undo, &h.redo})
    for (const UndoStep& step : *list) out.push_back(step.label);
  return out;
}

// Past the budget, the histories pushed to longest ago give up their
// oldest steps first; the history just pushed to gives up its own last
// and always keeps its newest step.
TEST(UndoHistoryBudget, TheHistoriesUsedLongestAgoGiveUpTheirOldestStepsFirst) {
  using Labels = std::vector<std::string>;
  struct Case {
    std::size_t budget;
    Labels old_one, middle, kept;
  };
  const Case cases[] = {
      {1000, {"u0", "u1", "u2", "r0"}, {"u0", "u1", "u2"}, {"u0", "u1", "u2"}},
      {650, {}, {"u0", "u1", "u2"}, {"u0", "u1", "u2"}},
      {450, {}, {"u2"}, {"u0", "u1", "u2"}},
      {250, {}, {}, {"u1", "u2"}},
      {50, {}, {}, {"u2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    UndoMap map;
    map[{1, 10}] = history_of(3, 0, 5);  // pushed last: kept
    map[{2, 10}] = history_of(3, 1, 1);  // pushed first
    map[{1, 11}] = history_of(3, 0, 3);
    trim_undo_histories(map, {1, 10}, c.budget);
    EXPECT_EQ(labels(map[{2, 10}]), c.old_one);
    EXPECT_EQ(labels(map[{1, 11}]), c.middle);
    EXPECT_EQ(labels(map[{1, 10}]), c.kept);
  }
}

// Each push marks its history as the latest, so an older project's steps
// go before those of a project changed since.
TEST(UndoHistoryBudget, APushMakesItsHistoryTheLatest) {
  auto state = seeded_state();
  for (std::int64_t project : {21, 22, 21}) {
    push_undo_label(*state, project, "✔ تغيير", std::string(100, 's'));
  }
  auto map = state->undo_history.lock();
  ASSERT_TRUE(map);
  ASSERT_EQ((*map)->size(), 2u);
  const UndoHistory& changed_last = (**map)[std::pair<std::int64_t, std::int64_t>(0, 21)];
  const UndoHistory& changed_before = (**map)[std::pair<std::int64_t, std::int64_t>(0, 22)];
  EXPECT_GT(changed_last.pushed, changed_before.pushed);
  trim_undo_histories(**map, {0, 21}, 200);
  EXPECT_TRUE(changed_before.undo.empty());
  EXPECT_EQ(changed_last.undo.size(), 2u);
}

}  // namespace
}  // namespace orvel::testing_support
