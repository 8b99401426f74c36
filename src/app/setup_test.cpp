#include "app/setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/cmd/calendars.h"
#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "core/failure_text.h"
#include "platform/fake_shell.h"
#include "platform/folder_lock.h"
#include "platform/test_dir.h"
#include "store/db.h"
#include "store/projects.h"
#include "store/result_figures.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("setup");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "work");
    const char* old = std::getenv("XDG_DATA_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path file(const std::string& name) {
    fs::path p = root_ / "work" / name;
    std::ofstream(p) << "{}";
    return p;
  }
  fs::path app_dir() const { return root_ / "data/com.corvantis.planner"; }
  // The admin signed in and twenty villas of the company template: their
  // ids, fewer after a failure.
  static std::vector<std::int64_t> admin_and_villas(AppState& state) {
    std::vector<std::int64_t> ids;
    auto admin = create_admin(state, "admin", "المدير", "secret-pass");
    EXPECT_TRUE(admin) << admin.error();
    for (int i = 0; admin && i < 20; ++i) {
      NewProjectInput in;
      in.code = "V-" + std::to_string(i);
      in.name = "فيلا";
      in.model_idx = 13;
      in.start = 20000;
      auto made = create_project(state, in);
      EXPECT_TRUE(made) << made.error();
      if (!made) break;
      ids.push_back(made->project_id);
    }
    return ids;
  }

  fs::path root_;
  std::optional<std::string> saved_;
  platform::FakeShell shell_;
  platform::FakeOpener opener_;
};

TEST_F(SetupTest, PickOpenFileArgTakesTheFirstExistingProjectFile) {
  std::string upper = file("Villa.CVPROJ").string();
  std::string lower = file("b.cvproj").string();
  std::string text = file("notes.txt").string();
  fs::create_directories(root_ / "work/folder.cvproj");
  std::string dir = (root_ / "work/folder.cvproj").string();
  std::string further = file("c.cvproj.bak").string();
  std::string missing = (root_ / "work/missing.cvproj").string();
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> pick;
  } cases[] = {
      {{"orvel", text, upper}, upper},
      {{"orvel", missing, lower, upper}, lower},
      {{"orvel", dir, further, ""}, std::nullopt},
      {{upper}, std::nullopt},  // the program path is never picked
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_open_file_arg(c.args), c.pick);
}

