#include "core/part_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/failure_text.h"
#include "core/lock.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of a note of a part: its stem, then PLACE (noted_place).
std::string note_of(const std::string& stem, const std::string& place) {
  return stem + "\n" + place;
}

// The text of a note of the version before, which named the device alone.
std::string earlier_note_of(const std::string& stem, dev_t device) {
  return stem + "\n" + std::to_string(device) + "\n";
}

dev_t device_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_dev;
}

// What the note of a part in FOLDER says after its stem (the device, and
// the file system's id where one tells it), as a part begun there notes it.
std::string noted_place(const fs::path& data, const fs::path& folder) {
  auto part = PartFile::begin((folder / "x").string());
  EXPECT_TRUE(part) << part.error();
  if (!part) return "";
  for (const auto& e : fs::directory_iterator(data)) {
    if (!e.path().filename().string().starts_with(".saving-")) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.starts_with(part->stem() + "\n")) return text.substr(part->stem().size() + 1);
  }
  ADD_FAILURE() << "no note of " << part->stem();
  return "";
}

// A stem of the program's own naming for the run PID.
std::string stem_in(const fs::path& folder, const std::string& pid, unsigned n = 0) {
  char random[17];
  std::snprintf(random, sizeof random, "%016x", n);
  return (folder / (".part-" + pid + "-" + random + "-")).string();
}

class PartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvel-chosen-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    fs::create_directories(data_ / "net_tmp");
    fs::create_directories(root_ / "out");
    keep_part_notes_in(data_.string());
  }
  void TearDown() override {
    keep_part_notes_in("");
    fs::remove_all(root_);
  }
  fs::path root_, data_;
};

TEST_F(PartFiles, APartIsNotedUntilItGoesAndAKilledRunsPartsGoAtTheNextStart) {
  const fs::path target = root_ / "out" / "saved.cvproj";
  {
    auto part = PartFile::begin(target.string());
    ASSERT_TRUE(part) << part.error();
    std::ofstream(part->stem() + "work") << "half";
    std::ofstream(part->stem() + "work-journal") << "half";
    int notes = 0;
    for (const auto& e : fs::directory_iterator(data_))
      notes += e.path().filename().string().starts_with(".saving-") ? 1 : 0;
    EXPECT_EQ(notes, 1);
  }
  // Dropped: its files and its note are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()), 0);
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".saving-")) << e.path();

  // A run that ended without dropping its part: a note cut short is only
  // removed; a whole one takes its part's files with it, and nothing else.
  const std::string stem = stem_in(root_ / "out", "999999", 4);
  std::ofstream(stem) << "";
  std::ofstream(stem + "abc") << "left";
  std::ofstream(root_ / "out" / "saved.cvproj") << "kept";
  std::ofstream(data_ / ".saving-999999-4") << note_of(stem, noted_place(data_, root_ / "out"));
  std::ofstream(data_ / ".saving-999999-5") << stem << "\n";
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem + "abc"));
  EXPECT_FALSE(fs::exists(stem));
  EXPECT_TRUE(fs::exists(root_ / "out" / "saved.cvproj"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-4"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-5"));
}

// The notes in the data folder.
int notes_in(const fs::path& data) {
  int notes = 0;
  for (const auto& e : fs::directory_iterator(data))
    notes += e.path().filename().string().starts_with(".saving-") ? 1 : 0;
  return notes;
}

// A part dropped while its folder is gone (a stick taken out under the
// writer, the folder with it): nothing tells that its files went, so its
// note stays, and the start that finds the folder back removes them.
TEST_F(PartFiles, APartWhoseFolderWentAwayKeepsItsNoteUntilTheFolderIsBack) {
  const fs::path stick = root_ / "stick";
  fs::create_directories(stick);
  std::string stem;
  {
    auto part = PartFile::begin((stick / "saved.cvproj").string());
    ASSERT_TRUE(part) << part.error();
    stem = fs::path(part->stem()).filename().string();
    std::ofstream(part->stem() + "new") << "half";
    fs::rename(stick, root_ / "away");
  }
  EXPECT_TRUE(fs::exists(root_ / "away" / (stem + "new")));
  EXPECT_EQ(notes_in(data_), 1);
  sweep_noted_part_files(data_.string());
  EXPECT_EQ(notes_in(data_), 1);
  fs::rename(root_ / "away", stick);
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::is_empty(stick));
  EXPECT_EQ(notes_in(data_), 0);
}

