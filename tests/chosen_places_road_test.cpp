// Places a user chooses to save at, through `orvel --headless`: a name the
// file system takes is saved whatever its length; a place that cannot take
// the file is refused in Arabic first, with the system's words after, and
// nothing is made or recorded for it; the program's config folder is
// guarded as its data folder is, made or not; a copy cut by a stop signal
// answers the closing text; a part left on a stick taken out goes once the
// stick is back, whether its folder went with it or its mount point stayed,
// or the stick was pulled out under a save, and another stick in its place
// meanwhile, even in the same port, keeps its files and costs the part's
// note nothing; the office's transfer folder starts empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "call_holder.h"
#include "core/failure_text.h"
#include "core/json/write.h"
#include "core/lock.h"
#include "core/target_guard.h"
#include "headless_session.h"
#include "headless_testing.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::json_quoted;

std::string request(const std::string& id, const std::string& cmd, const std::string& args) {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

// The first requests of every run here: the administrator, one project
// with a villa drawing of its own.
std::vector<std::string> office_requests() {
  const std::string drawing =
      R"({"plot":{"w":20,"d":30},"floors":[{"rects":[[0,0,10,8]],"name":"أرضي"}],)"
      R"("axesY":{"1":0},"axesX":{"B":5,"A":0},"levels":[0,3],"columns":[["A","1"]]})";
  return {request("admin", "create_admin", testing::kAdmin),
          request("project", "create_project", testing::villa_project_args("V-1")),
          request("model", "villa_model_save",
                  R"({"projectId":1,"name":"أ","model":)" + json_quoted(drawing) + "}")};
}

// The arguments of every writer to a chosen PATH.
std::string save_args(const fs::path& path) {
  return R"({"projectId":1,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00","path":)" +
         json_quoted(path.string()) + "}";
}

// The writers to a chosen path, the ending of each one's files and the
// sentence its refusals begin with.
const struct {
  const char* cmd;
  const char* ext;
  const char* refused;
} kWriters[] = {{"save_project_file", ".cvproj", "تعذّرت كتابة الملف: "},
                {"hasr_send", ".ohx", "تعذّرت كتابة الملف: "},
                {"backup_to_file", ".db", "تعذّر إنشاء النسخة: "},
                {"villa_model_export", ".json", "تعذّر الحفظ: "}};

// A name of BYTES bytes at most, in Arabic letters, ending in EXT.
std::string arabic_name(std::size_t bytes, const std::string& ext) {
  std::string name;
  while (name.size() + 2 + ext.size() <= bytes) name += "م";
  return name + ext;
}

// The names in FOLDER that are parts of saved files.
std::vector<std::string> parts_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".part-") != std::string::npos || name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

TEST(ChosenPlaces, ANameTheFileSystemTakesIsSavedByEveryWriter) {
  const fs::path root = platform::fresh_test_dir("chosen-long-names");
  testing::prepare_database(root);
  const fs::path usb = root / "usb";
  fs::create_directories(usb);
  std::vector<std::string> requests = office_requests();
  std::vector<fs::path> saved;
  for (const auto& w : kWriters) {
    for (const std::string& name :
         {std::string(255 - std::string(w.ext).size(), 'x') + w.ext, arabic_name(255, w.ext)}) {
      saved.push_back(usb / name);
      requests.push_back(request(saved.back().string(), w.cmd, save_args(saved.back())));
    }
  }
  // A report picture's name, with ".png" after it, fills the name limit too.
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4"
      "DwABBAEAW9JTOQAAAABJRU5ErkJggg==";
  const std::string picture = arabic_name(255, ".png");
  const std::string picture_name = picture.substr(0, picture.size() - 4);
  requests.push_back(
      request("picture", "save_report_image",
              R"({"name":)" + json_quoted(picture_name) + R"(,"data":")" + png + R"("})"));
  const testing::HeadlessReplies replies = testing::run_headless(root, {}, requests);
  for (const fs::path& file : saved) {
    SCOPED_TRACE(file.filename().string().size());
    ASSERT_TRUE(replies.ok(file.string()));
    EXPECT_GT(fs::file_size(file), 0u);
  }
  ASSERT_TRUE(replies.ok("picture"));
  EXPECT_TRUE(fs::exists(root / "Documents" / "Orvel" / "تقارير المالك" / picture));
  EXPECT_TRUE(parts_in(usb).empty()) << parts_in(usb).front();
  fs::remove_all(root);
}

