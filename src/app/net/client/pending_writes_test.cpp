#include "app/net/client/pending_writes.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "core/crypto.h"
#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "platform/test_dir.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotKept =
    "التعديل ما اتبعتش للجهاز الرئيسي: ما قدرناش نسجله على الجهاز ده قبل ما يتبعت";
constexpr std::string_view kSetAside = "سجل التعديلات اللي مستنية رد الجهاز الرئيسي كان تالف";

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool starts_with(const std::string& text, std::string_view head) {
  return text.compare(0, head.size(), head) == 0;
}

// The causes a write that could not be put down is refused with.
constexpr std::string_view kFolderInPlace = "فيه مجلد أو حاجة مش ملف";
constexpr std::string_view kDiskFull = "مليان — فضّي مساحة عليه";
constexpr std::string_view kReadOnly = "للقراءة بس — خلّي الكتابة فيهم مسموحة";

// Whether TEXT holds Latin letters outside its direction-isolated parts
// (paths, names): words of the engine or the system the user cannot act on.
bool latin_outside_isolates(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("\u2068")) ++depth;
    if (text.substr(i).starts_with("\u2069")) --depth;
    const char c = text[i];
    if (depth == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return true;
  }
  return false;
}

// Every file of the data folder is its owner's alone.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class PendingWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("pending");
    const char* old = std::getenv("XDG_DATA_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    fs::create_directories(dir());
    forget_pending_in_memory();
  }
  void TearDown() override {
    forget_pending_in_memory();
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::permissions(dir(), fs::perms::owner_all);
    fs::remove_all(root_);
  }

  fs::path dir() const { return root_ / "com.corvantis.planner"; }
  fs::path file() const { return dir() / kPendingFile; }

  // A write of USER through "dev-1" whose reply was lost.
  WriteSend lost(const std::string& cmd, const json::Value& args, const std::string& press = "",
                 std::int64_t user = 7) {
    auto sent = begin_write("dev-1", user, cmd, args, press);
    EXPECT_TRUE(sent) << sent.error();
    if (!sent) return {};
    end_write(sent->rid, SendEnd::kNoReply);
    return *sent;
  }

  std::set<std::string> asked() {
    std::set<std::string> rids;
    for (const PendingAsk& a : writes_to_ask("dev-1")) rids.insert(a.rid);
    return rids;
  }

  fs::path root_;
  std::optional<std::string> saved_;
};

const json::Value kFive = object({{"code", "A1030"}, {"duration", 5}});
const json::Value kSeven = object({{"code", "A1030"}, {"duration", 7}});