// Another program with this process id (a copy in a container of its own,
// where both are process 1) saving into the same folder: whatever its
// parts are called, a part of this one neither meets nor removes them.
TEST_F(PartFiles, APartIsNamedAndMadeAsNoOtherProgramsPart) {
  const fs::path out = root_ / "out";
  const std::string pid = std::to_string(::getpid());
  std::vector<fs::path> theirs;
  for (int n = 1; n <= 300; ++n)
    theirs.push_back(out / (".part-" + pid + "-" + std::to_string(n) + "-new"));
  for (const fs::path& p : theirs) std::ofstream(p) << "theirs";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(write_chosen_file((out / "mine.cvproj").string(), "mine" + std::to_string(i)));
  {
    auto one = PartFile::begin((out / "mine.cvproj").string());
    auto two = PartFile::begin((out / "mine.cvproj").string());
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->stem(), two->stem());
    // Each stem is a file of its own while its part is under way.
    EXPECT_TRUE(fs::is_regular_file(one->stem()));
    EXPECT_EQ(fs::path(one->stem()).filename().string().size(),
              (".part-" + pid + "--").size() + 16);
  }
  for (const fs::path& p : theirs) ASSERT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(theirs.size()) + 1);
  std::ifstream in(out / "mine.cvproj");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine2");
}

// Each rule of the start's sweep has a note here that breaks it alone, and
// a file beside the named part that following the note would remove: the
// note is removed, and the file stays. A note that keeps every rule is
// followed.
TEST_F(PartFiles, TheStartFollowsANoteOnlyToAPartOfItsRunsOwnNaming) {
  const fs::path out = root_ / "out";
  const std::string place = noted_place(data_, out);
  const std::string hex = "0123456789abcdef";
  const struct {
    const char* what;
    std::string stem;
    fs::path beside;  // a file that following the note would remove
  } cases[] = {
      {"a prefix of the user's file", (out / "report").string(), out / "report.pdf"},
      {"a name without the leading dot", (out / ("part-4242-" + hex + "-")).string(),
       out / ("part-4242-" + hex + "-notes.txt")},
      {"another run's part", stem_in(out, "4343"), stem_in(out, "4343") + "new"},
      {"a part of the older numbered naming, which another program with this process id may "
       "hold now",
       (out / ".part-4242-7-").string(), out / ".part-4242-7-new"},
      {"capital letters in the random part", (out / ".part-4242-0123456789ABCDEF-").string(),
       out / ".part-4242-0123456789ABCDEF-new"},
      {"a folder named from where the program runs",
       "out/" + fs::path(stem_in(out, "4242", 1)).filename().string(),
       stem_in(out, "4242", 1) + "new"},
  };
  // The last case would be read from the test's own folder.
  const fs::path was = fs::current_path();
  fs::current_path(root_);
  int n = 0;
  for (const auto& c : cases) {
    std::ofstream(c.beside) << "someone's";
    std::ofstream(data_ / (".saving-4242-" + std::to_string(++n))) << note_of(c.stem, place);
  }
  const std::string followed = stem_in(out, "4242", 2);
  std::ofstream(followed) << "";
  std::ofstream(followed + "new") << "left";
  std::ofstream(data_ / ".saving-4242-99") << note_of(followed, place);
  sweep_noted_part_files(data_.string());
  fs::current_path(was);
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(c.beside)) << c.what;
  EXPECT_FALSE(fs::exists(followed + "new"));
  EXPECT_FALSE(fs::exists(followed));
  EXPECT_TRUE(fs::is_empty(data_ / "net_tmp"));
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_FALSE(e.path().filename().string().starts_with(".saving-")) << e.path();
}

// A part's folder that is there but on another file system than the part
// was made on: the empty mount point of a stick taken out, or another stick
// in its place, whose files may bear the part's very names; also one in the
// same port, on the same device and with a root folder of the same inode,
// which only the file system's id tells apart. Nothing there is touched and
// the note stays, until the folder is on the part's file system.
TEST_F(PartFiles, ANoteOfAFolderOnAnotherFileSystemStaysUntilItsPartIsThere) {
  const fs::path out = root_ / "out";
  const std::string stem = stem_in(out, "4242", 3);
  const fs::path note = data_ / ".saving-4242-1";
  for (const std::string& file : {stem, stem + "new"}) std::ofstream(file) << "another stick's";
  const std::string device = std::to_string(device_of(out));
  const std::string other_device = std::to_string(device_of(out) + 1);
  for (const std::string& elsewhere :
       {other_device + "\n", device + "\nuuid:another-stick\n", device + "\nfsid:1\n",
        other_device + "\nuuid:another-stick\n"}) {
    SCOPED_TRACE(elsewhere);
    std::ofstream(note, std::ios::trunc) << note_of(stem, elsewhere);
    sweep_noted_part_files(data_.string());
    EXPECT_TRUE(fs::exists(note));
    for (const std::string& file : {stem, stem + "new"}) {
      std::ifstream in(file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another stick's") << file;
    }
  }
  // The part's own file system again: its files go, then the note.
  std::ofstream(note, std::ios::trunc) << note_of(stem, noted_place(data_, out));
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem));
  EXPECT_FALSE(fs::exists(stem + "new"));
  EXPECT_FALSE(fs::exists(note));
}