TEST_F(SetupTest, SetupOpensTheDatabaseAndRegistersTheState) {
  std::string project = file("p.cvproj").string();
  AppHandle app(shell_, opener_, {"orvel", project});
  ASSERT_TRUE(setup_app(app));
  ASSERT_NE(app.state(), nullptr);
  EXPECT_EQ(app.state()->db_path, (app_dir() / "corvantis.db").string());
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "corvantis.db"));
  EXPECT_EQ(fs::status(app_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(**app.state()->pending_open_file.lock(), project);
  EXPECT_EQ(**app.state()->session.lock(), std::nullopt);
  auto db = app.state()->db.lock();
  auto fk = sql::query_i64(**db, "PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  EXPECT_EQ(*fk, 1);
  EXPECT_TRUE(shell_.dialogs.boxes.empty());
}

TEST_F(SetupTest, SetupSeedsOnceAndKeepsAStoredXerTemplate) {
  auto counts = [](sql::Connection& c) {
    return std::pair(
        *sql::query_i64(c, "SELECT count(*) FROM templates"),
        *sql::query_i64(c, "SELECT count(*) FROM settings WHERE key='xer_template_v1'"));
  };
  std::pair<int64_t, int64_t> first;
  {
    AppHandle app(shell_, opener_, {"orvel"});
    ASSERT_TRUE(setup_app(app));
    auto db = app.state()->db.lock();
    first = counts(**db);
    EXPECT_GT(first.first, 0);
    EXPECT_EQ(first.second, 1);
    ASSERT_TRUE(sql::execute(**db, "UPDATE settings SET value='kept' WHERE key='xer_template_v1'"));
  }
  AppHandle again(shell_, opener_, {"orvel"});
  ASSERT_TRUE(setup_app(again));
  auto db = again.state()->db.lock();
  EXPECT_EQ(counts(**db), first);
  EXPECT_EQ(
      *sql::query_row(**db, "SELECT value FROM settings WHERE key='xer_template_v1'")->text(0),
      "kept");
}

TEST_F(SetupTest, ASecondRegistrationKeepsTheFirstState) {
  AppHandle app(shell_, opener_, {"orvel"});
  ASSERT_TRUE(setup_app(app));
  AppState* first = app.state();
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(app.state(), first);
}

TEST_F(SetupTest, DatabaseFailureShowsTheErrorBoxWithItsText) {
  fs::create_directories(app_dir() / "corvantis.db");  // a folder where the file should be
  AppHandle app(shell_, opener_, {"orvel"});
  auto s = setup_app(app);
  ASSERT_FALSE(s);
  ASSERT_EQ(shell_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(shell_.dialogs.boxes[0], s.error());
  EXPECT_FALSE(s.error().empty());
  EXPECT_EQ(app.state(), nullptr);
}

TEST_F(SetupTest, FolderFailureEndsWithoutABoxButSaysWhyOnStandardError) {
  std::ofstream(app_dir()) << "a file where the folder should be";
  AppHandle app(shell_, opener_, {"orvel"});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(setup_app(app));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shell_.dialogs.boxes.empty());
  EXPECT_EQ(said.rfind("error while running Orvel: " + std::string(kUnusableFolderText) + " " +
                           app_dir().string() + ": ",
                       0),
            0u)
      << said;
}

TEST_F(SetupTest, FolderHeldByAnotherProcessShowsTheBox) {
  fs::create_directories(app_dir());
  auto held = platform::FolderLock::acquire(app_dir());
  ASSERT_TRUE(held) << held.error();
  AppHandle app(shell_, opener_, {"orvel"});
  auto s = setup_app(app);
  ASSERT_FALSE(s);
  ASSERT_EQ(shell_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(shell_.dialogs.boxes[0],
            std::string(platform::kFolderInUseText) + ": " + app_dir().string());
  EXPECT_EQ(app.state(), nullptr);
  EXPECT_FALSE(fs::exists(app_dir() / "corvantis.db"));  // the database was never opened
}

TEST_F(SetupTest, SecondStartStoresThePathAndSendsOpenFile) {
  AppHandle app(shell_, opener_, {"orvel"});
  // Before set-up: the window is raised, the path is dropped, no event.
  file("a.cvproj");
  on_second_instance(app, {"orvel", "a.cvproj"}, (root_ / "work").string());
  EXPECT_EQ(shell_.presented, 1);
  EXPECT_TRUE(shell_.events.empty());

  ASSERT_TRUE(setup_app(app));
  file("b.cvproj");
  // Relative names are resolved against the second process's folder.
  on_second_instance(app, {"orvel", "a.cvproj"}, (root_ / "work").string());
  on_second_instance(app, {"orvel", "b.cvproj"}, (root_ / "work").string());
  on_second_instance(app, {"orvel"}, (root_ / "work").string());  // no file: no event
  EXPECT_EQ(shell_.presented, 4);
  ASSERT_EQ(shell_.events.size(), 2u);
  EXPECT_EQ(shell_.events[0], (std::pair<std::string, std::string>{"open-file", "null"}));

  AppState& st = *app.state();
  // Nobody signed in: none, and the path stays.
  EXPECT_EQ(*take_open_file(st, false), std::nullopt);
  EXPECT_EQ(*take_open_file(st, true), (root_ / "work/b.cvproj").string());
  EXPECT_EQ(*take_open_file(st, true), std::nullopt);
}

TEST_F(SetupTest, TakeOpenFileReportsAPoisonedLock) {
  AppHandle app(shell_, opener_, {"orvel"});
  ASSERT_TRUE(setup_app(app));
  app.state()->pending_open_file.poison();
  auto r = take_open_file(*app.state(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPoisonedLock);
  // A second start still sends the event; the path is dropped.
  file("c.cvproj");
  on_second_instance(app, {"orvel", "c.cvproj"}, (root_ / "work").string());
  EXPECT_EQ(shell_.events.size(), 1u);
}

// What earlier runs left behind goes at the start: a drawing conversion's or
// a workbook's folder whose process has ended, a nameless workbook folder of
// an older version once a day old, the hidden work files of a copy and of a
// restore. A folder of a process still running (another data folder's run),
// a younger nameless workbook folder and everything else stay.
TEST_F(SetupTest, SetupSweepsWhatEarlierRunsLeft) {
  const fs::path tmp = root_ / "tmp";
  const fs::path backups = root_ / "Documents" / "Orvel" / "Backups";
  fs::create_directories(tmp);
  fs::create_directories(backups);
  fs::create_directories(app_dir());
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* key : {"TMPDIR", "HOME"}) {
    const char* old = std::getenv(key);
    saved[key] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("HOME", root_.c_str(), 1);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());
  const std::vector<fs::path> swept = {
      tmp / ("orvel_dwg_" + dead + "_AbC123"), tmp / ("orvel-xlsx-" + dead + "-AbC123"),
      tmp / "orvel-xlsx-Old123", backups / (".Orvel_1.db.part-" + dead + "-AbC123"),
      app_dir() / (".orvel-restore-" + dead + "-AbC123")};
  const std::vector<fs::path> kept = {tmp / ("orvel_dwg_" + alive + "_AbC123"),
                                      tmp / "orvel-xlsx-New123",
                                      tmp / "orvel_update_AbC123",
                                      tmp / "other-Old123",
                                      backups / "Orvel_1.db",
                                      tmp / ("orvel-xlsx-" + alive + "-AbC123")};
  for (const auto& p :
       {swept[0], swept[1], swept[2], kept[0], kept[1], kept[2], kept[3], kept[5]}) {
    fs::create_directories(p / "inside");
  }
  for (const auto& p : {swept[3], swept[4], kept[4]}) std::ofstream(p) << "x";
  const auto now = fs::file_time_type::clock::now();
  for (const auto& p : {swept[0], swept[1], kept[0], kept[1], kept[2], kept[3], kept[5]})
    fs::last_write_time(p, now - std::chrono::hours(2));
  fs::last_write_time(swept[2], now - std::chrono::hours(48));
  AppHandle app(shell_, opener_, {"orvel"});
  ASSERT_TRUE(setup_app(app));
  for (const auto& [key, value] : saved)
    value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// A start that finds many of the list's figures missing (no file kept
// beside the database, or one whose mark no longer holds) counts them on a
// reader while the user signs in; the first list shows that count's figures
// (rows changed behind the program's back after it, the database's mark
// kept, still show the count's), and the reader goes back to the pool when
// the count ends, list or not (a restore waits for every reader to come
// back). Ended at once, the count stops and the program ends whole.
TEST_F(SetupTest, AStartMissingTheListsFiguresCountsThemAheadOnAReader) {
  const fs::path kept = app_dir() / "corvantis.db.figures";
  std::vector<std::int64_t> ids;
  std::string stale;  // a kept file of an earlier mark
  {
    AppHandle app(shell_, opener_, {"orvel"});
    ASSERT_TRUE(setup_app(app));
    AppState& state = *app.state();
    EXPECT_EQ(state.figures_ahead, nullptr) << "no projects, nothing to count";
    EXPECT_NE(state.checkpoints, nullptr) << "the log's checkpoints on a thread of their own";
    ids = admin_and_villas(state);
    ASSERT_EQ(ids.size(), 20u);
    {
      // A list that counts them writes them beside the database.
      auto db = state.db.lock();
      ASSERT_TRUE(db);
      ASSERT_TRUE(forget_result_figures(**db));
    }
    ASSERT_TRUE(list_projects(state));
    std::ifstream in(kept, std::ios::binary);
    stale.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(stale.empty());
    // A project recalculated since, and no close: the file's mark no longer
    // holds.
    auto db = state.db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(recalc_project_results(**db, ids[0]));
  }
  struct Start {
    const char* what;
    bool file;
    std::int64_t behind;  // 0: ended at once
  };
  const Start starts[] = {
      {"ended at once", false, 0},
      {"without the file", false, ids[10]},
      {"with a file of an earlier mark", true, ids[11]},
  };
  for (const Start& s : starts) {
    fs::remove(kept);
    if (s.file) std::ofstream(kept, std::ios::binary) << stale;
    AppHandle app(shell_, opener_, {"orvel"});
    ASSERT_TRUE(setup_app(app));
    AppState& state = *app.state();
    ASSERT_NE(state.figures_ahead, nullptr) << s.what;
    if (s.behind == 0) continue;
    ASSERT_TRUE(login(state, "admin", "secret-pass"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The count's file holds every project with its mark now.
    auto counted = [&] {
      std::ifstream in(kept, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      return !bytes.empty() && bytes != stale;
    };
    while (!counted() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(counted()) << s.what << ": the count writes the figures beside the database";
    // Every reader but the one always left for others can be taken: the
    // count's is back.
    auto all_back = [&] {
      return state.readers.take_some(ReaderPool::kMaxReaders).size() == ReaderPool::kMaxReaders - 1;
    };
    while (!all_back() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_back()) << s.what;
    {
      auto db = state.db.lock();
      ASSERT_TRUE(db);
      ASSERT_TRUE(sql::execute(**db, "DELETE FROM prj_results WHERE project_id=? AND critical=1",
                               s.behind));
    }
    auto list = list_projects(state);
    ASSERT_TRUE(list) << list.error();
    EXPECT_FALSE(state.figures_ahead->wait()) << s.what << ": taken by the first list";
    ASSERT_EQ(list->size(), 20u);
    auto db = state.db.lock();
    ASSERT_TRUE(db);
    for (const ProjectSummary& p : *list) {
      auto rows = sql::query_row(**db,
                                 "SELECT count(*), count(*) FILTER (WHERE critical=1) FROM "
                                 "prj_results WHERE project_id=?",
                                 p.id);
      ASSERT_TRUE(rows) << rows.error();
      if (p.id == s.behind) {
        EXPECT_EQ(*rows->i64(1), 0) << s.what;
        EXPECT_GT(p.critical, 0) << s.what << ": the count's figures, not the rows' now";
      } else {
        EXPECT_EQ(std::pair(p.activities, p.critical), std::pair(*rows->i64(0), *rows->i64(1)))
            << s.what;
      }
    }
  }
}

// A program that closes after a calendar edit (every project's figures new)
// keeps them beside the database: the next start counts nothing ahead and
// its first list shows them, rows changed behind its back after the close
// included (their mark kept).
TEST_F(SetupTest, ClosingKeepsTheListsFiguresForTheNextStart) {
  std::vector<ProjectSummary> edited;
  std::int64_t behind = 0;
  {
    AppHandle app(shell_, opener_, {"orvel"});
    ASSERT_TRUE(setup_app(app));
    AppState& state = *app.state();
    ASSERT_EQ(admin_and_villas(state).size(), 20u);
    auto before = list_projects(state);
    ASSERT_TRUE(before) << before.error();
    auto edit = calendar_edit(state, CalendarEdit(CalendarEditOps::Weekend{true}), std::nullopt);
    ASSERT_TRUE(edit) << edit.error();
    {
      auto db = state.db.lock();
      ASSERT_TRUE(db);
      ASSERT_TRUE(sql::execute(**db, "UPDATE projects SET updated_at='2020-01-01 00:00:00'"));
    }
    auto after = list_projects(state);
    ASSERT_TRUE(after) << after.error();
    ASSERT_EQ(after->size(), 20u);
    ASSERT_NE(after->front().finish, before->front().finish) << "the edit moves every project";
    edited = std::move(*after);
    behind = edited[4].id;
    stop_app(&app);
  }
  {
    auto db = open_database((app_dir() / kDatabaseFile).string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(sql::execute(*db, "DELETE FROM prj_results WHERE project_id=?", behind));
  }
  AppHandle app(shell_, opener_, {"orvel"});
  ASSERT_TRUE(setup_app(app));
  AppState& state = *app.state();
  EXPECT_EQ(state.figures_ahead, nullptr) << "nothing missing, nothing counted ahead";
  ASSERT_TRUE(login(state, "admin", "secret-pass"));
  auto list = list_projects(state);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), edited.size());
  for (std::size_t i = 0; i < edited.size(); ++i) {
    EXPECT_EQ(std::tuple((*list)[i].id, (*list)[i].finish, (*list)[i].activities),
              std::tuple(edited[i].id, edited[i].finish, edited[i].activities));
  }
}

}  // namespace
}  // namespace orvel