// One press is one write: a press, while its outcome is unknown, goes again
// under its id; anything else is a new write, whatever its content.
TEST_F(PendingWritesTest, OnlyAPressOfUnknownOutcomeGoesAgain) {
  // No press: a new write each time, with the next number.
  const WriteSend a = lost("set_duration", kFive);
  const WriteSend b = lost("set_duration", kFive);
  EXPECT_NE(a.rid, b.rid);
  EXPECT_FALSE(b.again);
  EXPECT_GT(b.seq, a.seq);

  // The same press again while its outcome is unknown: same id and number.
  const WriteSend p1 = lost("set_duration", kFive, "p1");
  auto again = begin_write("dev-1", 7, "set_duration", kFive, "p1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->again);
  EXPECT_EQ(again->rid, p1.rid);
  EXPECT_EQ(again->seq, p1.seq);
  end_write(again->rid, SendEnd::kNoReply);

  // Another form's press between: each form's latest press goes again
  // under its own id.
  const WriteSend p2 = lost("set_duration", kSeven, "p2");
  auto p1_after = begin_write("dev-1", 7, "set_duration", kFive, "p1");
  ASSERT_TRUE(p1_after);
  EXPECT_TRUE(p1_after->again);
  EXPECT_EQ(p1_after->rid, p1.rid);
  end_write(p1_after->rid, SendEnd::kAnswered);
  auto p2_after = begin_write("dev-1", 7, "set_duration", kSeven, "p2");
  ASSERT_TRUE(p2_after);
  EXPECT_EQ(p2_after->rid, p2.rid);
  end_write(p2_after->rid, SendEnd::kAnswered);

  struct Case {
    const char* what;
    std::function<void(const WriteSend&)> between;
    std::int64_t user;
    json::Value args;
  };
  const Case cases[] = {
      {"another user", [](const WriteSend&) {}, 8, kFive},
      {"other arguments", [](const WriteSend&) {}, 7, kSeven},
      {"answered", [](const WriteSend& w) { end_write(w.rid, SendEnd::kAnswered); }, 7, kFive},
      {"told",
       [](const WriteSend& w) {
         settle_write(w.rid, {"unknown", std::nullopt, std::nullopt});
       },
       7, kFive},
  };
  for (const Case& c : cases) {
    const WriteSend w = lost("set_duration", kFive, std::string("q-") + c.what);
    c.between(w);
    auto next = begin_write("dev-1", c.user, "set_duration", c.args, std::string("q-") + c.what);
    ASSERT_TRUE(next) << c.what;
    EXPECT_FALSE(next->again) << c.what;
    EXPECT_NE(next->rid, w.rid) << c.what;
    end_write(next->rid, SendEnd::kAnswered);
  }
  // A press on its way is not sent a second time beside itself.
  auto on_way = begin_write("dev-1", 7, "set_duration", kFive, "r");
  ASSERT_TRUE(on_way);
  auto beside = begin_write("dev-1", 7, "set_duration", kFive, "r");
  ASSERT_TRUE(beside);
  EXPECT_NE(beside->rid, on_way->rid);
}

// The record and its numbers outlive the program: a write on its way when
// it ended is asked about, and numbers go on rising.
TEST_F(PendingWritesTest, RecordAndNumbersOutliveARestart) {
  auto first = begin_write("dev-1", 7, "wbs_add", object({{"name", "x"}}), "p");
  ASSERT_TRUE(first);
  auto answered = begin_write("dev-1", 7, "wbs_add", object({{"name", "y"}}), "");
  ASSERT_TRUE(answered);
  end_write(answered->rid, SendEnd::kAnswered);
  forget_pending_in_memory();  // killed while FIRST was on its way
  EXPECT_TRUE(writes_wait_for_outcome());
  const auto asks = writes_to_ask("dev-1");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].rid, first->rid);
  EXPECT_EQ(asks[0].seq, first->seq);
  auto next = begin_write("dev-1", 7, "wbs_add", object({{"name", "z"}}), "");
  ASSERT_TRUE(next);
  EXPECT_GT(next->seq, answered->seq);
  // The press sent again after the restart goes as it went.
  end_write(next->rid, SendEnd::kAnswered);
  auto again = begin_write("dev-1", 7, "wbs_add", object({{"name", "x"}}), "p");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->again);
  EXPECT_EQ(again->seq, first->seq);
  // Its send ended with no word again; then settled and told once, to
  // its user only.
  end_write(again->rid, SendEnd::kNoReply);
  settle_write(first->rid, {"landed", json::Value(3), std::nullopt});
  EXPECT_TRUE(take_told(8).as_array().empty());
  const json::Value told = take_told(7);
  ASSERT_EQ(told.as_array().size(), 1u);
  EXPECT_EQ(json::write(told),
            R"([{"cmd":"wbs_add","args":{"name":"x"},"press":"p","outcome":"landed","ok":3}])");
  EXPECT_TRUE(take_told(7).as_array().empty());
  EXPECT_FALSE(writes_wait_for_outcome());
}

// A password reaches the main device and nothing else: neither it nor a
// hash over the arguments that hold it is kept.
TEST_F(PendingWritesTest, NoPasswordInTheRecord) {
  const std::string password = "Kuwait2026!";
  const json::Value args = object({{"username", "sara"}, {"password", password}});
  lost("add_user", args, "p");
  forget_pending_in_memory();
  const std::string hashed = hex_lower(crypto::sha256(json::write_sorted(args)));
  for (const auto& entry : fs::directory_iterator(dir())) {
    const std::string bytes = bytes_of(entry.path());
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(hashed), std::string::npos) << entry.path();
  }
  settle_write(writes_to_ask("dev-1").at(0).rid, {"not_run", std::nullopt, std::nullopt});
  EXPECT_EQ(json::write(take_told(7)),
            R"([{"cmd":"add_user","args":{"username":"sara"},"press":"p","outcome":"not_run"}])");
}