// A note of the version before names the device of its part's folder
// alone, which another stick in the same port has too: it is followed only
// where the part's own stem is there on that device (a name made
// exclusively, with a random part, that no other file system holds), and
// stays, touching nothing, until then. A note that cannot be read as one is
// removed alone.
TEST_F(PartFiles, AnEarlierVersionsNoteIsFollowedOnlyWhereItsStemIs) {
  const fs::path out = root_ / "out";
  const std::string stem = stem_in(out, "4242", 5);
  const fs::path note = data_ / ".saving-4242-5";
  std::ofstream(stem + "new") << "another stick's";
  std::ofstream(note) << earlier_note_of(stem, device_of(out));
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::exists(note));
  EXPECT_TRUE(fs::exists(stem + "new"));
  // The stem there, but on another device: still not the part's.
  std::ofstream(stem) << "";
  std::ofstream(note, std::ios::trunc) << earlier_note_of(stem, device_of(out) + 1);
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::exists(note));
  EXPECT_TRUE(fs::exists(stem + "new"));
  // On its device with its stem: the part goes, then the note.
  std::ofstream(note, std::ios::trunc) << earlier_note_of(stem, device_of(out));
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem));
  EXPECT_FALSE(fs::exists(stem + "new"));
  EXPECT_FALSE(fs::exists(note));
  // Notes that read as no note are removed, and nothing else.
  std::ofstream(stem + "new") << "someone's";
  const std::string broken[] = {stem + "\nuuid:x\n", stem + "\n\nfsid:1\n", stem + "\nx\nfsid:1\n",
                                "fsid:1\n", stem + "\n1\nfsid:1"};
  int n = 10;
  for (const std::string& text : broken)
    std::ofstream(data_ / (".saving-4242-" + std::to_string(++n))) << text;
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::exists(stem + "new"));
  EXPECT_EQ(notes_in(data_), 0);
}

// Whether this process may have a mount namespace of its own (root only).
bool can_unshare_mounts() {
  if (::geteuid() != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A stick whose file system statfs gives only the device's own number (as
// FAT, exFAT and XFS do; here a ramfs): the UUID udev lists its device by
// tells it from another stick in the same port, which has the same device
// number. Run in a mount namespace of its own, where /dev is overlaid so
// that /dev/disk/by-uuid can name the stick's device as udev would.
TEST_F(PartFiles, WhereStatfsTellsOnlyTheDeviceTheUuidTellsTheStick) {
  if (!can_unshare_mounts()) GTEST_SKIP() << "no mount namespace can be made here (root only)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto in_a_namespace = [&] {
    const fs::path over = root_ / "dev-over";
    const fs::path stick = root_ / "stick";
    fs::create_directories(over);
    fs::create_directories(stick);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", over.c_str(), "tmpfs", 0, "mode=0700") != 0 ||
        !fs::create_directory(over / "upper") || !fs::create_directory(over / "work") ||
        ::mount("overlay", "/dev", "overlay", 0,
                ("lowerdir=/dev,upperdir=" + (over / "upper").string() +
                 ",workdir=" + (over / "work").string())
                    .c_str()) != 0 ||
        ::mount("ramfs", stick.c_str(), "ramfs", 0, nullptr) != 0)
      std::_Exit(3);
    const dev_t device = device_of(stick);
    fs::create_directories("/dev/disk/by-uuid");
    if (::mknod("/dev/orvel-test-stick", S_IFBLK | 0600, device) != 0) std::_Exit(4);
    const fs::path listed = "/dev/disk/by-uuid/0A1B-2C3D";
    fs::create_symlink("../../orvel-test-stick", listed);
    // The note names the stick by its UUID.
    const std::string place = noted_place(data_, stick);
    const std::string stem = stem_in(stick, "4242", 9);
    const fs::path note = data_ / ".saving-4242-9";
    auto leave_part = [&] {
      std::ofstream(stem) << "";
      std::ofstream(stem + "new") << "half";
      std::ofstream(note) << note_of(stem, place);
    };
    leave_part();
    // Another stick in the same port, and one udev has not named yet.
    std::string kept;
    for (const char* now : {"/dev/disk/by-uuid/5E6F-7A8B", "/dev/disk/unlisted"}) {
      fs::rename(listed, now);
      sweep_noted_part_files(data_.string());
      kept += std::to_string(fs::exists(note) && fs::exists(stem) && fs::exists(stem + "new"));
      fs::rename(now, listed);
    }
    // Its own stick back: the part goes, then the note.
    sweep_noted_part_files(data_.string());
    const bool gone = !fs::exists(note) && fs::is_empty(stick);
    std::fprintf(stderr, "%s|%s|%d", place.substr(place.find('\n') + 1).c_str(), kept.c_str(),
                 static_cast<int>(gone));
    std::_Exit(0);
  };
  EXPECT_EXIT(in_a_namespace(), ::testing::ExitedWithCode(0), "uuid:0A1B-2C3D\n\\|11\\|1");
}

