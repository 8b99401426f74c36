/*
 * Writes each sample content to one file in a fresh directory and reads it back through
 * read_machine_id, expecting either the decoded id or the one fixed error.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "platform/test_dir.h"

namespace orvel::platform {
namespace {

TEST(MachineId, ReadsTheSystemFormOnly) {
  const auto dir = fresh_test_dir("machine-id");
  auto with = [&](const std::string& content) {
    std::ofstream(dir / "machine-id", std::ios::binary) << content;
    return read_machine_id(dir / "machine-id");
  };
  auto id = with("0123456789abcdef0123456789ABCDEF\n");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(hex_lower(*id), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(with("0123456789abcdef0123456789abcdef"));  // no line end

  // Just one line end is stripped before the length check, so the last case still has 33
  // characters; the one ending in g has the right 32 and fails in decoding instead.
  for (const std::string bad :
       {"", "\n", "uninitialized\n", "0123456789abcdef0123456789abcde\n",
        "0123456789abcdef0123456789abcdef0\n", " 0123456789abcdef0123456789abcdef\n",
        "0123456789abcdef0123456789abcdeg\n", "0123456789abcdef0123456789abcdef\n\n"}) {
    auto r = with(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kMachineIdUnreadable);
  }
  EXPECT_EQ(read_machine_id(dir / "missing").error(), kMachineIdUnreadable);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel::platform