// A file system of its own (tmpfs, or a folder or file bound there) mounted at AT
// until dropped; not mounted where the machine does not allow it.
struct Mount {
  fs::path at;
  bool mounted = false;
  Mount(const fs::path& where, unsigned long flags, const fs::path& from = {}) : at(where) {
    // A file is bound over a file that is there; a folder over a folder.
    if (from.empty() || fs::is_directory(from)) fs::create_directories(at);
    mounted = from.empty()
                  ? ::mount("tmpfs", at.c_str(), "tmpfs", flags, "size=1g,mode=0700") == 0
                  : ::mount(from.c_str(), at.c_str(), nullptr, flags | MS_BIND, nullptr) == 0;
  }
  ~Mount() { unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  void unmount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    mounted = false;
  }
};

TEST(ChosenPlaces, APlaceThatCannotTakeTheFileIsRefusedInArabicAndNothingIsMadeOrRecorded) {
  const fs::path root = platform::fresh_test_dir("chosen-refusals");
  testing::prepare_database(root);
  const fs::path usb = root / "usb";
  fs::create_directories(usb / "folder.x");
  ASSERT_EQ(::mkfifo((usb / "pipe.x").c_str(), 0600), 0);
  std::ofstream(usb / "plain.x") << "kept";
  // The program's sentence for the kind of refusal first, the system's
  // words after it.
  struct Place {
    fs::path path;
    std::string_view sentence;
    std::string words;
  };
  std::vector<Place> places = {
      {usb / "pipe.x", kNotRegularText, "Not a regular file"},
      {"/dev/full", kNotRegularText, "Not a regular file"},
      {usb / "folder.x", kIsFolderText, "Is a directory"},
      {usb / std::string(256, 'x'), kNameTooLongText, "File name too long"},
      {usb / "missing" / "deeper" / "x", kMissingText, "No such file or directory"},
      {usb / "plain.x" / "x", kNotFolderText, "Not a directory"},
      {"", kNoPathText, ""},
  };
  // A medium that takes no writing, where the machine lets one be mounted.
  Mount read_only(root / "read-only", MS_RDONLY);
  if (read_only.mounted)
    places.push_back({read_only.at / "x", kReadOnlyText, "Read-only file system"});
  std::vector<std::string> requests = office_requests();
  for (const auto& w : kWriters)
    for (const auto& p : places)
      requests.push_back(
          request(std::string(w.cmd) + " " + p.path.string(), w.cmd, save_args(p.path)));
  const testing::HeadlessReplies replies = testing::run_headless(root, {}, requests);
  for (const auto& w : kWriters) {
    for (const auto& p : places) {
      const std::string error = replies.err(std::string(w.cmd) + " " + p.path.string());
      SCOPED_TRACE(std::string(w.cmd) + " " + p.path.string());
      EXPECT_TRUE(error.starts_with(w.refused)) << error;
      const std::size_t sentence = error.find(p.sentence);
      EXPECT_NE(sentence, std::string::npos) << error;
      EXPECT_NE(error.find(p.words, sentence), std::string::npos) << error;
    }
  }
  EXPECT_EQ(testing::file_bytes(usb / "plain.x"), "kept");
  EXPECT_FALSE(fs::exists(usb / "missing"));
  EXPECT_EQ(fs::status(usb / "pipe.x").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_empty(usb / "folder.x"));
  EXPECT_TRUE(parts_in(usb).empty());
  EXPECT_EQ(testing::sqlite3_value(testing::headless_db_path(root),
                                   "SELECT count(*) FROM audit_log WHERE action IN "
                                   "('export_project','hasr_send','backup','villa_model_export')"),
            "0");
  read_only.unmount();
  fs::remove_all(root);
}