TEST_F(PartFiles, APartsNamesAreShortWhateverTheTargetsName) {
  // The longest name the file system takes, in Arabic letters.
  std::string name;
  while (name.size() + 2 <= 255) name += "م";
  const fs::path target = root_ / "out" / name;
  auto part = PartFile::begin(target.string());
  ASSERT_TRUE(part) << part.error();
  EXPECT_LT(fs::path(part->stem()).filename().string().size(), 40u);
  EXPECT_EQ(fs::path(part->stem()).parent_path(), root_ / "out");
  ASSERT_TRUE(write_chosen_file(target.string(), "whole"));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole");
}

// Notes of earlier runs at start: only the program's own are followed; one
// whose part's folder is not there (a stick taken out) waits for a start
// that finds it, and a new part never writes over it.
TEST_F(PartFiles, TheStartFollowsOnlyOwnNotesAndKeepsThoseOfAFolderNotThere) {
  const fs::path out = root_ / "out";
  const std::string stem = stem_in(out, "4242", 7);
  const std::string foreign[] = {".saving-4242-7.bak", ".saving-4242-x",  ".saving-4242",
                                 ".saving-notes",      ".saving--4242-7", ".saving-4242-7-1"};
  const std::string place = noted_place(data_, out);
  for (const std::string& name : foreign) std::ofstream(data_ / name) << note_of(stem, place);
  std::ofstream(stem + "new") << "someone's";
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::exists(stem + "new"));
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(data_ / name)) << name;
  for (const std::string& name : foreign) fs::remove(data_ / name);

  // The stick is out: its notes stay, and parts begun meanwhile take
  // other notes than theirs.
  const fs::path stick = root_ / "stick";
  const std::string pid = std::to_string(::getpid());
  auto away = [&](int n) { return stem_in(stick, pid, static_cast<unsigned>(n)); };
  auto kept = [&](int n) { return data_ / (".saving-" + pid + "-" + std::to_string(n)); };
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  constexpr int kKept = 64;
  // The stick is made in the test's own folder: on its file system.
  const std::string stick_place = noted_place(data_, root_);
  for (int n = 1; n <= kKept; ++n) std::ofstream(kept(n)) << note_of(away(n), stick_place);
  sweep_noted_part_files(data_.string());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PartFile::begin((out / "x").string()));
  for (int n = 1; n <= kKept; ++n) EXPECT_EQ(text(kept(n)), note_of(away(n), stick_place)) << n;

  // Back in: the parts go, then the notes.
  fs::create_directories(stick);
  for (int n = 1; n <= kKept; ++n) std::ofstream(away(n)) << "";
  std::ofstream(away(2) + "new") << "half";
  std::ofstream(stick / "kept.db") << "kept";
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(away(2) + "new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(stick), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(stick / "kept.db"));
  for (int n = 1; n <= kKept; ++n) EXPECT_FALSE(fs::exists(kept(n))) << n;
}

// Whether the thread TID of this process waits in the kernel to remove a
// file (its state "D", and where it waits, when the kernel tells, an
// unlink).
bool waits_to_unlink(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || text.size() < close + 3 || text[close + 2] != 'D') return false;
  std::ifstream wchan(task + "/wchan");
  std::string where;
  wchan >> where;
  return where.empty() || where == "0" || where.find("unlink") != std::string::npos;
}

