#include "app/cmd/takeoff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/cmd/file_commands_testing.h"
#include "app/dispatch/gates.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class TakeoffCommands : public testing_support::FileCommandsTest {
 protected:
  void SetUp() override {
    FileCommandsTest::SetUp();
    // The slash in the code is deliberate input: the suggested file name checked below must turn
    // V/1 into V_1.
    project_ = new_project("V/1");
  }

  std::int64_t audits() {
    auto db = state_->db.lock();
    // Counts only the rows of hasr_send, so audit rows from the fixture's own setup cannot disturb
    // the expected numbers.
    return *sql::query_i64(**db, "SELECT count(*) FROM audit_log WHERE action='hasr_send'");
  }

  std::int64_t project_ = 0;
};

TEST_F(TakeoffCommands, SendWritesTheFileAndAuditsIt) {
  const std::string path = (dir_ / "out.ohx").string();
  auto sent = hasr_send(app_, *state_, project_, "2025-03-01T14:05:00", path);
  ASSERT_TRUE(sent && *sent) << sent.error();
  EXPECT_EQ(**sent, path);
  const std::string text = slurp(path);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"orvel-hasr\""));
  EXPECT_NE(text.find("\"created\": \"2025-03-01T14:05:00\""), std::string::npos);
  EXPECT_EQ(audits(), 1);
  {
    // The guard lives in its own block because the next hasr_send locks the same database.
    auto db = state_->db.lock();
    auto row = sql::query_row(**db,
                              "SELECT entity, entity_id, details FROM audit_log WHERE "
                              "action='hasr_send'");
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(*row->text(0), "project");
    EXPECT_EQ(*row->text(1), std::to_string(project_));
    EXPECT_EQ(*row->text(2), path);
  }

  // The save dialog starts with the suggested name; cancelling writes nothing.
  auto cancelled = hasr_send(app_, *state_, project_, "", std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);
  // Exactly one request: the first send was given its path and so showed no dialog.
  ASSERT_EQ(shell_.dialogs.requests.size(), 1u);
  EXPECT_TRUE(shell_.dialogs.requests[0].save);
  EXPECT_EQ(shell_.dialogs.requests[0].title, "إرسال المشروع لحصر");
  EXPECT_EQ(shell_.dialogs.requests[0].initial_name, "V_1_أورفل_لحصر.ohx");
  EXPECT_EQ(shell_.dialogs.requests[0].filter.name, "ملف تبادل أورفل – حصر (*.ohx)");
  EXPECT_EQ(audits(), 1);

  // Both the time and the folder are bad here. Getting the time error shows that the time is
  // checked before anything is written; the next call, with a valid time, reaches the write and
  // reports the folder.
  EXPECT_EQ(
      error_of(hasr_send(app_, *state_, project_, "x", (dir_ / "missing" / "out.ohx").string())),
      "وقت غير صالح");
  EXPECT_EQ(
      error_of(hasr_send(app_, *state_, project_, "", (dir_ / "missing" / "out.ohx").string())),
      "تعذّرت كتابة الملف: الملف أو المجلد غير موجود: No such file or directory");
}

TEST_F(TakeoffCommands, NowTexts) {
  const std::string path = (dir_ / "t.ohx").string();
  // The accepted texts cover the empty one, odd but permitted characters, and the limit of 25
  // bytes.
  for (const char* ok : {"", "2025-03-01T14:05:00", "T--::0", "1234567890123456789012345"})
    EXPECT_TRUE(hasr_send(app_, *state_, project_, ok, path)) << ok;
  // Refused in turn for the "+", for the space, for being 26 bytes long, and for digits outside
  // ASCII.
  for (const char* bad :
       {"2025-03-01T14:05:00+03:00", "2025-03-01 14:05", "12345678901234567890123456", "٢٠٢٥"})
    EXPECT_EQ(error_of(hasr_send(app_, *state_, project_, bad, path)), "وقت غير صالح") << bad;
}

TEST_F(TakeoffCommands, OpenPreviewsTheFile) {
  const std::string path = (dir_ / "out.ohx").string();
  ASSERT_TRUE(hasr_send(app_, *state_, project_, "", path));
  auto opened = hasr_open(app_, *state_, path);
  ASSERT_TRUE(opened && *opened) << opened.error();
  EXPECT_EQ((*opened)->path, path);
  EXPECT_EQ((*opened)->preview.suggested_model, 13);
  EXPECT_EQ((*opened)->preview.from, "orvel");
  EXPECT_GT((*opened)->preview.activities, 0u);

  auto cancelled = hasr_open(app_, *state_, std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(shell_.dialogs.requests.back().title, "مشروع جديد من حصر");
  EXPECT_FALSE(shell_.dialogs.requests.back().save);

  sign_in_new("viewer", "viewer");
  // The viewer is refused with a path that opened a moment ago, so the refusal comes from the role
  // and not from the file.
  EXPECT_EQ(error_of(hasr_open(app_, *state_, path)), kRoleRefused);
  EXPECT_TRUE(hasr_send(app_, *state_, project_, "", path));  // any signed-in user may send
}

}  // namespace
}  // namespace orvel