// At its bound the record sends no new write and tells nothing it has not
// asked: every waiting write is asked about, and none is told "unknown"
// until the main device says so.
TEST_F(PendingWritesTest, AtTheBoundAsksBeforeItTells) {
  std::vector<WriteSend> writes;
  for (std::size_t i = 0; i < kPendingMax; ++i)
    writes.push_back(lost("wbs_add", object({{"n", static_cast<std::int64_t>(i)}})));
  EXPECT_TRUE(writes_at_bound("dev-1"));
  EXPECT_FALSE(writes_at_bound("dev-2"));
  auto refused = begin_write("dev-1", 7, "wbs_add", object({{"n", -1}}), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "فيه \u206864\u2069 تعديل لسه مش معروف إذا كانت اتسجلت على الجهاز الرئيسي — التعديل "
            "ده ما اتبعتش؛ استنى لما الجهاز الرئيسي يرد عليهم وبعدين اضغط تاني");
  EXPECT_TRUE(take_told(7).as_array().empty());
  EXPECT_EQ(asked().size(), kPendingMax);
  EXPECT_TRUE(asked().contains(writes.front().rid));
  // Another main device's writes are not held up by these.
  auto elsewhere = begin_write("dev-2", 7, "wbs_add", object({{"n", -2}}), "");
  ASSERT_TRUE(elsewhere);
  end_write(elsewhere->rid, SendEnd::kAnswered);
  // The main device answers for the oldest: told as it said, and room for one.
  settle_write(writes.front().rid, {"landed", json::Value(1), std::nullopt});
  settle_write(writes[1].rid, {"unknown", std::nullopt, std::nullopt});
  const json::Value told = take_told(7);
  ASSERT_EQ(told.as_array().size(), 2u);
  EXPECT_EQ(json::write(*told.as_array()[0].find("outcome")), R"("landed")");
  EXPECT_EQ(json::write(*told.as_array()[1].find("outcome")), R"("unknown")");
  EXPECT_FALSE(writes_at_bound("dev-1"));
  EXPECT_TRUE(begin_write("dev-1", 7, "wbs_add", object({{"n", -3}}), ""));
}

// The record's files are private to their owner, as every file of the data
// folder is (an older record's too); the record keeps no shared-memory file
// (a fault in one would end the program); and once idle its log is small,
// however many writes went through it.
TEST_F(PendingWritesTest, TheRecordsFilesArePrivateAndSmallWhenIdle) {
  const mode_t was = ::umask(022);
  for (int i = 0; i < 300; ++i) {
    auto w = begin_write("dev-1", 7, "wbs_add", object({{"n", i}}), "");
    ASSERT_TRUE(w) << w.error();
    end_write(w->rid, SendEnd::kAnswered);
  }
  EXPECT_FALSE(writes_wait_for_outcome());
  const fs::path wal = file().string() + "-wal";
  EXPECT_EQ(mode_of(file()), 0600u);
  if (fs::exists(wal)) {
    EXPECT_EQ(mode_of(wal), 0600u);
    EXPECT_LT(fs::file_size(wal), 320u * 1024) << "the log of an idle record";
  }
  EXPECT_FALSE(fs::exists(file().string() + "-shm"));
  forget_pending_in_memory();
  // A record an earlier version made readable by others.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  lost("wbs_add", object({{"n", -1}}));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(file().string() + "-shm"));
  ::umask(was);
}

// A file system for the engine that counts the syncs of the files it opens
// and passes everything else on to the default one. Installed as the
// default while it lives.
class CountedSyncs {
 public:
  CountedSyncs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "counted-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CountedSyncs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  CountedSyncs(const CountedSyncs&) = delete;
  CountedSyncs& operator=(const CountedSyncs&) = delete;

