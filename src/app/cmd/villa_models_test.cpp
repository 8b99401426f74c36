/*
 * Drives the villa-model commands with real files in a temporary folder, a scripted file dialog
 * and a real database. Each test starts with a fresh project and the administrator signed in.
 * Files are refused by kind, size, encoding and shape with exact messages, and a count of the
 * stored rows then shows that nothing slipped in. The later tests follow one drawing from import
 * to deletion, and check what a viewer may do.
 */
#include "app/cmd/villa_models.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/cmd/file_commands_testing.h"
#include "app/cmd/layer_maps.h"
#include "app/dispatch/router.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/edits_testing.h"
#include "store/villa_model.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Holds an additional "note" key beside the six parts of a drawing, so the round trip through the
// database and an exported file also shows that unknown keys survive.
constexpr const char* kDrawing =
    R"({"plot":{"w":20,"d":30},"axesX":{"A":0},"axesY":{"1":0},"levels":[0,3],)"
    R"("floors":[{"name":"أرضي","rects":[[0,0,10,8]]}],"columns":[["A","1"]],"note":"x"})";

class VillaCommands : public testing_support::FileCommandsTest {
 protected:
  // The base class comes first: it sets up the state that new_project writes to.
  void SetUp() override {
    FileCommandsTest::SetUp();
    project_ = new_project("V-1");
  }
  // Gives a result as one string, with "|" between columns and ";" between rows. The lock lasts
  // for this call only, so commands can run between queries.
  std::string query(const std::string& sql) {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing_edits::rows(**db, sql) : std::string();
  }
  std::int64_t project_ = 0;
};

TEST_F(VillaCommands, ReadingAFileStoresNothing) {
  // The file begins with a UTF-8 byte order mark, which must be accepted and must not show up in
  // the model.
  const std::string path = file("plan.rev.json", std::string("\xEF\xBB\xBF") + kDrawing);
  auto read = villa_model_read(app_, *state_, path);
  ASSERT_TRUE(read && *read) << read.error();
  // The answer's keys come in the order file, model, name, and the model keeps the file's own
  // order, with "plot" first.
  EXPECT_TRUE(json::write(**read).starts_with(R"({"file":"plan.rev.json","model":{"plot")"));
  EXPECT_EQ((*read)->find("name")->as_string(), "plan.rev");
  EXPECT_EQ(query("SELECT count(*) FROM prj_villa_models"), "0");

  // The dialog opens when no path is given; cancelled, the answer is null.
  auto cancelled = villa_model_read(app_, *state_, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  // One request after two calls: the first had a path and opened no dialog.
  ASSERT_EQ(shell_.dialogs.requests.size(), 1u);
  EXPECT_FALSE(shell_.dialogs.requests[0].save);
  EXPECT_EQ(shell_.dialogs.requests[0].title, "استيراد موديل الفيلا من اللوحات");
  EXPECT_EQ(shell_.dialogs.requests[0].filter.name, "موديل الفيلا (*.json)");
}

TEST_F(VillaCommands, FilesAreCheckedBeforeTheyAreRead) {
  const std::string fifo = (dir_ / "pipe.json").string();
  // Opening a pipe that nobody writes to would normally block, so the reader has to see what kind
  // of file it is before it waits for data.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Larger than a drawing may be: refused from its size alone.
  const std::string big = (dir_ / "big.json").string();
  // Makes an empty file and stretches it to one byte over the limit, the smallest size that must
  // be refused, without writing that much data.
  fs::resize_file(file("big.json", ""), kVillaModelMaxBytes + 1);
  // The byte E9 is a Latin-1 letter but starts an incomplete sequence in UTF-8. The empty list is
  // valid JSON and is taken as a drawing given by position, with 0 of its 6 parts.
  const struct {
    std::string path, error;
  } cases[] = {
      {fifo, "تعذّرت قراءة الملف: Not a regular file"},
      {dir_.string(), "تعذّرت قراءة الملف: Is a directory"},
      {(dir_ / "missing.json").string(), "تعذّرت قراءة الملف: No such file or directory"},
      {big, "ملف الموديل كبير جداً"},
      {file("latin.json", "{\"a\":\"\xE9\"}"), "الملف ليس نصاً (JSON UTF-8)"},
      {file("list.json", "[]"),
       "الملف ليس موديل فيلا (plot / axesX / axesY / levels / floors / columns): invalid length "
       "0, expected struct Model with 6 elements at line 1 column 2"},
  };
  // Reading and importing must refuse a file with the same words, since both go through the same
  // checks.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(villa_model_read(app_, *state_, c.path)), c.error) << c.path;
    EXPECT_EQ(error_of(villa_model_import(app_, *state_, project_, c.path)), c.error) << c.path;
  }
  EXPECT_EQ(query("SELECT count(*) FROM prj_villa_models"), "0");
}

