/*
 * Puts the program's sentence in front of a system or library message, using one table that is
 * searched by errno value to find a kind and by kind to find its sentence. The texts are plain
 * strings that pass through several callers, so later functions recognise an earlier result by how
 * it begins. That is why the sentence has to stay at the very start of a text.
 */
#include "core/failure_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "core/unicode.h"

namespace orvel {

namespace {

// Each kind with the errno values that are of it, and its sentence.
struct KindOf {
  FailureKind kind;
  // An initializer_list does not own its elements; these remain valid because they belong to the
  // static table below.
  std::initializer_list<int> errors;
  std::string_view sentence;
};

// Each errno value and each kind appears in one row, so row order does not affect a search.
// NotRegular has no errno value and is reached only by naming the kind; Other has no row, which
// gives it the empty sentence.
const KindOf kKinds[] = {
    {FailureKind::DiskFull, {ENOSPC, EDQUOT}, kDiskFullText},
    {FailureKind::ReadOnly, {EROFS, EACCES, EPERM}, kReadOnlyText},
    {FailureKind::Missing, {ENOENT}, kMissingText},
    {FailureKind::DiskIo, {EIO}, kDiskIoText},
    {FailureKind::IsFolder, {EISDIR}, kIsFolderText},
    {FailureKind::NotFolder, {ENOTDIR}, kNotFolderText},
    {FailureKind::Exists, {EEXIST}, kExistsText},
    {FailureKind::NameTooLong, {ENAMETOOLONG}, kNameTooLongText},
    {FailureKind::NotRegular, {}, kNotRegularText},
};

}  // namespace

FailureKind errno_kind(int err) {
  for (const KindOf& k : kKinds)
    if (std::ranges::find(k.errors, err) != k.errors.end()) return k.kind;
  return FailureKind::Other;
}

std::string_view failure_sentence(FailureKind kind) {
  for (const KindOf& k : kKinds)
    if (k.kind == kind) return k.sentence;
  return {};
}

std::string failure_text(FailureKind kind, std::string_view detail) {
  const std::string_view sentence = failure_sentence(kind);
  // A detail that already starts with this sentence is returned unchanged, so passing a text
  // through twice does not repeat it. Only the sentence of the given kind is looked for.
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

bool begins_in_arabic(std::string_view text) {
  std::size_t pos = 0;
  // Empty text yields 0, which lies outside the range, so next_char is not called without a
  // character to read. The whole block U+0600 to U+06FF counts, digits and punctuation included.
  const char32_t first = text.empty() ? 0 : next_char(text, pos);
  return first >= 0x0600 && first <= 0x06FF;
}

std::string arabic_first(std::string_view sentence, std::string_view text) {
  if (begins_in_arabic(text)) return std::string(text);
  std::string out(sentence);
  if (!text.empty()) {
    out += ": ";
    out += text;
  }
  return out;
}

std::string failure_after(std::string_view sentence, std::string_view error) {
  // Adding the sentence in front would also hide the storage failure from a later
  // is_storage_failure call, which looks only at the beginning.
  if (is_storage_failure(error)) return std::string(error);
  return std::string(sentence) + ": " + std::string(error);
}

Status check_path_text(std::string_view path) {
  // The search uses the view's own length, so it sees past a NUL where a C string function would
  // stop. An empty path holds none and passes.
  const std::size_t nul = path.find('\0');
  if (nul == std::string_view::npos) return ok();
  return fail(std::string(kBadPathText) + ": " + std::string(path.substr(0, nul)));
}

}  // namespace orvel
