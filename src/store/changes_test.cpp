/*
 * Runs real edits on a fixture project and checks which change lists they end up in. Activities
 * and links are flattened into one string per list, so a single comparison covers membership,
 * order and content. The edits build on one another, and the expected sequence numbers depend on
 * the order in which the links are written.
 */
#include "store/changes.h"

#include <gtest/gtest.h>

#include "store/custom_activities.h"
#include "store/edits_testing.h"
#include "store/relations.h"

namespace orvel {
namespace {

using namespace testing_edits;

std::string ids(const std::vector<ActivityChange>& list) {
  std::string out;
  for (const ActivityChange& c : list) out += (out.empty() ? "" : ",") + c.act_id;
  return out;
}

std::string links(const std::vector<RelationChange>& list) {
  std::string out;
  for (const RelationChange& c : list)
    out += (out.empty() ? "" : ";") + std::to_string(c.seq) + "|" + c.pred + ">" + c.succ + "|" +
           c.kind + "|" + std::to_string(c.lag) + "|" + c.change;
  return out;
}

TEST(ProjectChanges, FreshProjectAndUnknownProjectHaveNone) {
  auto db = fixture_db();
  // Project 42 does not exist; it gives empty lists and not an error.
  for (std::int64_t project : {kProject, std::int64_t{42}}) {
    auto c = list_project_changes(db, project);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->added.empty() && c->cancelled.empty() && c->edited.empty() &&
                c->relations.empty());
  }
}

// The fixture's model has no basement: a marker in a name reads as "السرداب".
TEST(ProjectChanges, NamesShowTheBasementWord) {
  auto db = fixture_db();
  ASSERT_TRUE(update_activity_labels(db, kProject, "A100", "Digging {BF}", {}, {}, false));
  auto c = list_project_changes(db, kProject);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(ids(c->edited), "A100");
  EXPECT_EQ(c->edited[0].name, "Digging السرداب");
}

TEST(ProjectChanges, ListsEachKindOfDeviation) {
  auto db = fixture_db();
  NewActivity a;
  a.name = "Pergola";
  a.wbs = "P1";
  a.dur = 4;
  ASSERT_EQ(*insert_custom_activity(db, kProject, a), "N001");
  // N001 is cancelled and then renamed, yet it must show only as added and cancelled: the edited
  // list takes no custom activities.
  ASSERT_TRUE(set_activity_cancelled(db, kProject, "N001", true));
  ASSERT_TRUE(update_activity_labels(db, kProject, "N001", "Renamed custom", {}, {}, false));
  ASSERT_TRUE(update_activity_labels(db, kProject, "A100", "Digging", {}, {}, false));
  ASSERT_TRUE(set_activity_cancelled(db, kProject, "A100", true));
  // Renamed and set back by hand: no longer edited.
  ASSERT_TRUE(update_activity_labels(db, kProject, "A200", "Other", {}, {}, false));
  // Edits are found by comparing the current name with the original one, so restoring the text is
  // enough to leave the list.
  ASSERT_TRUE(update_activity_labels(db, kProject, "A200", "Footings", {}, {}, false));
  // An absent department compares as the empty text.
  run(db, "UPDATE prj_activities SET department='' WHERE act_id='A000'");
  // Only the executor differs here, which alone must put A300 among the edited.
  run(db, "UPDATE prj_activities SET executor='Crew Q' WHERE act_id='A300'");

  ASSERT_TRUE(upsert_relation(db, kProject, "A200", "A300", "FF", 0));  // seq 5, template 3 off
  ASSERT_TRUE(remove_relation(db, kProject, "A000", "A100"));
  ASSERT_TRUE(upsert_relation(db, kProject, "A000", "A200", "SS", 1));  // seq 6
  // The second write to the same pair updates row 6 in place: SS with lag 1 becomes FS with lag
  // -2, and the link still counts as added.
  ASSERT_TRUE(upsert_relation(db, kProject, "A000", "A200", "FS", -2));

  auto c = list_project_changes(db, kProject);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(ids(c->added), "N001");
  EXPECT_EQ(c->added[0].name, "Renamed custom");
  EXPECT_EQ(c->added[0].wbs, "P1");
  EXPECT_EQ(c->added[0].dur, 4.0);
  // A100 was cancelled last but comes first, because the lists follow seq and not the time of the
  // edit.
  EXPECT_EQ(ids(c->cancelled), "A100,N001");
  EXPECT_EQ(ids(c->edited), "A100,A300");
  // Replacing a template link gives two entries: the old row 3 as removed and the new row 5 as
  // changed.
  EXPECT_EQ(links(c->relations),
            "1|A000>A100|FS|0|removed;3|A200>A300|SS|2|removed;5|A200>A300|FF|0|changed;"
            "6|A000>A200|FS|-2|added");
}

}  // namespace
}  // namespace orvel
