/*
 * Tests how progress updates from phones are applied, recognised when sent again, held by the
 * inspection gate, reverted and listed. A fixture supplies a database with one project, a user and
 * a paired phone; tests build an update, apply it, then compare the progress row and the stored
 * update with exact texts. Since an update is merged over the progress already there, many cases
 * first set that progress with save_actuals, and the order of applying matters. The last test
 * checks the hand-written selection of the newest updates against a plain SQL sort over 600
 * generated rows.
 */
#include "store/site_updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "store/db_testing.h"
#include "store/edits_testing.h"
#include "store/mobile.h"
#include "store/progress.h"
#include "store/qa.h"
#include "store/settings.h"

namespace orvel {
namespace {

using namespace testing_edits;

// Gives each test its own database, phone and user, with helpers that fill in the parts of an
// update a test does not care about.
class SiteUpdates : public ::testing::Test {
 protected:
  // The user is inserted under the fixed id 7 because apply() passes that id; the phone's id is
  // whatever pairing returns. ASSERT stops here when either step fails, as the tests below cannot
  // work without them.
  void SetUp() override {
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO users(id,username,display_name,pass_hash,role) "
                             "VALUES (7,'eng','م. سامي','x','engineer')"));
    auto dev = pair_device(db, "موبايل", "0123456789abcdef0123", std::nullopt);
    ASSERT_TRUE(dev) << dev.error();
    device = *dev;
  }

  // An update that passes the checks but carries no start, finish, fraction or note, so applied as
  // it is it changes no progress; tests set only the fields they study.
  SiteUpdateIn update(std::string uid, std::string act = "A100") {
    SiteUpdateIn u;
    u.uid = std::move(uid);
    u.project_id = kProject;
    u.act_id = std::move(act);
    u.at = "2026-01-02 09:30";
    return u;
  }

  // The outcome has three states: an error when refused, false when the uid was already stored,
  // true when stored now. Tests that need the last one use value_or(false), which counts the other
  // two as failure.
  Result<bool> apply(const SiteUpdateIn& u, std::vector<std::string> photos = {}) {
    return apply_site_update(db, device, 7, u, photos);
  }

  // Start, finish and fraction joined by bars. quote() turns a missing value into the word NULL,
  // so a row with nothing in it reads "NULL|NULL|NULL" and differs from no row at all, which gives
  // an empty text.
  std::string progress(const char* act = "A100") {
    return rows(db, std::string("SELECT quote(actual_start),quote(actual_finish),quote(pct) FROM "
                                "prj_progress WHERE project_id=1 AND act_id='") +
                        act + "'");
  }

  sql::Connection db = fixture_db();
  std::int64_t device = 0;
};

