/*
 * These tests run the file functions against real files, FIFOs, sockets and devices in a fresh
 * directory, which each test removes at its end. Error texts are compared exactly, so wording is
 * part of what is checked. Refusals are followed by checks that the directory still holds what it
 * held before. The replacement test also changes two settings of the whole process, a signal
 * action and a size limit, and must put both back.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as empty text.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ReadFileLimited, UpToTheLimitAndNoFurther) {
  const fs::path dir = platform::fresh_test_dir("file-io");
  const fs::path p = dir / "f.bin";
  { std::ofstream(p, std::ios::binary) << std::string(100, 'x'); }

  auto exact = read_file_limited(p.string(), 100);
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(std::holds_alternative<std::string>(*exact));
  EXPECT_EQ(std::get<std::string>(*exact).size(), 100u);

  // The limit is inclusive: 100 bytes pass with 100 and not with 99. Being too large is a
  // successful result holding FileTooLarge, not an error.
  auto over = read_file_limited(p.string(), 99);
  ASSERT_TRUE(over) << over.error();
  EXPECT_TRUE(std::holds_alternative<FileTooLarge>(*over));

  EXPECT_EQ(read_file_limited((dir / "missing").string(), 10).error(), "No such file or directory");
  fs::remove_all(dir);
}

TEST(RegularFilesOnly, OtherKindsAreRefusedAtOnceAndLeftAsTheyAre) {
  const fs::path dir = platform::fresh_test_dir("file-io");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int sock = platform::bound_unix_socket(dir / "sock");
  ASSERT_GE(sock, 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(fifo, dir / "link-to-fifo");
  // A read says the system's words, for the reader's sentence to lead; a
  // write the program's sentence for the kind first.
  const std::string not_regular = not_regular_failure_text();
  const std::string folder = std::string(kIsFolderText) + ": Is a directory";
  const struct {
    fs::path path;
    std::string read, write;
  } cases[] = {
      {fifo, kNotRegularFile, not_regular},
      {dir / "sock", kNotRegularFile, not_regular},
      {dir / "link-to-fifo", kNotRegularFile, not_regular},
      {"/dev/zero", kNotRegularFile, not_regular},
      {dir / "folder", "Is a directory", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // None of these waits: a FIFO without a writer would block a plain open.
    EXPECT_EQ(read_file_limited(c.path.string(), 10).error(), c.read);
    EXPECT_EQ(open_regular_file(c.path.string()).error(), c.read);
    EXPECT_EQ(refuse_non_regular(c.path.string()).error(), c.write);
    EXPECT_EQ(replace_file(c.path.string(), "x").error(), c.write);
  }
  // Nor is any of them written over.
  for (const char* name : {"fifo", "sock", "folder"})
    EXPECT_FALSE(fs::is_regular_file(dir / name)) << name;
  // The FIFO, the socket, the folder and the link: a refused replace_file left no temporary file
  // beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
  ::close(sock);

  const fs::path plain = dir / "plain";
  { std::ofstream(plain) << "abc"; }
  auto opened = open_regular_file(plain.string());
  ASSERT_TRUE(opened) << opened.error();
  char buf[8];
  // Three of the eight bytes asked for: the descriptor comes back open and at the start of the
  // file.
  EXPECT_EQ(::read(opened->fd(), buf, sizeof buf), 3);
  EXPECT_TRUE(refuse_non_regular(plain.string()));
  // A missing path passes this check, while opening or reading one fails.
  EXPECT_TRUE(refuse_non_regular((dir / "missing").string()));
  fs::remove_all(dir);
}

TEST(ReplaceFile, WritesWholeOrLeavesTheOldFile) {
  const fs::path dir = platform::fresh_test_dir("file-io");
  const fs::path p = dir / "out.ohx";
  ASSERT_TRUE(replace_file(p.string(), "first"));
  EXPECT_EQ(slurp(p), "first");
  ASSERT_TRUE(replace_file(p.string(), "second, longer"));
  EXPECT_EQ(slurp(p), "second, longer");

  // A write that fails half way (the file size limit of the process) leaves
  // the previous file as it was and no temporary file behind.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so an ordinary user may raise it again. The 100,000 bytes
  // written below cross 4096 part way.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status failed = replace_file(p.string(), std::string(100'000, 'z'));
  // Restored before the checks, so that they and later tests run without the small limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed.error(), "File too large");
  EXPECT_EQ(slurp(p), "second, longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A failed write leads with the program's own sentence, where the read of a missing file gives
  // the system's words alone.
  EXPECT_EQ(replace_file((dir / "no-such-folder" / "x").string(), "x").error(),
            "الملف أو المجلد غير موجود: No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
