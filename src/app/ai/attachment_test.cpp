/*
 * Checks read_attachment on real files in a fresh folder, which each test removes at its end. One
 * test covers the types taken and refused, the other the size limit and paths that are not regular
 * files. The exact error texts matter, because they show which step refused the file.
 */
#include "app/ai/attachment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/base64.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(Attachment, MediaTypesByExtension) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"plan.PDF", "application/pdf"}, {"photo.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"},
      {"b.Png", "image/png"},          {"sheet.webp", "image/webp"},
  };
  const fs::path dir = platform::fresh_test_dir("attach");
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(dir / c.name) << "bytes";
    auto file = read_attachment((dir / c.name).string());
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->mime, c.mime);
    EXPECT_EQ(file->b64, base64_encode("bytes"));
  }
  // Refused only after the read: a missing file says so first.
  for (const char* name : {"drawing.dwg", "noext", ".pdf"}) {
    std::ofstream(dir / name) << "x";
    // The name ".pdf" is refused too: a leading dot does not begin an extension.
    EXPECT_EQ(read_attachment((dir / name).string()).error(), kAttachmentUnsupported) << name;
  }
  // The system's text stands without the read-failed prefix, since the refusal comes from the look
  // at the attributes.
  EXPECT_EQ(read_attachment((dir / "gone.pdf").string()).error(), "No such file or directory");
  std::ofstream(dir / "empty.pdf");
  // An empty file is taken and gives empty Base64.
  EXPECT_EQ(read_attachment((dir / "empty.pdf").string())->b64, "");
  fs::remove_all(dir);
}

TEST(Attachment, SizeLimitAndFilesThatAreNotFiles) {
  const fs::path dir = platform::fresh_test_dir("attach");
  // Sparse files: the size is what counts, not what the disk holds.
  std::ofstream(dir / "edge.pdf");
  fs::resize_file(dir / "edge.pdf", kAttachmentMaxBytes);
  auto edge = read_attachment((dir / "edge.pdf").string());
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(base64_decoded_size(edge->b64), kAttachmentMaxBytes);
  std::ofstream(dir / "big.pdf");
  // One byte over the limit is enough to be refused.
  fs::resize_file(dir / "big.pdf", kAttachmentMaxBytes + 1);
  EXPECT_EQ(read_attachment((dir / "big.pdf").string()).error(), kAttachmentTooLarge);

  fs::create_directory(dir / "folder.pdf");
  EXPECT_EQ(read_attachment((dir / "folder.pdf").string()).error(),
            std::string(kAttachmentReadFailed) + "Is a directory");
  // The link is followed to a device that reports size 0, so the size check passes and only the
  // regular-file rule stops an endless read.
  fs::create_symlink("/dev/zero", dir / "zero.png");
  EXPECT_EQ(read_attachment((dir / "zero.png").string()).error(),
            std::string(kAttachmentReadFailed) + "Not a regular file");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
