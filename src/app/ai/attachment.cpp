/*
 * Turns a drawing file on disk into its name, media type and Base64 text, or into an error
 * message. Size is checked before the read and again by it, and the type comes from the extension
 * alone.
 */
#include "app/ai/attachment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/base64.h"
#include "core/path_name.h"
#include "platform/files.h"

namespace orvel {

std::string_view attachment_mime(std::string_view extension) {
  if (equals_ascii_nocase(extension, "pdf")) return "application/pdf";
  if (equals_ascii_nocase(extension, "png")) return "image/png";
  if (equals_ascii_nocase(extension, "jpg") || equals_ascii_nocase(extension, "jpeg")) {
    return "image/jpeg";
  }
  if (equals_ascii_nocase(extension, "webp")) return "image/webp";
  // The empty result is what read_attachment tests to refuse a type.
  return {};
}

Result<DrawingFile> read_attachment(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  // Refuses a large file before any of it is loaded. A folder or device can pass here with a small
  // reported size; the read below turns it away.
  if (static_cast<std::uint64_t>(st.st_size) > kAttachmentMaxBytes) {
    return fail(std::string(kAttachmentTooLarge));
  }
  auto bytes = platform::read_regular_file(path, kAttachmentMaxBytes);
  if (!bytes) {
    // The file grew past the limit after its size was looked at.
    if (bytes.error().too_large) return fail(std::string(kAttachmentTooLarge));
    return fail(std::string(kAttachmentReadFailed) + bytes.error().text);
  }
  std::string_view mime = attachment_mime(path_extension(path));
  if (mime.empty()) return fail(std::string(kAttachmentUnsupported));
  return DrawingFile{path_file_name(path), std::string(mime), base64_encode(*bytes)};
}

}  // namespace orvel