// The closing removes the files of the parts under way, keeps their notes
// until the parts are dropped, and lets no new part begin: a save asked for
// after it answers the closing text and leaves nothing. Run in a child of
// its own, as the closing cannot be undone.
TEST_F(PartFiles, TheClosingRemovesThePartsUnderWayAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path out = root_ / "out";
  auto close_then_save = [&] {
    auto under_way = PartFile::begin((out / "first.cvproj").string());
    if (!under_way) std::_Exit(3);
    std::ofstream(under_way->stem() + "new") << "half";
    std::ofstream(under_way->stem() + "new-journal") << "half";
    remove_part_files();
    const bool removed = fs::is_empty(out);
    bool noted = false;
    for (const auto& e : fs::directory_iterator(data_))
      noted |= e.path().filename().string().starts_with(".saving-");
    Status later = write_chosen_file((out / "second.cvproj").string(), "bytes");
    std::fprintf(stderr, "%d|%d|%s|%d", removed, noted, later ? "ok" : later.error().c_str(),
                 static_cast<int>(fs::is_empty(out)));
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::_Exit(0);
  };
  EXPECT_EXIT(close_then_save(), ::testing::ExitedWithCode(0),
              "1\\|1\\|" + std::string(kClosingText) + "\\|1");
}

// A save whose part the program's closing removes while its bytes are
// being written answers the closing text, not the missing file the rename
// then meets. The bytes come from a page that is only filled once the
// write asks for it (userfaultfd); the closing's removal of the part then
// waits on the file the write holds, and holds its folder, so the rename
// comes after it. Run in a child of its own, as the closing cannot be
// undone.
TEST_F(PartFiles, ASaveCutByTheClosingAnswersTheClosingText) {
  const int uffd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
  uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
  if (uffd < 0 || ::ioctl(uffd, UFFDIO_API, &api) != 0) GTEST_SKIP() << "no userfaultfd here";
  ::close(uffd);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path out = root_ / "out";
  const fs::path target = out / "saved.cvproj";
  auto cut_save = [&] {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const int fd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
    uffdio_api child_api{.api = UFFD_API, .features = 0, .ioctls = 0};
    ::ioctl(fd, UFFDIO_API, &child_api);
    void* bytes = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uffdio_register reg{};
    reg.range = {reinterpret_cast<std::uint64_t>(bytes), page};
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (bytes == MAP_FAILED || ::ioctl(fd, UFFDIO_REGISTER, &reg) != 0) std::_Exit(3);
    bool part_was_there = false, removal_waited = false;
    std::atomic<pid_t> remover_tid{0};
    std::thread remover;
    std::thread filler([&] {
      pollfd p{fd, POLLIN, 0};
      uffd_msg msg{};
      if (::poll(&p, 1, 60'000) <= 0 || ::read(fd, &msg, sizeof msg) != sizeof msg ||
          msg.event != UFFD_EVENT_PAGEFAULT)
        return;
      // The write has begun: its part is in the folder. The closing comes.
      for (const auto& e : fs::directory_iterator(out))
        part_was_there |= e.path().filename().string().starts_with(".part-");
      remover = std::thread([&] {
        remover_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        remove_part_files();
      });
      for (auto end = std::chrono::steady_clock::now() + 30s;
           !removal_waited && std::chrono::steady_clock::now() < end;
           std::this_thread::sleep_for(1ms))
        removal_waited = remover_tid != 0 && waits_to_unlink(remover_tid);
      std::string filled(page, 'x');
      uffdio_copy copy{};
      copy.dst = reinterpret_cast<std::uint64_t>(bytes);
      copy.src = reinterpret_cast<std::uint64_t>(filled.data());
      copy.len = page;
      ::ioctl(fd, UFFDIO_COPY, &copy);
    });
    Status written =
        write_chosen_file(target.string(), std::string_view(static_cast<char*>(bytes), page));
    filler.join();
    if (remover.joinable()) remover.join();
    std::fprintf(stderr, "%s|%d|%d|%d", written ? "ok" : written.error().c_str(), part_was_there,
                 removal_waited, static_cast<int>(fs::exists(target)));
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::_Exit(0);
  };
  EXPECT_EXIT(cut_save(), ::testing::ExitedWithCode(0), std::string(kClosingText) + "\\|1\\|1\\|0");
}

}  // namespace
}  // namespace orvel