TEST(ChosenPlaces, TheConfigFolderIsGuardedAsTheDataFolderIs) {
  const fs::path root = platform::fresh_test_dir("chosen-config");
  testing::prepare_database(root);
  const fs::path config = root / "config" / "com.corvantis.planner";
  fs::create_directories(config);
  const std::string key(32, 'k');
  std::ofstream(config / "protect.key") << key;
  std::vector<std::string> requests = office_requests();
  std::vector<std::string> ids;
  for (const auto& w : kWriters) {
    for (const fs::path& p : {config / "protect.key", config / (std::string("new") + w.ext)}) {
      ids.push_back(std::string(w.cmd) + " " + p.string());
      requests.push_back(request(ids.back(), w.cmd, save_args(p)));
    }
  }
  const testing::HeadlessReplies replies =
      testing::run_headless(root, {{"XDG_CONFIG_HOME", (root / "config").string()}}, requests);
  for (const std::string& id : ids)
    EXPECT_NE(replies.err(id).find(kDataFolderText), std::string::npos) << id << replies.err(id);
  // A backup refused there replaces no file unless one is there.
  EXPECT_EQ(replies.err("backup_to_file " + (config / "protect.key").string()),
            "تعذّر استبدال الملف: " + std::string(kDataFolderText));
  EXPECT_EQ(replies.err("backup_to_file " + (config / "new.db").string()),
            "تعذّر إنشاء النسخة: " + std::string(kDataFolderText));
  EXPECT_EQ(testing::file_bytes(config / "protect.key"), key);
  for (const auto& w : kWriters) EXPECT_FALSE(fs::exists(config / (std::string("new") + w.ext)));

  // A config folder not made yet, nor the one it is named in: no file takes
  // the place of either, and the assistant's key is kept there afterwards.
  const fs::path unmade = root / "unmade-config";
  std::vector<std::string> more = {request("admin", "login", testing::kSignIn)};
  ids.clear();
  for (const auto& w : kWriters) {
    for (const fs::path& p : {unmade, unmade / "com.corvantis.planner"}) {
      ids.push_back(std::string(w.cmd) + " " + p.string());
      more.push_back(request(ids.back(), w.cmd, save_args(p)));
    }
  }
  more.push_back(request("key", "ai_key_set", R"({"key":"sk-ant-api03-Zm9vYmFy-test-wxyz"})"));
  const testing::HeadlessReplies unmade_replies =
      testing::run_headless(root, {{"XDG_CONFIG_HOME", unmade.string()}}, more);
  for (const std::string& id : ids)
    EXPECT_NE(unmade_replies.err(id).find(kDataFolderText), std::string::npos)
        << id << unmade_replies.err(id);
  const json::Value* hint = unmade_replies.ok("key");
  EXPECT_TRUE(hint && hint->is_string()) << unmade_replies.err("key");
  EXPECT_TRUE(fs::is_regular_file(unmade / "com.corvantis.planner" / "protect.key"));
  fs::remove_all(root);
}

// A database with an administrator, large enough (some 80 MB) that a copy
// of it is still under way when the test acts on it.
void prepare_large_database(const fs::path& root) {
  testing::prepare_database(root);
  {
    testing::HeadlessSession program(root);
    ASSERT_EQ(program.error_of("create_admin", testing::kAdmin), "ok");
  }
  testing::sqlite3_run(testing::headless_db_path(root),
                       "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<160) "
                       "INSERT INTO audit_log(action,entity,entity_id,details) "
                       "SELECT 'note','project','1',hex(randomblob(500000)) FROM n");
}

