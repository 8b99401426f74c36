/*
 * Drives the consultant commands through a fixture with a fake shell and a folder of its own. The
 * first test follows one project from no schedule, through an import and four refused files, to a
 * clear. The second covers a cancelled and an answered dialog, then what a viewer and a signed-out
 * user may do. Imports go through the fixture's `open`, which fills in the app, the state and the
 * project.
 */
#include "app/cmd/consultant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/cmd/file_commands_testing.h"
#include "app/dispatch/gates.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// One task in tab-separated lines: the %R values follow the column order of %F, so A1 is the
// task_code and 2024-03-05 the target_start_date.
const std::string kXer =
    "ERMHDR\t19.12\r\n%T\tTASK\r\n%F\ttask_code\ttask_name\ttarget_start_date\ttarget_end_date\r\n"
    "%R\tA1\tحفر\t2024-03-05\t2024-03-10\r\n";

class ConsultantCommands : public testing_support::FileCommandsTest {
 protected:
  // The base runs first, as it makes the folder that file() writes into.
  void SetUp() override {
    FileCommandsTest::SetUp();
    project_ = new_project();
  }

  Result<std::optional<ConsultantSchedule>> open(std::optional<std::string> path) {
    return consultant_open(app_, *state_, project_, std::move(path));
  }

  std::int64_t project_ = 0;
};

TEST_F(ConsultantCommands, ImportReadReplaceAndClear) {
  auto none = consultant_get(*state_, project_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto stored = open(file("Plan.XER", kXer));
  ASSERT_TRUE(stored && *stored) << stored.error();
  // The name keeps its capitals while the source is lower case, so an upper-case extension is
  // accepted.
  EXPECT_EQ((*stored)->file, "Plan.XER");
  EXPECT_EQ((*stored)->source, "xer");
  EXPECT_FALSE((*stored)->imported_at.empty());
  auto got = consultant_get(*state_, project_);
  ASSERT_TRUE(got && *got);
  // Comparing the JSON texts covers every serialised field at once.
  EXPECT_EQ(json::to_text(**got), json::to_text(**stored));

  // Refused files leave the stored programme as it was.
  EXPECT_EQ(error_of(open(file("plan.csv", kXer))), "الملف لازم يبقى XER أو XML أو XLSX");
  EXPECT_EQ(error_of(open(file("plan.xer", "not a programme"))), "الملف ده مش XER من بريمافيرا");
  EXPECT_EQ(error_of(open((dir_ / "missing.xer").string())),
            "تعذّرت قراءة الملف: No such file or directory");
  const fs::path big = dir_ / "big.xer";
  { std::ofstream(big) << "ERMHDR"; }
  // Resizing gives a file one byte over the limit, 67,108,865 bytes, without writing them out.
  fs::resize_file(big, kMaxConsultantFile + 1);
  EXPECT_EQ(error_of(open(big.string())), "تعذّرت قراءة الملف: حجمه أكبر من 64 MiB");
  got = consultant_get(*state_, project_);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->file, "Plan.XER");

  ASSERT_TRUE(consultant_clear(*state_, project_));
  EXPECT_FALSE(*consultant_get(*state_, project_));
}

TEST_F(ConsultantCommands, DialogAndGates) {
  // No answer is queued in the fake shell, which acts as a cancelled dialog: a success that holds
  // nothing, with one request recorded.
  auto cancelled = open(std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);
  ASSERT_EQ(shell_.dialogs.requests.size(), 1u);
  const platform::FileDialogRequest& r = shell_.dialogs.requests[0];
  EXPECT_FALSE(r.save);
  EXPECT_EQ(r.title, "جدول الاستشاري (بريمافيرا / MS Project / Excel)");
  EXPECT_EQ(r.filter.name, "جدول الاستشاري (*.xer; *.xml; *.xlsx)");
  EXPECT_EQ(r.filter.extension, "xer;*.xml;*.xlsx");

  shell_.dialogs.answers.push_back(file("p.xer", kXer));
  auto chosen = open(std::nullopt);
  ASSERT_TRUE(chosen && *chosen) << chosen.error();

  // A viewer reads the programme but can neither replace nor clear it.
  sign_in_new("viewer", "viewer");
  EXPECT_TRUE(consultant_get(*state_, project_));
  // The file itself is a valid one, so the refusal can come from the role alone.
  EXPECT_EQ(error_of(open(file("q.xer", kXer))), kRoleRefused);
  EXPECT_EQ(error_of(consultant_clear(*state_, project_)), kRoleRefused);
  EXPECT_EQ((*consultant_get(*state_, project_))->file, "p.xer");

  ASSERT_TRUE(logout(*state_));
  // Reading has a gate as well: it needs no role, but it does need a signed-in user.
  EXPECT_EQ(error_of(consultant_get(*state_, project_)), kSignInFirst);
}

}  // namespace
}  // namespace orvel
