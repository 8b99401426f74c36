/*
 * Checks how failure texts are put together: which sentence each errno value gets, that a sentence
 * is not repeated when a text is passed on, and what is reported for a path holding a NUL.
 * Expected texts are mostly built from the shared sentence constants and strerror, so they follow
 * the wording of both.
 */
#include "core/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace orvel {
namespace {

TEST(FailureText, SystemErrorsGetTheSentenceOfTheirKindWithTheSystemsWordsAfterIt) {
  const struct {
    int err;
    std::string_view sentence;  // empty: the system's words alone
  } cases[] = {
      {ENOSPC, kDiskFullText}, {EDQUOT, kDiskFullText},          {EROFS, kReadOnlyText},
      {EACCES, kReadOnlyText}, {EPERM, kReadOnlyText},           {ENOENT, kMissingText},
      {EIO, kDiskIoText},      {EISDIR, kIsFolderText},          {ENOTDIR, kNotFolderText},
      {EEXIST, kExistsText},   {ENAMETOOLONG, kNameTooLongText}, {EFBIG, ""},
  };
  for (const auto& c : cases) {
    const std::string words = std::strerror(c.err);
    const std::string expected =
        c.sentence.empty() ? words : std::string(c.sentence) + ": " + words;
    EXPECT_EQ(system_failure_text(c.err), expected) << words;
    // Storage failures are recognised from the finished text, so the expected string itself is
    // tested; EFBIG, with no sentence, must come out false.
    EXPECT_EQ(is_storage_failure(expected), c.sentence == kDiskFullText ||
                                                c.sentence == kReadOnlyText ||
                                                c.sentence == kDiskIoText)
        << words;
  }
  // Said once, however often it is passed through.
  const std::string full = system_failure_text(ENOSPC);
  EXPECT_EQ(failure_text(FailureKind::DiskFull, full), full);
  EXPECT_EQ(failure_after("تعذّرت كتابة الملف", full), full);
  // A folder in the file's place is not a storage failure, so the caller's sentence goes in front
  // and the text carries three parts.
  EXPECT_EQ(failure_after("تعذّرت كتابة الملف", system_failure_text(EISDIR)),
            "تعذّرت كتابة الملف: المسار مجلد وليس ملفاً: Is a directory");
  EXPECT_EQ(not_regular_failure_text(),
            "هذا ليس ملفاً عادياً (جهاز أو أنبوب أو مقبس): Not a regular file");
  EXPECT_EQ(folder_failure_text("/d", EROFS),
            std::string(kReadOnlyText) + ": /d: " + std::strerror(EROFS));
  // ENOTDIR has a sentence of its own, but for a folder the general one replaces it, joined to the
  // path by a space rather than a colon.
  EXPECT_EQ(folder_failure_text("/d", ENOTDIR),
            std::string(kUnusableFolderText) + " /d: " + std::strerror(ENOTDIR));
}

TEST(FailureText, APathHoldingNulIsRefusedWithWhatComesBeforeIt) {
  EXPECT_TRUE(check_path_text("/tmp/a.cvproj"));
  // The length is given because a view made from the bare literal would end at the NUL: 8
  // characters before it, the NUL, and 7 after make 16.
  auto refused = check_path_text(std::string_view("/tmp/cut\0.cvproj", 16));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kBadPathText) + ": /tmp/cut");
}

}  // namespace
}  // namespace orvel