// Whether a copy into FOLDER has begun: its part is there.
bool copy_begun_in(const fs::path& folder) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms))
    if (!parts_in(folder).empty()) return true;
  return false;
}

TEST(ChosenPlaces, ACopyCutByAStopSignalAnswersTheClosingText) {
  const fs::path root = platform::fresh_test_dir("chosen-stopped-copy");
  ASSERT_NO_FATAL_FAILURE(prepare_large_database(root));
  const fs::path usb = root / "usb";
  fs::create_directories(usb);
  testing::HeadlessSession program(root);
  ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
  program.send("backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" +
                                     json_quoted((usb / "orvel.db").string()) + "}");
  ASSERT_TRUE(copy_begun_in(usb)) << "the copy never began";
  program.signal(SIGTERM);
  std::string error = "no reply";
  while (auto line = program.next_line()) {
    if (!line->find("id")) continue;  // an event
    const json::Value* err = line->find("err");
    error = err && err->is_string() ? err->as_string() : json::write(*line);
    break;
  }
  EXPECT_EQ(error, kClosingText);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(usb / "orvel.db"));
  fs::remove_all(root);
}

// The notes of part files in the data folder.
std::vector<std::string> notes_in(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with(".saving-"))
      out.push_back(e.path().filename().string());
  return out;
}