// A drawing's arrays of the wrong length, read from a file through the
// page's call: too few values name what was wanted, too many say so with
// the number found, each placed in the file.
TEST_F(VillaCommands, ArraysOfTheWrongLengthAreNamed) {
  // All on one line, so the columns in the errors can be counted. This head has 56 characters and
  // the levels and opening of floors add 25, so a floor starts at column 82 and an empty one,
  // "[]", closes at 83.
  const std::string head = R"({"plot":{"w":20,"d":30},"axesX":{"A":0},"axesY":{"1":0},)";
  const std::string tail = R"(,"columns":[["A","1"]]})";
  // FLOOR as the drawing's only floor, with two levels.
  auto with_floor = [&](const std::string& floor) {
    return head + R"("levels":[0,3],"floors":[)" + floor + "]" + tail;
  };
  // The same drawing given by position instead of by key. It is left unclosed so that a case can
  // end it with "]" or add a seventh value first.
  const std::string model = R"([{"w":20,"d":30},{"A":0},{"1":0},[0,3],)"
                            R"([{"name":"a","rects":[[0,0,10,8]]}],[["A","1"]])";
  // Too few values are reported at the closing bracket, too many at the last character before it:
  // in {"plot":[20,30,1] the 1 is column 16 and the bracket 17. A floor may leave out its third
  // value, so two are enough. Parsing stops at the first error: a second "plot" is refused at its
  // key, column 22, before its array of three is looked at.
  const struct {
    std::string text, error;  // "" reads
  } cases[] = {
      {R"({"plot":[20,30,1],"axesX":{"A":0}})",
       "invalid length 3, expected fewer elements in array at line 1 column 16"},
      {R"({"plot":[20]})",
       "invalid length 1, expected struct Plot with 2 elements at line 1 column 12"},
      {with_floor(R"({"name":"a","polygon":[[0,0],[5,0],[0,0,1]]})"),
       "invalid length 3, expected fewer elements in array at line 1 column 122"},
      {with_floor(R"({"name":"a","polygon":[[0,0],[5,0],[0]]})"),
       "invalid length 1, expected an array of length 2 at line 1 column 119"},
      {with_floor(R"({"name":"a","polygon":[[0,0],[5,0],5]})"),
       "invalid type: integer `5`, expected an array of length 2 at line 1 column 117"},
      {with_floor(R"({"name":"a","rects":[[0,0,10,8,[1],{"x":[]}]]})"),
       "invalid length 6, expected fewer elements in array at line 1 column 113"},
      {with_floor(R"({"name":"a","rects":[[0,0,10]]})"),
       "invalid length 3, expected an array of length 4 at line 1 column 110"},
      {with_floor(R"(["a",[[0,0,10,8]],[],null])"),
       "invalid length 4, expected fewer elements in array at line 1 column 103"},
      {with_floor(R"([])"),
       "invalid length 0, expected struct Floor with 3 elements at line 1 column 83"},
      {with_floor(R"(["a",[[0,0,10,8]]])"), ""},
      {model + "]", ""},
      {model + R"(,{"mep":{}}])",
       "invalid length 7, expected fewer elements in array at line 1 column 88"},
      {R"([{"w":20,"d":30},{"A":0},{"1":0},[0,3],[]])",
       "invalid length 5, expected struct Model with 6 elements at line 1 column 42"},
      {R"({"plot":[20,30,1],"plot":[20,30]})",
       "invalid length 3, expected fewer elements in array at line 1 column 16"},
      {R"({"plot":[20,30],"plot":[20,30,1]})", "duplicate field `plot` at line 1 column 22"},
  };
  const std::string prefix =
      "الملف ليس موديل فيلا (plot / axesX / axesY / levels / floors / columns): ";
  for (const auto& c : cases) {
    std::string reply;
    Invocation call;
    call.command = "villa_model_read";
    call.payload = json::Value::object();
    call.payload->set("path", file("drawing.json", c.text));
    call.app = &app_;
    call.state = state_.get();
    // An empty reply means success, matching the empty error of the cases that read.
    call.respond = [&](Result<std::string> r) { reply = r ? "" : r.error(); };
    ASSERT_TRUE(invoke_handler(std::move(call)));
    EXPECT_EQ(reply, c.error.empty() ? "" : prefix + c.error) << c.text;
  }
  EXPECT_EQ(query("SELECT count(*) FROM prj_villa_models"), "0");
}

