#include "core/failure_text.h"

#include <cerrno>
#include <cstring>

#include "core/unicode.h"

namespace orvel {

FailureKind errno_kind(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return FailureKind::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return FailureKind::ReadOnly;
    case ENOENT:
      return FailureKind::Missing;
    case EIO:
      return FailureKind::DiskIo;
    case EISDIR:
      return FailureKind::IsFolder;
    case ENOTDIR:
      return FailureKind::NotFolder;
    case EEXIST:
      return FailureKind::Exists;
    case ENAMETOOLONG:
      return FailureKind::NameTooLong;
    default:
      return FailureKind::Other;
  }
}

std::string_view failure_sentence(FailureKind kind) {
  switch (kind) {
    case FailureKind::DiskFull:
      return kDiskFullText;
    case FailureKind::ReadOnly:
      return kReadOnlyText;
    case FailureKind::Missing:
      return kMissingText;
    case FailureKind::DiskIo:
      return kDiskIoText;
    case FailureKind::IsFolder:
      return kIsFolderText;
    case FailureKind::NotFolder:
      return kNotFolderText;
    case FailureKind::Exists:
      return kExistsText;
    case FailureKind::NameTooLong:
      return kNameTooLongText;
    case FailureKind::NotRegular:
      return kNotRegularText;
    case FailureKind::Other:
      break;
  }
  return {};
}

std::string failure_text(FailureKind kind, std::string_view detail) {
  const std::string_view sentence = failure_sentence(kind);
  if (sentence.empty() || detail.starts_with(sentence)) return std::string(detail);
  std::string out(sentence);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

std::string system_failure_text(int err) {
  return failure_text(errno_kind(err), std::strerror(err));
}

std::string not_regular_failure_text() {
  return failure_text(FailureKind::NotRegular, kNotRegularFile);
}

std::string folder_failure_text(std::string_view dir, int err) {
  const std::string detail = std::string(dir) + ": " + std::strerror(err);
  const FailureKind kind = errno_kind(err);
  if (kind == FailureKind::DiskFull || kind == FailureKind::ReadOnly)
    return failure_text(kind, detail);
  return std::string(kUnusableFolderText) + " " + detail;
}

bool is_storage_failure(std::string_view text) {
  return text.starts_with(kDiskFullText) || text.starts_with(kReadOnlyText) ||
         text.starts_with(kDiskIoText);
}

std::string arabic_first(std::string_view sentence, std::string_view text) {
  std::size_t pos = 0;
  const char32_t first = text.empty() ? 0 : next_char(text, pos);
  if (first >= 0x0600 && first <= 0x06FF) return std::string(text);
  std::string out(sentence);
  if (!text.empty()) {
    out += ": ";
    out += text;
  }
  return out;
}

std::string failure_after(std::string_view sentence, std::string_view error) {
  if (is_storage_failure(error)) return std::string(error);
  return std::string(sentence) + ": " + std::string(error);
}

Status check_path_text(std::string_view path) {
  const std::size_t nul = path.find('\0');
  if (nul == std::string_view::npos) return ok();
  return fail(std::string(kBadPathText) + ": " + std::string(path.substr(0, nul)));
}

}  // namespace orvel