// A stick's file system of its own, ext4 with a UUID of its own, of BYTES in
// the file IMAGE; whether it could be made.
bool make_stick_image(const fs::path& image, std::uintmax_t bytes = 32 << 20) {
  std::ofstream(image).close();
  fs::resize_file(image, bytes);
  return std::system(("mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// Copies the bytes of FROM over those of TO, which stays the same file.
bool copy_bytes(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::in | std::ios::out);
  out << in.rdbuf();
  return in && out.flush();
}

// A USB stick: a file system of its own on a loop device, mounted at AT
// while it is in. Pulled out, it leaves its mount at once (as a stick
// pulled out of a computer does), while what the program still has open
// on it stays with it. The loop device is the port: another stick put in
// it (change_to) has the same device number. Not there where the machine
// makes no loop device (root only).
struct Stick {
  fs::path at;
  fs::path port;  // the file the loop device reads: what is in the port
  std::string device;
  bool in = false;
  Stick(const fs::path& image, const fs::path& where, std::uintmax_t bytes = 32 << 20)
      : at(where), port(image) {
    fs::create_directories(at);
    if (!make_stick_image(image, bytes)) return;
    const std::string quoted = "'" + image.string() + "'";
    if (FILE* p = ::popen(("losetup --find --show " + quoted + " 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, p)) device = std::string(line, ::strcspn(line, "\n"));
      ::pclose(p);
    }
    if (!device.empty()) put_back();
  }
  ~Stick() {
    pull();
    if (!device.empty()) (void)!std::system(("losetup -d " + device + " 2>/dev/null").c_str());
  }
  Stick(const Stick&) = delete;
  Stick& operator=(const Stick&) = delete;
  void put_back() { in = ::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr) == 0; }
  void pull() {
    if (in) ::umount2(at.c_str(), MNT_DETACH);
    in = false;
  }
  // Pulled out, another stick in the same port: the one in it is kept in
  // KEEP, and the port holds OTHER's file system from now on. Once nothing
  // has the stick's file system any more (the program that held files on
  // it has ended), the port is held alone while its bytes change, and what
  // the device had read of them is dropped.
  bool change_to(const fs::path& other, const fs::path& keep) {
    int held = -1;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         held < 0 && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms))
      held = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (held < 0) return false;
    if (!fs::exists(keep)) std::ofstream(keep).close();
    fs::resize_file(keep, fs::file_size(port));
    const bool changed = ::ioctl(held, BLKFLSBUF, 0) == 0 && copy_bytes(port, keep) &&
                         copy_bytes(other, port) && ::ioctl(held, BLKFLSBUF, 0) == 0;
    ::close(held);
    return changed;
  }
  // Pulled out, and OTHER put in the same port in its place (change_to,
  // this stick kept in KEEP); whether it is in.
  bool swap_to(const fs::path& other, const fs::path& keep) {
    pull();
    if (!change_to(other, keep)) return false;
    put_back();
    return in;
  }
};

// The device and inode of a folder: the same for the root of every stick
// in one port.
std::pair<dev_t, ino_t> identity_of(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  return {st.st_dev, st.st_ino};
}

// A stick pulled out while a writer's part is on it (the rename that would
// give the file its name held meanwhile, or, for a copy, the opening of the
// copy's log once its pages are written, as it leaves the log for a
// journal, or the opening of the written copy that checks it): the save
// says in Arabic that the stick went away, whatever the system or the
// engine met then, and nothing of it is made on the computer's own disk
// at the stick's mount point; the note of the part stays, so that the
// start that finds the stick back removes the part; nothing else of the
// stick is touched. Another stick in the same port meanwhile (the same
// device number, its root the same inode), holding files of the part's
// very names or none, costs the note nothing and keeps its files.
TEST(ChosenPlaces, AStickPulledOutUnderASaveHasItsPartRemovedOnceItIsBack) {
  enum class Held { kRename, kCopyLog, kCopyCheck };
  const std::string saved_gone = "تعذّرت كتابة الملف: " + std::string(kMediumGoneText);
  const std::string copy_gone = "تعذّر إنشاء النسخة: " + std::string(kMediumGoneText);
  const struct {
    const char* cmd;
    const char* ext;
    Held held;
    std::string error;
  } kPulled[] = {
      {"save_project_file", ".cvproj", Held::kRename, saved_gone},
      {"hasr_send", ".ohx", Held::kRename, saved_gone},
      {"backup_to_file", ".db", Held::kRename, copy_gone},
      {"backup_to_file", ".db", Held::kCopyLog, copy_gone},
      {"backup_to_file", ".db", Held::kCopyCheck, copy_gone},
  };
  bool other_has_names = false;
  for (const auto& w : kPulled) {
    other_has_names = !other_has_names;
    SCOPED_TRACE(std::string(w.cmd) +
                 (w.held == Held::kRename    ? " at its rename"
                  : w.held == Held::kCopyLog ? " at its log"
                                             : " at its check") +
                 (other_has_names ? ", another stick with its names" : ", another stick"));
    const fs::path root = platform::fresh_test_dir("chosen-pulled");
    testing::prepare_database(root);
    const fs::path data = testing::headless_db_path(root).parent_path();
    Stick stick(root / "stick.img", root / "stick");
    if (!stick.in) GTEST_SKIP() << "no loop device can be mounted here (root only)";
    const auto port_root = identity_of(stick.at);
    std::ofstream(stick.at / "kept.txt") << "the user's";
    const fs::path target = stick.at / (std::string("saved") + w.ext);
    const std::string folder = stick.at.string() + "/";
    testing::CallHolder holder(
        w.held != Held::kRename,
        [&](const testing::HeldCall& call) {
          if (w.held == Held::kRename) return call.to == target.string();
          const std::string name = fs::path(call.path).filename().string();
          if (!call.path.starts_with(folder) || !name.starts_with(".part-")) return false;
          if (w.held == Held::kCopyLog) return name.ends_with("-wal");
          // The copy's own reading open: the engine's, which follows no link.
          return !name.ends_with("-journal") && (call.flags & O_ACCMODE) == O_RDONLY &&
                 (call.flags & O_NOFOLLOW) != 0;
        },
        [&] { stick.pull(); });
    {
      testing::HeadlessSession program(root, {}, holder.in_child());
      if (!holder.listen()) GTEST_SKIP() << "no seccomp filter can be set here";
      ASSERT_EQ(program.error_of("create_admin", testing::kAdmin), "ok");
      ASSERT_EQ(program.error_of("create_project", testing::villa_project_args("V-1")), "ok");
      EXPECT_EQ(program.error_of(w.cmd, save_args(target)), w.error);
      EXPECT_TRUE(holder.held());
    }
    EXPECT_TRUE(fs::is_empty(stick.at)) << fs::directory_iterator(stick.at)->path();
    // Out: the note of the part stays in the data folder.
    ASSERT_EQ(notes_in(data).size(), 1u);
    const std::string note = testing::file_bytes(data / notes_in(data).front());
    const std::string stem = fs::path(note.substr(0, note.find('\n'))).filename().string();
    // Another stick in the same port, then a start.
    const fs::path other = root / "other.img";
    ASSERT_TRUE(make_stick_image(other));
    ASSERT_TRUE(stick.change_to(other, root / "first.img"));
    stick.put_back();
    ASSERT_TRUE(stick.in);
    ASSERT_EQ(identity_of(stick.at), port_root);
    std::vector<std::string> others;
    if (other_has_names) others = {stem, stem + "new"};
    for (const std::string& name : others) std::ofstream(stick.at / name) << "the other stick's";
    {
      testing::HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
    }
    EXPECT_EQ(notes_in(data).size(), 1u);
    std::vector<std::string> left = parts_in(stick.at);
    std::ranges::sort(left);
    EXPECT_EQ(left, others);
    for (const std::string& name : others)
      EXPECT_EQ(testing::file_bytes(stick.at / name), "the other stick's") << name;
    // Its own stick back in the port.
    stick.pull();
    ASSERT_TRUE(stick.change_to(root / "first.img", other));
    stick.put_back();
    ASSERT_TRUE(stick.in);
    ASSERT_FALSE(parts_in(stick.at).empty()) << "the part did not stay on the stick";
    {
      testing::HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
    }
    EXPECT_TRUE(parts_in(stick.at).empty()) << parts_in(stick.at).front();
    EXPECT_TRUE(notes_in(data).empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(testing::file_bytes(stick.at / "kept.txt"), "the user's");
    stick.pull();
    fs::remove_all(root);
  }
}

// A stick taken out during a kill: its folder gone, or (unmounted) its
// mount point left empty on the computer's own disk.
TEST(ChosenPlaces, APartLeftOnAStickTakenOutGoesOnceTheStickIsBack) {
  for (const bool mount_point : {false, true}) {
    SCOPED_TRACE(mount_point ? "its mount point left" : "its folder gone");
    const fs::path root = platform::fresh_test_dir("chosen-stick");
    ASSERT_NO_FATAL_FAILURE(prepare_large_database(root));
    const fs::path db = testing::headless_db_path(root);
    const fs::path stick = root / "stick";
    const fs::path away = root / "stick-out";
    fs::create_directories(stick);
    // The stick's own file system, seen at its mount point while it is in.
    std::optional<Mount> medium, in;
    if (mount_point) {
      medium.emplace(root / "medium", 0);
      if (!medium->mounted) GTEST_SKIP() << "no file system can be mounted here (root only)";
      in.emplace(stick, 0, medium->at);
      ASSERT_TRUE(in->mounted);
    }
    {
      testing::HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
      program.send("backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" +
                                         json_quoted((stick / "orvel.db").string()) + "}");
      ASSERT_TRUE(copy_begun_in(stick)) << "the copy never began";
      program.kill_now();
    }
    ASSERT_FALSE(parts_in(stick).empty());
    // Taken out: a start keeps the note of the part it cannot reach.
    if (mount_point)
      in.reset();
    else
      fs::rename(stick, away);
    {
      testing::HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
    }
    EXPECT_EQ(notes_in(db.parent_path()).size(), 1u);
    // Back in: the next start removes the part, then its note.
    if (mount_point)
      in.emplace(stick, 0, medium->at);
    else
      fs::rename(away, stick);
    {
      testing::HeadlessSession program(root);
      ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
    }
    EXPECT_TRUE(parts_in(stick).empty()) << parts_in(stick).front();
    EXPECT_TRUE(notes_in(db.parent_path()).empty());
    EXPECT_FALSE(fs::exists(stick / "orvel.db"));
    in.reset();
    medium.reset();
    fs::remove_all(root);
  }
}

// Another stick in the place of the one a killed copy left its part on, in
// the same port (the same device number, its root the same inode): files
// there of the part's very names are the other stick's, and stay; the note
// waits, and the part goes once its own stick is back.
TEST(ChosenPlaces, AnotherStickAtThePartsMountPointKeepsItsFiles) {
  const fs::path root = platform::fresh_test_dir("chosen-other-stick");
  ASSERT_NO_FATAL_FAILURE(prepare_large_database(root));
  const fs::path data = testing::headless_db_path(root).parent_path();
  // Room for a whole copy of the database.
  constexpr std::uintmax_t kRoom = 192 << 20;
  Stick stick(root / "port.img", root / "stick", kRoom);
  if (!stick.in) GTEST_SKIP() << "no loop device can be mounted here (root only)";
  const auto port_root = identity_of(stick.at);
  {
    testing::HeadlessSession program(root);
    ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
    program.send("backup_to_file", R"({"stamp":"2026-01-01_10-00-00","path":)" +
                                       json_quoted((stick.at / "orvel.db").string()) + "}");
    ASSERT_TRUE(copy_begun_in(stick.at)) << "the copy never began";
    program.kill_now();
  }
  std::vector<std::string> part = parts_in(stick.at);
  ASSERT_FALSE(part.empty());
  std::ranges::sort(part);
  // Pulled out; another stick in the same port, holding files of the
  // part's names.
  const fs::path other = root / "other.img";
  const fs::path first = root / "first.img";
  ASSERT_TRUE(make_stick_image(other, kRoom));
  ASSERT_TRUE(stick.swap_to(other, first));
  ASSERT_EQ(identity_of(stick.at), port_root);
  for (const std::string& name : part) std::ofstream(stick.at / name) << "the other stick's";
  {
    testing::HeadlessSession program(root);
    ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
  }
  for (const std::string& name : part)
    EXPECT_EQ(testing::file_bytes(stick.at / name), "the other stick's") << name;
  EXPECT_EQ(notes_in(data).size(), 1u);
  // Its own stick back: the part goes, then its note.
  ASSERT_TRUE(stick.swap_to(first, other));
  std::vector<std::string> back = parts_in(stick.at);
  std::ranges::sort(back);
  ASSERT_EQ(back, part) << "the part did not stay on its stick";
  {
    testing::HeadlessSession program(root);
    ASSERT_EQ(program.error_of("login", testing::kSignIn), "ok");
  }
  EXPECT_TRUE(parts_in(stick.at).empty()) << parts_in(stick.at).front();
  EXPECT_TRUE(notes_in(data).empty());
  // The other stick keeps its files.
  ASSERT_TRUE(stick.swap_to(other, first));
  std::vector<std::string> others = parts_in(stick.at);
  std::ranges::sort(others);
  EXPECT_EQ(others, part);
  stick.pull();
  fs::remove_all(root);
}

// The office's transfer folder bound at another place: a file saved there
// lands in the program's data as surely as under the folder's own name, and
// the next start would take it for a transfer's leftover. Refused the same.
TEST(ChosenPlaces, TheTransferFolderBoundElsewhereIsGuardedAsItIs) {
  const fs::path root = platform::fresh_test_dir("chosen-bound-transfer");
  testing::prepare_database(root);
  const fs::path transfer = testing::headless_db_path(root).parent_path() / "net_tmp";
  fs::create_directories(transfer);
  Mount bound(root / "bound", 0, transfer);
  if (!bound.mounted) GTEST_SKIP() << "no folder can be bound here (root only)";
  std::vector<std::string> requests = office_requests();
  for (const auto& w : kWriters)
    requests.push_back(request(w.cmd, w.cmd, save_args(bound.at / (std::string("saved") + w.ext))));
  const testing::HeadlessReplies replies = testing::run_headless(root, {}, requests);
  for (const auto& w : kWriters)
    EXPECT_EQ(replies.err(w.cmd), w.refused + std::string(kDataFolderText)) << w.cmd;
  EXPECT_TRUE(fs::is_empty(transfer));
  bound.unmount();
  fs::remove_all(root);
}

// An export that cannot be written names its cause: the program's sentence
// for a cause it knows, with no guess at a file held open; the guess only
// where the system's words alone tell nothing more (a file in use: here
// one bound over the export's name, which no save may rename over).
TEST(ChosenPlaces, AnExportThatCannotBeWrittenNamesItsCause) {
  const fs::path root = platform::fresh_test_dir("chosen-export-causes");
  testing::prepare_database(root);
  const fs::path exports = root / "Documents" / "Orvel";
  const struct {
    const char* cmd;
    std::string args, name, held_open;
  } kExports[] = {
      {"export_excel", R"({"projectId":1})", "V-1.xlsx",
       "تعذّرت كتابة الملف (قد يكون مفتوحاً في Excel)"},
      {"export_msp", R"({"projectId":1})", "V-1_MSProject.xml",
       "تعذّرت كتابة الملف (قد يكون مفتوحاً في MS Project)"},
      {"export_xer", R"({"projectId":1,"encoding":"utf8","today":46000})", "V-1_P6_25.12.xer",
       "تعذّرت كتابة الملف"},
  };
  const std::string cannot = "تعذّرت كتابة الملف";
  // A folder where each export's file goes.
  for (const auto& e : kExports) fs::create_directories(exports / e.name);
  std::vector<std::string> requests = office_requests();
  for (const auto& e : kExports) requests.push_back(request(e.cmd, e.cmd, e.args));
  testing::HeadlessReplies replies = testing::run_headless(root, {}, requests);
  for (const auto& e : kExports)
    EXPECT_EQ(replies.err(e.cmd), cannot + ": " + std::string(kIsFolderText) + ": Is a directory")
        << e.cmd;
  // A file bound over each export's name.
  const fs::path other = root / "other";
  std::ofstream(other) << "in use";
  std::vector<std::unique_ptr<Mount>> in_use;
  for (const auto& e : kExports) {
    fs::remove(exports / e.name);
    std::ofstream(exports / e.name) << "old";
    in_use.push_back(std::make_unique<Mount>(exports / e.name, 0, other));
    if (!in_use.back()->mounted) GTEST_SKIP() << "no file can be bound here (root only)";
  }
  requests = {request("in", "login", testing::kSignIn)};
  for (const auto& e : kExports) requests.push_back(request(e.cmd, e.cmd, e.args));
  replies = testing::run_headless(root, {}, requests);
  for (const auto& e : kExports)
    EXPECT_EQ(replies.err(e.cmd), e.held_open + ": Device or resource busy") << e.cmd;
  in_use.clear();
  for (const auto& e : kExports) EXPECT_EQ(testing::file_bytes(exports / e.name), "old");
  fs::remove_all(root);
}

TEST(ChosenPlaces, TheTransferFolderStartsEmpty) {
  const fs::path root = platform::fresh_test_dir("chosen-transfer-folder");
  testing::prepare_database(root);
  const fs::path transfer = testing::headless_db_path(root).parent_path() / "net_tmp";
  fs::create_directories(transfer);
  std::ofstream(transfer / "0123456789abcdef0123456789abcdef_corvantis.db") << "a copy";
  const testing::HeadlessReplies replies =
      testing::run_headless(root, {}, {request("admin", "create_admin", testing::kAdmin)});
  ASSERT_TRUE(replies.ok("admin"));
  EXPECT_TRUE(fs::is_empty(transfer));
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