  static int count() { return syncs_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = real_->xOpen(real_, name, file->real, flags, out);
    file->base.pMethods = rc == SQLITE_OK && file->real->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline std::atomic<int> syncs_ = 0;
  sqlite3_vfs vfs_{};

  static inline const sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
      },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
      },
      [](sqlite3_file* f, sqlite3_int64 n) {
        return real_of(f)->pMethods->xTruncate(real_of(f), n);
      },
      [](sqlite3_file* f, int flags) {
        ++syncs_;
        return real_of(f)->pMethods->xSync(real_of(f), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* n) {
        return real_of(f)->pMethods->xFileSize(real_of(f), n);
      },
      [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); },
      [](sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); },
      [](sqlite3_file* f, int* r) {
        return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r);
      },
      [](sqlite3_file* f, int op, void* arg) {
        return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
      },
      [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); },
      [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); },
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
      },
      [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); },
      [](sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
      },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return real_of(f)->pMethods->xUnfetch(real_of(f), o, p);
      },
  };
};

// A write is on disk before its request leaves: putting it down syncs the
// record; letting it go after its answer and noting outcomes wait for no
// sync.
TEST_F(PendingWritesTest, AWriteIsSyncedBeforeItLeavesAndNothingElseWaitsForASync) {
  CountedSyncs counted;
  lost("wbs_add", object({{"n", 0}}));  // the record made
  for (int i = 1; i <= 3; ++i) {
    const int before = CountedSyncs::count();
    auto w = begin_write("dev-1", 7, "wbs_add", object({{"n", i}}), "");
    ASSERT_TRUE(w) << w.error();
    EXPECT_GE(CountedSyncs::count(), before + 1) << "put down without a sync";
    const int sent = CountedSyncs::count();
    end_write(w->rid, SendEnd::kAnswered);
    EXPECT_EQ(CountedSyncs::count(), sent) << "let go with a sync";
  }
  const int before = CountedSyncs::count();
  settle_write(writes_to_ask("dev-1").at(0).rid, {"landed", json::Value(1), std::nullopt});
  EXPECT_EQ(take_told(7).as_array().size(), 1u);
  EXPECT_EQ(CountedSyncs::count(), before);
  forget_pending_in_memory();
}

// What became of a write waits for its user, but not for good.
TEST_F(PendingWritesTest, OutcomesNobodyComesForAreLetGo) {
  const WriteSend gone = lost("wbs_add", object({{"n", 1}}), "", 9);
  settle_write(gone.rid, {"landed", json::Value(1), std::nullopt});
  forget_pending_in_memory();
  {
    auto db = sql::Connection::open(file().string());
    ASSERT_TRUE(db);
    const std::int64_t long_ago = 1'000'000;  // 1970
    ASSERT_TRUE(sql::execute(*db, "UPDATE pending_writes SET told_ms = ?", long_ago));
  }
  // Another outcome learnt: the old one goes.
  const WriteSend fresh = lost("wbs_add", object({{"n", 2}}), "", 8);
  settle_write(fresh.rid, {"not_run", std::nullopt, std::nullopt});
  EXPECT_TRUE(take_told(9).as_array().empty());
  EXPECT_EQ(take_told(8).as_array().size(), 1u);
}