// Each case sets the previous progress, applies one update and checks three results: the merged
// progress, the replaced progress kept in `prev`, and whether the update was announced as a
// change. For "finish alone", a finish of 46010 with nothing before also fills the start with
// 46010 and the fraction with 1.0.
TEST_F(SiteUpdates, MergesOverThePreviousProgressAndKeepsIt) {
  constexpr const char* kNothingBefore = R"({"finish":null,"pct":null,"start":null})";
  // The prev_ fields are the progress before the update, the plain ones what the phone sends;
  // `progress` and `prev` are the exact texts expected afterwards.
  struct Case {
    const char* name;
    std::optional<std::int64_t> prev_start, prev_finish;
    std::optional<double> prev_pct;
    std::optional<std::int64_t> start, finish;
    std::optional<double> pct;
    const char* progress;
    const char* prev;
    bool moves = true;  // what an undo step holds changes
  } cases[] = {
      {"finish alone", {}, {}, {}, {}, 46010, {}, "46010|46010|1.0", kNothingBefore},
      {"pct alone", {}, {}, {}, {}, {}, 0.3, "NULL|NULL|0.3", kNothingBefore},
      {"start replaced",
       46001,
       {},
       0.2,
       46003,
       {},
       {},
       "46003|NULL|0.2",
       R"({"finish":null,"pct":0.2,"start":46001})"},
      {"start kept",
       46001,
       {},
       0.2,
       {},
       {},
       0.5,
       "46001|NULL|0.5",
       R"({"finish":null,"pct":0.2,"start":46001})"},
      {"same progress",
       46001,
       46005,
       1.0,
       {},
       {},
       1.0,
       "46001|46005|1.0",
       R"({"finish":46005,"pct":1.0,"start":46001})",
       false},
      {"a note alone",
       46001,
       {},
       0.2,
       {},
       {},
       {},
       "46001|NULL|0.2",
       R"({"finish":null,"pct":0.2,"start":46001})",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Written directly rather than by an earlier update, so that the previous progress is exactly
    // the case's and no extra row lands in site_updates.
    ASSERT_TRUE(save_actuals(db, kProject, "A100", c.prev_start, c.prev_finish, c.prev_pct));
    const std::string uid = "u" + std::to_string(++n);
    SiteUpdateIn u = update(uid);
    u.start = c.start;
    u.finish = c.finish;
    u.pct = c.pct;
    if (!c.start && !c.finish && !c.pct) u.note = "ملاحظة";
    // Must be asked before applying: once applied, the merged progress equals the stored one and
    // the answer would be false.
    EXPECT_EQ(site_update_moves_progress(db, u), c.moves) << c.name;
    auto r = apply(u, {uid + "_0.jpg"});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_TRUE(*r) << c.name;
    EXPECT_EQ(progress(), c.progress) << c.name;
    // The text is compared whole, so the order of the members (finish, pct, start) and the form of
    // numbers, such as 1.0, count as well.
    EXPECT_EQ(cell(db, "SELECT prev FROM site_updates WHERE uid='" + uid + "'"), c.prev) << c.name;
    ASSERT_TRUE(save_actuals(db, kProject, "A100", std::nullopt, std::nullopt, std::nullopt));
  }
  // The row keeps what the phone sent, not the merged progress.
  EXPECT_EQ(rows(db,
                 "SELECT uid,device_id,user_id,quote(pct),quote(start),quote(finish),photos,"
                 "quote(note) FROM site_updates WHERE uid='u1'"),
            "u1|1|7|NULL|NULL|46010|[\"u1_0.jpg\"]|NULL");
}

TEST_F(SiteUpdates, RefusalsChangeNothingAndARepeatIsNotApplied) {
  // The uid is trimmed only to see whether it is blank; it is stored and looked up with its
  // spaces, which is why the query below spells them out.
  SiteUpdateIn first = update(" spaced ");
  first.pct = 0.4;
  first.note = "  صبينا  ";
  ASSERT_TRUE(apply(first).value_or(false));
  EXPECT_EQ(cell(db, "SELECT note FROM site_updates WHERE uid=' spaced '"), "صبينا");
  // A dump of the whole database, so that the comparison after the refusals would notice a change
  // in any table.
  const std::string before = testing::database_dump(db);

  SiteUpdateIn repeat = first;
  // The repeat says something else, 0.9 instead of 0.4, yet nothing may change: apply looks up the
  // uid before it reads the rest of the update.
  repeat.pct = 0.9;
  auto again = apply(repeat);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);

  // The uids are at fault only in the first two cases, one blank and one of 65 bytes, just over
  // the limit of 64. The fractions cover both sides of the range, a percentage sent as 100 instead
  // of 1, and NaN, which no comparison accepts.
  struct Case {
    std::string uid;
    std::int64_t project;
    std::string act;
    std::optional<double> pct;
    std::string error;
  } cases[] = {
      {"   ", kProject, "A100", {}, std::string(kUpdateWithoutUid)},
      {std::string(65, 'x'), kProject, "A100", {}, std::string(kUpdateWithoutUid)},
      {"p", 9, "A100", {}, std::string(kUpdateProjectMissing)},
      {"a", kProject, "Z1", {}, "النشاط «Z1» غير موجود في المشروع"},
      {"r1", kProject, "A100", 1.01, std::string(kUpdatePctRange)},
      {"r2", kProject, "A100", -0.1, std::string(kUpdatePctRange)},
      {"r3", kProject, "A100", 100.0, std::string(kUpdatePctRange)},
      {"r4", kProject, "A100", std::nan(""), std::string(kUpdatePctRange)},
  };
  for (const Case& c : cases) {
    SiteUpdateIn u = update(c.uid, c.act);
    u.project_id = c.project;
    u.pct = c.pct;
    auto r = apply(u);
    ASSERT_FALSE(r) << c.uid;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(testing::database_dump(db), before);
  // Exactly 64 bytes is still allowed. This one writes, so it has to come after the dumps are
  // compared.
  EXPECT_TRUE(apply(update(std::string(64, 'y'))).value_or(false));
  // A deleted project is refused with the same message as one that never existed.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=1"));
  EXPECT_EQ(apply(update("gone")).error(), kUpdateProjectMissing);
}

// A uid answers for its own update only: sent again by its phone, or by
// another (the same phone paired anew) saying exactly what it said.
TEST_F(SiteUpdates, AStoredUidIsTheSameUpdateOnlyFromItsPhoneOrWordForWord) {
  // The note is given with spaces around it, so what is stored ("x") differs from what the phone
  // sent, and the comparisons below must allow for that.
  SiteUpdateIn first = update("u1");
  first.pct = 0.05;
  first.start = 46000;
  first.note = " x ";
  ASSERT_TRUE(apply(first, {"u1_0.jpg"}).value_or(false));
  auto stored = stored_site_update(db, "u1");
  ASSERT_TRUE(stored && *stored) << (stored ? "none" : stored.error());
  const StoredSiteUpdate& row = **stored;
  EXPECT_EQ(row.device_id, device);
  EXPECT_EQ(row.update.note, "x");
  EXPECT_EQ(row.update.photos, std::vector<std::string>{"u1_0.jpg"});
  auto none = stored_site_update(db, "u2");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // This id need not belong to a paired phone: same_site_update compares values in memory and
  // reads no table.
  const std::int64_t other = device + 1;
  // `change` edits a copy of the first update before it is compared. From the same phone the
  // answer is true whatever was changed, since the device decides first; from another phone each
  // field counts except the photos, which are left to the caller.
  struct Case {
    const char* what;
    std::int64_t device;
    std::function<void(SiteUpdateIn&)> change;
    bool same;
  } cases[] = {
      {"its phone, word for word", device, [](SiteUpdateIn&) {}, true},
      {"its phone, saying more", device, [](SiteUpdateIn& u) { u.pct = 0.9; }, true},
      {"another phone, word for word", other, [](SiteUpdateIn& u) { u.photos = {"p"}; }, true},
      {"another phone, the note spaced alike", other, [](SiteUpdateIn& u) { u.note = "x  "; },
       true},
      {"another phone, another fraction", other, [](SiteUpdateIn& u) { u.pct = 0.9; }, false},
      {"another phone, another note", other, [](SiteUpdateIn& u) { u.note = "y"; }, false},
      {"another phone, no note", other, [](SiteUpdateIn& u) { u.note.reset(); }, false},
      {"another phone, another activity", other, [](SiteUpdateIn& u) { u.act_id = "A200"; }, false},
      {"another phone, another time", other, [](SiteUpdateIn& u) { u.at += "1"; }, false},
      {"another phone, a finish", other, [](SiteUpdateIn& u) { u.finish = 46001; }, false},
      {"another phone, no start", other, [](SiteUpdateIn& u) { u.start.reset(); }, false},
  };
  for (const Case& c : cases) {
    SiteUpdateIn sent = first;
    c.change(sent);
    // The sent note is trimmed as it would be on storing, so both " x " and "x  " match the stored
    // "x".
    EXPECT_EQ(same_site_update(row, c.device, sent), c.same) << c.what;
  }

  // The new list replaces the old one rather than being added to it, so the first name has to be
  // passed again.
  ASSERT_TRUE(set_site_update_photos(db, "u1", {"u1_0.jpg", "u1_1.jpg"}));
  EXPECT_EQ(cell(db, "SELECT photos FROM site_updates WHERE uid='u1'"),
            R"(["u1_0.jpg","u1_1.jpg"])");
}

TEST_F(SiteUpdates, TheInspectionGateJudgesClosing) {
  // The name is changed so that the refusal's text can be checked with the name filled in.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_activities SET name='بلوك' WHERE act_id='A300'"));
  ASSERT_TRUE(set_setting(db, "qa_gate", "1"));
  SiteUpdateIn u = update("close", "A300");
  // A full fraction closes an activity even without a finish day, as long as no finish was stored
  // before.
  u.pct = 1.0;
  auto refused = apply(u);
  ASSERT_FALSE(refused);
  // Worded for the phone: the desktop's text sends the user to a window
  // the phone does not have.
  EXPECT_EQ(refused.error(),
            "«بلوك» محتاج استلام جودة مقبول قبل ما يتقفل — ابعت التحديث تاني بعد ما المكتب "
            "يسجّل الاستلام على أورفل");
  // The same gate asked directly gives the desktop's wording; apply_site_update takes only the
  // name from the gate and puts it in the phone's sentence.
  EXPECT_EQ(check_qa_gate(db, kProject, "A300", true).error(),
            "«بلوك» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)");
  // Only a note, while the share is already 1 and no finish is known: still closing.
  ASSERT_TRUE(save_actuals(db, kProject, "A300", std::nullopt, std::nullopt, 1.0));
  // The note carries no fraction, so the merge keeps the stored 1.0, and with no finish before
  // that counts as closing.
  SiteUpdateIn note = update("note", "A300");
  note.note = "ملاحظة";
  EXPECT_FALSE(apply(note));
  // With a finish known nothing closes any more.
  ASSERT_TRUE(save_actuals(db, kProject, "A300", 46000, 46002, 1.0));
  // The refused note left no row behind, so the same uid can be sent again and is stored now
  // instead of being taken for a repeat.
  EXPECT_TRUE(apply(note).value_or(false));
  u.uid = "again";
  EXPECT_TRUE(apply(u).value_or(false));
}

TEST_F(SiteUpdates, RevertWalksBackNewestFirstInOneChange) {
  // A delay cause on the same progress row keeps that row alive when its start, finish and
  // fraction are all emptied later.
  ASSERT_TRUE(save_delay(db, kProject, "A100", "owner", std::nullopt));
  // A sets the start and B the fraction, so each revert can be seen to take back its own part:
  // after B goes, the start 46001 from A is still there.
  SiteUpdateIn a = update("A");
  a.start = 46001;
  SiteUpdateIn b = update("B");
  b.pct = 0.6;
  ASSERT_TRUE(apply(a).value_or(false));
  ASSERT_TRUE(apply(b).value_or(false));
  EXPECT_EQ(progress(), "46001|NULL|0.6");

  // B is newer and still in force, and its `prev` was taken with A applied; going back past it
  // would leave the two out of step. Once B is reverted it no longer blocks A.
  EXPECT_EQ(revert_site_update(db, "A").error(), kUpdateNewerFirst);
  EXPECT_EQ(revert_site_update(db, "nope").error(), kUpdateMissing);
  auto rb = revert_site_update(db, "B");
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(rb->first, kProject);
  EXPECT_EQ(rb->second, "A100");
  EXPECT_EQ(progress(), "46001|NULL|NULL");
  EXPECT_EQ(revert_site_update(db, "B").error(), kUpdateReverted);
  ASSERT_TRUE(revert_site_update(db, "A"));
  // Back to nothing; the row stays for its delay cause.
  EXPECT_EQ(progress(), "NULL|NULL|NULL");
  EXPECT_EQ(cell(db, "SELECT delay_cause FROM prj_progress WHERE act_id='A100'"), "owner");
  EXPECT_EQ(cell(db, "SELECT group_concat(reverted) FROM site_updates"), "1,1");

  // A revert whose progress write fails leaves the update in force.
  SiteUpdateIn c = update("C", "A200");
  // Another activity is used, so the updates already reverted on A100 play no part.
  c.pct = 0.5;
  ASSERT_TRUE(apply(c).value_or(false));
  // Damages the kept progress with a fraction of 7, which save_actuals refuses. The revert returns
  // before the mark is set, so the update can still be reverted later.
  ASSERT_TRUE(sql::execute(db, "UPDATE site_updates SET prev='{\"pct\":7}' WHERE uid='C'"));
  EXPECT_FALSE(revert_site_update(db, "C"));
  EXPECT_EQ(cell(db, "SELECT reverted FROM site_updates WHERE uid='C'"), "0");
  // Text that is not JSON fails earlier, at parsing, before the transaction begins.
  ASSERT_TRUE(sql::execute(db, "UPDATE site_updates SET prev='not json' WHERE uid='C'"));
  EXPECT_FALSE(revert_site_update(db, "C"));
  // Mistyped members count as absent.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE site_updates SET "
                           "prev='{\"start\":1.5,\"finish\":\"x\",\"pct\":null}' WHERE uid='C'"));
  // 1.5 is not a whole day, "x" is not a number and null is no value, so all three members come
  // out as none. A200 has no delay cause to keep, and no progress row is left.
  ASSERT_TRUE(revert_site_update(db, "C"));
  EXPECT_EQ(progress("A200"), "");
}

