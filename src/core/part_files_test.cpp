#include "core/part_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

#include "core/failure_text.h"
#include "core/lock.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  const std::string stem = (root_ / "out" / ".saved.cvproj.part-999999-4-").string();
  std::ofstream(stem + "abc") << "left";
  std::ofstream(root_ / "out" / "saved.cvproj") << "kept";
  std::ofstream(data_ / ".saving-999999-4") << stem << "\n";
  std::ofstream(data_ / ".saving-999999-5") << (root_ / "out" / "saved").string();
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(stem + "abc"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "saved.cvproj"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-4"));
  EXPECT_FALSE(fs::exists(data_ / ".saving-999999-5"));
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
  const std::string stem = (out / ".part-4242-7-").string();
  const std::string foreign[] = {".saving-4242-7.bak", ".saving-4242-x",  ".saving-4242",
                                 ".saving-notes",      ".saving--4242-7", ".saving-4242-7-1"};
  for (const std::string& name : foreign) std::ofstream(data_ / name) << stem << "\n";
  std::ofstream(stem + "new") << "someone's";
  sweep_noted_part_files(data_.string());
  EXPECT_TRUE(fs::exists(stem + "new"));
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(data_ / name)) << name;
  for (const std::string& name : foreign) fs::remove(data_ / name);

  // The stick is out: its notes stay, and parts begun meanwhile take
  // other notes than theirs.
  const fs::path stick = root_ / "stick";
  const std::string pid = std::to_string(::getpid());
  auto away = [&](int n) {
    return (stick / (".part-" + pid + "-" + std::to_string(n) + "-")).string();
  };
  auto kept = [&](int n) { return data_ / (".saving-" + pid + "-" + std::to_string(n)); };
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  constexpr int kKept = 64;
  for (int n = 1; n <= kKept; ++n) std::ofstream(kept(n)) << away(n) << "\n";
  sweep_noted_part_files(data_.string());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PartFile::begin((out / "x").string()));
  for (int n = 1; n <= kKept; ++n) EXPECT_EQ(text(kept(n)), away(n) + "\n") << n;

  // Back in: the parts go, then the notes.
  fs::create_directories(stick);
  std::ofstream(away(2) + "new") << "half";
  std::ofstream(stick / "kept.db") << "kept";
  sweep_noted_part_files(data_.string());
  EXPECT_FALSE(fs::exists(away(2) + "new"));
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