// A record that is damaged or not this program's is set aside whole. The
// waiting writes that still read in it are asked about as ever; when all of
// it read, the write that found it goes. When some did not, that write is
// not sent, and the user is told that writes made before may have landed,
// to look before doing one again, not to press again.
TEST_F(PendingWritesTest, DamagedRecordIsSetAsideAndWhatStillReadsIsAsked) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    bool all_read;
  };
  const Case cases[] = {
      {"garbage", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "not a database"; },
       false},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, false},
      {"foreign",
       [](const fs::path& p) {
         fs::remove(p);
         auto db = sql::Connection::open(p.string());
         ASSERT_TRUE(db && db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
       },
       false},
      {"index",
       [](const fs::path& p) {
         std::int64_t root = 0, size = 0;
         {
           auto db = sql::Connection::open(p.string());
           ASSERT_TRUE(db);
           auto page = sql::query_i64(
               *db, "SELECT rootpage FROM sqlite_schema WHERE name = 'pending_writes_press'");
           auto page_size = sql::query_i64(*db, "PRAGMA page_size");
           ASSERT_TRUE(page && page_size);
           root = *page;
           size = *page_size;
         }
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp((root - 1) * size);
         const std::string junk(static_cast<std::size_t>(size), '\x5a');
         f.write(junk.data(), junk.size());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> waiting;
    for (int i = 0; i < 40; ++i) waiting.insert(lost("wbs_add", object({{"n", i}})).rid);
    forget_pending_in_memory();
    {
      // The log merged into the file first, as after a clean close.
      auto db = sql::Connection::open(file().string());
      ASSERT_TRUE(db && db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::remove(fs::path(file().string() + "-wal"));
    fs::remove(fs::path(file().string() + "-shm"));
    c.spoil(file());
    const std::string spoilt = bytes_of(file());
    auto first = begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), "");
    if (c.all_read) {
      ASSERT_TRUE(first) << first.error();
      end_write(first->rid, SendEnd::kAnswered);
      EXPECT_EQ(asked(), waiting) << "every waiting write is asked about";
    } else {
      ASSERT_FALSE(first);
      EXPECT_TRUE(starts_with(first.error(), kSetAside)) << first.error();
      EXPECT_NE(first.error().find("net_pending.db.damaged"), std::string::npos);
      EXPECT_NE(first.error().find("ممكن تكون تعديلات عملتها قبل كده"), std::string::npos);
      EXPECT_NE(first.error().find("راجع البيانات على الشاشة الأول"), std::string::npos);
      EXPECT_FALSE(first.error().ends_with("اضغط تاني")) << first.error();
      auto next = begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), "");
      ASSERT_TRUE(next) << next.error();
      end_write(next->rid, SendEnd::kAnswered);
      for (const std::string& rid : asked()) EXPECT_TRUE(waiting.contains(rid));
    }
    // Kept as it was found, beside the new record.
    std::optional<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with("net_pending.db.damaged") &&
          !e.path().filename().string().ends_with("-wal") &&
          !e.path().filename().string().ends_with("-shm") && bytes_of(e.path()) == spoilt)
        aside = e.path();
    EXPECT_TRUE(aside);
    // What was asked is answered, and told once; the next record starts empty.
    for (const std::string& rid : asked())
      settle_write(rid, {"not_run", std::nullopt, std::nullopt});
    take_told(7);
    EXPECT_TRUE(asked().empty());
    forget_pending_in_memory();
  }
}

// The earlier versions' file is taken in once and removed; one that does
// not read is set aside and told.
TEST_F(PendingWritesTest, OldRecordIsTakenInOnce) {
  const fs::path old = dir() / kOldPendingFile;
  {
    json::Value w = object({{"rid", "r-old"},
                            {"device", "dev-1"},
                            {"user", 7},
                            {"cmd", "wbs_add"},
                            {"args", object({{"name", "x"}})},
                            {"press", ""},
                            {"first", json::Value(static_cast<std::int64_t>(4e12))}});
    json::Value told = object({{"rid", "r-told"},
                               {"device", "dev-1"},
                               {"user", 7},
                               {"cmd", "wbs_add"},
                               {"args", json::Value::object()},
                               {"told", object({{"cmd", "wbs_add"}, {"outcome", "not_run"}})}});
    json::Value writes = json::Value::array();
    writes.push_back(w);
    writes.push_back(told);
    std::ofstream(old) << json::write(object({{"answered", 3}, {"writes", writes}}));
  }
  EXPECT_TRUE(writes_wait_for_outcome());
  EXPECT_FALSE(fs::exists(old));
  const auto asks = writes_to_ask("dev-1");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].rid, "r-old");
  EXPECT_EQ(asks[0].seq, 0u) << "sent with no number, asked about with none";
  EXPECT_EQ(json::write(take_told(7)), R"([{"cmd":"wbs_add","outcome":"not_run"}])");

  forget_pending_in_memory();
  std::ofstream(old) << "{\"writes\": [";
  auto refused = begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), kSetAside)) << refused.error();
  EXPECT_EQ(bytes_of(dir() / "net_pending.json.damaged"), "{\"writes\": [");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(writes_to_ask("dev-1").size(), 1u);  // the record itself was whole
}