TEST_F(SiteUpdates, ListNewestFirstOfLiveProjects) {
  // Three updates in quick succession, whose order in the list must then follow the order in which
  // they were stored.
  for (const char* uid : {"1", "2", "3"}) ASSERT_TRUE(apply(update(uid)).value_or(false));
  // A photo list that cannot be read becomes an empty one; it must not fail the whole listing.
  ASSERT_TRUE(sql::execute(db, "UPDATE site_updates SET photos='not a list' WHERE uid='2'"));
  // The activity no longer exists in the project. The row must still be listed, with the
  // activity's id standing in for its name.
  ASSERT_TRUE(sql::execute(db, "UPDATE site_updates SET act_id='GONE' WHERE uid='3'"));
  auto all = list_site_updates(db, std::nullopt, 100);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].uid, "3");  // same received time: the later stored first
  EXPECT_EQ((*all)[0].act_name, "GONE");
  EXPECT_EQ((*all)[1].photos.size(), 0u);
  EXPECT_EQ((*all)[2].act_name, "Dig");
  // A stored basement marker reads as the word of the project's model.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_activities SET name='Dig {BF}' WHERE act_id='A100'"));
  EXPECT_EQ((*list_site_updates(db, std::nullopt, 100))[2].act_name, "Dig السرداب");
  EXPECT_EQ((*all)[2].device, "موبايل");
  EXPECT_EQ((*all)[2].user_name, "م. سامي");
  EXPECT_EQ((*all)[2].project_code, "P-1");
  EXPECT_EQ(list_site_updates(db, std::nullopt, 1)->size(), 1u);
  EXPECT_EQ(list_site_updates(db, 2, 100)->size(), 0u);
  // Deleting the project hides its updates from both the general list and the list asked for by
  // its id; the rows themselves stay.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=1"));
  EXPECT_EQ(list_site_updates(db, std::nullopt, 100)->size(), 0u);
  EXPECT_EQ(list_site_updates(db, kProject, 100)->size(), 0u);
}