TEST_F(VillaCommands, ImportSaveGetExportAndDelete) {
  // Import and save both write to the same project. The single value returned by the query below
  // shows that the second replaced the first instead of adding a row.
  auto imported = villa_model_import(app_, *state_, project_, file("plan.rev.json", kDrawing));
  ASSERT_TRUE(imported && *imported) << imported.error();
  EXPECT_EQ((*imported)->name, "plan.rev");
  auto saved = villa_model_save(*state_, project_, "Villa: A/1", kDrawing);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(query("SELECT imported_by FROM prj_villa_models"), std::to_string(admin_.id));

  // Exported over an older file: replaced whole, nothing left beside it.
  const std::string out = file("out.json", "old");
  auto written = villa_model_export(app_, *state_, project_, out);
  ASSERT_TRUE(written && *written) << written.error();
  const std::string text = slurp(out);
  // The drawing was given with "plot" first, so "axesX" at the top shows that export sorts the
  // keys.
  EXPECT_TRUE(text.starts_with("{\n  \"axesX\": {\n    \"A\": 0\n  },")) << text;
  auto back = json::parse(text);
  ASSERT_TRUE(back);
  // Equal by content, although the keys now stand in a different order.
  EXPECT_EQ(*back, *json::parse(kDrawing));
  // plan.rev.json and out.json, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  // A folder that cannot be written: the old file stays.
  EXPECT_TRUE(error_of(villa_model_export(app_, *state_, project_, (dir_ / "no/x.json").string()))
                  .starts_with("تعذّر الحفظ: "));

  // The dialog offers the drawing's name made file-safe.
  auto cancelled = villa_model_export(app_, *state_, project_, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  ASSERT_FALSE(shell_.dialogs.requests.empty());
  EXPECT_TRUE(shell_.dialogs.requests.back().save);
  // The stored name is "Villa: A/1"; the colon and the slash, which file names cannot carry
  // everywhere, each become "_".
  EXPECT_EQ(shell_.dialogs.requests.back().initial_name, "Villa_ A_1.json");
  EXPECT_EQ(villa_model_file_name("Villa A"), "Villa A.json");
  EXPECT_EQ(villa_model_file_name(""), "villa_model.json");

  ASSERT_TRUE(villa_model_delete(*state_, project_));
  auto none = villa_model_get(*state_, project_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(error_of(villa_model_export(app_, *state_, project_, out)), "المشروع مالوش موديل");
  // Two villa_model rows, one for the import and one for the save, then the deletion. Reading and
  // exporting leave no row.
  EXPECT_EQ(query("SELECT action, user_id FROM audit_log WHERE action LIKE 'villa%' ORDER BY id"),
            "villa_model|" + std::to_string(admin_.id) + ";villa_model|" +
                std::to_string(admin_.id) + ";villa_model_delete|" + std::to_string(admin_.id));
  // Nothing left to delete: still no error.
  EXPECT_TRUE(villa_model_delete(*state_, project_));
}

TEST_F(VillaCommands, GatesOfDrawingsAndLayerMaps) {
  // Saved while the administrator is still signed in, so that the viewer has a layer map to read.
  // Everything after the next line runs as the viewer.
  ASSERT_TRUE(dxf_template_save(*state_, "مكتب", R"({"axes":"A-GRID"})"));
  sign_in_new("viewer", "viewer");
  const std::string refused = "هذه الصلاحية غير متاحة لحسابك";
  EXPECT_TRUE(villa_model_get(*state_, project_));
  EXPECT_EQ(error_of(villa_model_save(*state_, project_, "x", kDrawing)), refused);
  // Called without a path on purpose: if the gate came after the choice of file, a dialog would be
  // recorded.
  EXPECT_EQ(error_of(villa_model_read(app_, *state_, std::nullopt)), refused);
  EXPECT_EQ(error_of(villa_model_delete(*state_, project_)), refused);
  EXPECT_TRUE(shell_.dialogs.requests.empty()) << "no dialog before the gate";
  auto maps = dxf_templates(*state_);
  ASSERT_TRUE(maps) << maps.error();
  ASSERT_EQ(maps->size(), 1u);
  EXPECT_EQ(json::write((*maps)[0].map), R"({"axes":"A-GRID"})");
  EXPECT_EQ(error_of(dxf_template_save(*state_, "مكتب", "{}")), refused);
  EXPECT_EQ(error_of(dxf_template_delete(*state_, "مكتب")), refused);
  // One row, from the administrator: the refused save and deletion left no trace.
  EXPECT_EQ(query("SELECT user_id FROM audit_log WHERE action='dxf_template'"),
            std::to_string(admin_.id));
}

}  // namespace
}  // namespace orvel