// Runs WORK in a child process with mounts of its own (a small tmpfs, a
// read-only folder); what it returns is the failure, "" when it held.
// Skipped where the system gives no mount namespace.
std::optional<std::string> in_own_mounts(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string failure;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    bool own = ::unshare(CLONE_NEWNS) == 0;
    if (!own && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
      own = true;
    }
    if (!own || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      failure = "\x01";  // no namespace: skipped
    else
      failure = work();
    (void)!::write(out[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string failure;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) failure.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (failure == "\x01") return std::nullopt;
  return failure;
}

// A write whose record cannot be kept is not sent, and the user is told
// why; once the record can be kept again, writes go.
TEST_F(PendingWritesTest, WriteNotKeptIsNotSent) {
  // A folder in the record's place.
  fs::create_directories(file());
  auto refused = begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(), kNotKept)) << refused.error();
  EXPECT_NE(refused.error().find(kFolderInPlace), std::string::npos) << refused.error();
  EXPECT_FALSE(latin_outside_isolates(refused.error())) << refused.error();
  EXPECT_FALSE(writes_wait_for_outcome());
  fs::remove(file());
  ASSERT_TRUE(begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), ""));
  forget_pending_in_memory();

  // A full disk: a small tmpfs filled up after the record was made, while
  // a write was on its way. Its answer is not told again once there is room.
  const fs::path d = dir();
  auto full = in_own_mounts([&]() -> std::string {
    fs::remove_all(d);
    fs::create_directories(d);
    if (::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=256k") != 0) return "\x01";
    forget_pending_in_memory();
    if (!begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), "")) return "first write refused";
    auto answered_then = begin_write("dev-1", 7, "wbs_add", object({{"n", 100}}), "p-full");
    if (!answered_then) return "second write refused";
    {
      std::ofstream fill(d / "fill", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) fill.flush();
    }
    std::string error;
    for (int i = 0; i < 8 && error.empty(); ++i) {
      auto w = begin_write("dev-1", 7, "wbs_add", object({{"n", i}}), "");
      if (!w) error = w.error();
    }
    if (!starts_with(error, kNotKept) || error.find(kDiskFull) == std::string::npos ||
        latin_outside_isolates(error))
      return "refusal: " + error;
    end_write(answered_then->rid, SendEnd::kAnswered);
    fs::remove(d / "fill");
    for (const PendingAsk& a : writes_to_ask("dev-1"))
      if (a.rid == answered_then->rid) return "a write answered while the disk was full is asked";
    if (!take_told(7).as_array().empty()) return "told of what was answered";
    if (auto w = begin_write("dev-1", 7, "wbs_add", object({{"n", 9}}), ""); !w)
      return "after room was made: " + w.error();
    return "";
  });
  if (full) {
    EXPECT_EQ(*full, "");
  }

  // A read-only folder, with the record made before, and without one.
  auto read_only = in_own_mounts([&]() -> std::string {
    for (const bool made_before : {true, false}) {
      forget_pending_in_memory();
      fs::remove_all(d);
      fs::create_directories(d);
      if (made_before && !begin_write("dev-1", 7, "wbs_add", object({{"n", 0}}), ""))
        return "first write refused";
      forget_pending_in_memory();
      if (::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, d.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "\x01";
      auto w = begin_write("dev-1", 7, "wbs_add", object({{"n", 1}}), "");
      ::umount(d.c_str());
      if (w) return "sent though the folder is read-only";
      if (!starts_with(w.error(), kNotKept) || w.error().find(kReadOnly) == std::string::npos ||
          latin_outside_isolates(w.error()))
        return "refusal: " + w.error();
    }
    return "";
  });
  if (read_only) {
    EXPECT_EQ(*read_only, "");
  }
  if (!full || !read_only || *full == "\x01" || *read_only == "\x01")
    GTEST_SKIP() << "no mount namespace here: the full and read-only cases did not run";
}

}  // namespace
}  // namespace orvel::net