// The list picks the same updates in the same order as one SQL sort of
// them all, over many projects and activities, ties of receipt time, a
// deleted project, every kind of limit, and receipt times that are not text.
TEST_F(SiteUpdates, ListPicksWhatOneSortWouldPick) {
  // Adds projects 2 and 3, then 600 updates: u0 goes to project 1, u1 to 2, u2 to 3 and so on, 200
  // each, with 40 to each of five activities. Receipt times take only 41 values, so 14 or 15
  // updates share each one and ties are common. Forty per activity is more than the 16 older rows
  // after which newest_updates seeks past the rest.
  run(db, R"sql(
INSERT INTO projects(id,code,name,model_idx,start_date,calendar_id,template_id,template_version)
  SELECT 1+n,'P-'||(1+n),'Villa',1,46000,1,1,1 FROM (SELECT 1 AS n UNION SELECT 2);
UPDATE projects SET deleted_at='x' WHERE id=3;
WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM k WHERE n<599)
INSERT INTO site_updates(uid,project_id,act_id,device_id,at,received_at)
  SELECT 'u'||n, 1+(n*7)%3, 'A'||((n*13)%5)||'00', 1, '2026-01-02 09:30',
         datetime('2026-01-01','+'||((n*37)%41)||' minutes') FROM k;
)sql");
  // The uids in list order, joined by commas, so that one comparison covers both the choice and
  // the order.
  auto picked = [&](std::optional<std::int64_t> project, std::int64_t limit) {
    std::string out;
    auto list = list_site_updates(db, project, limit);
    EXPECT_TRUE(list) << list.error();
    if (list)
      for (const SiteUpdateRow& r : *list) out += r.uid + ",";
    return out;
  };
  // The reference answer: a single SQL statement that filters, sorts and cuts, using neither the
  // index walk nor the heap.
  auto sorted = [&](std::optional<std::int64_t> project, std::int64_t limit) {
    std::string out;
    auto st = sql::query(db,
                         "SELECT uid FROM site_updates WHERE (?1 IS NULL OR project_id=?1) AND "
                         "project_id IN (SELECT id FROM projects WHERE deleted_at IS NULL) "
                         "ORDER BY received_at DESC, rowid DESC LIMIT ?2",
                         project, limit);
    EXPECT_TRUE(st) << st.error();
    while (st && st->step().value_or(false)) out += st->text(0).value() + ",";
    return out;
  };
  struct Case {
    std::optional<std::int64_t> project;
    std::int64_t limit;
  };
  // The two live projects hold 400 updates, so 399 leaves out just one, while 1000 exceeds the 200
  // of project 2. Minus one means no limit and 0 nothing. Project 3 is deleted and 99 does not
  // exist.
  const std::vector<Case> cases = {{std::nullopt, 100},
                                   {std::nullopt, 1},
                                   {std::nullopt, 0},
                                   {std::nullopt, -1},
                                   {std::nullopt, 399},
                                   {1, 50},
                                   {2, 1000},
                                   {3, 100},
                                   {99, 100}};
  // The second round gives one update of the deleted project a receipt time that is not text. It
  // must change nothing, because newest_updates skips a deleted project before it looks at the
  // type of the time.
  for (bool blob : {false, true}) {
    // u2 is of the deleted project.
    if (blob) run(db, "UPDATE site_updates SET received_at=X'00' WHERE uid='u2'");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.project.value_or(0)) + "/" + std::to_string(c.limit) +
                   (blob ? " blob" : ""));
      const std::string want = sorted(c.project, c.limit);
      EXPECT_EQ(picked(c.project, c.limit), want);
      // Keeps the comparison from passing on two empty texts: the reference may be empty only for
      // a limit of 0 or for projects 3 and 99. With no project given, 1 stands in.
      EXPECT_EQ(want.empty(), c.limit == 0 || c.project.value_or(1) > 2);
    }
  }
  // One that sorts before all text and cannot be read fails the list, as before.
  run(db, "UPDATE site_updates SET received_at=X'00' WHERE uid='u0'");
  // u0 is in live project 1, so newest_updates gives up and SQLite's own sort decides. A blob
  // ranks above any text there, so it comes first in descending order and reading its time as text
  // fails.
  EXPECT_FALSE(list_site_updates(db, std::nullopt, 100));
  // Project 2 alone is still listed, since the walk is bounded to that project and does not meet
  // the bad row.
  EXPECT_EQ(picked(2, 5), sorted(2, 5));
}

}  // namespace
}  // namespace orvel
