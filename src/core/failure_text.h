// The program's own sentence for each kind of failure that the system or a
// library reports in its words (a full disk, a read-only file, a missing
// folder, a bad path). Every text a user reads begins with the sentence;
// the system's or library's words follow it as the detail, so nothing of
// the original is lost.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

enum class FailureKind {
  Other,
  DiskFull,
  ReadOnly,
  Missing,
  DiskIo,
  IsFolder,
  NotFolder,
  Exists,
  NameTooLong,
  NotRegular,
};

inline constexpr std::string_view kDiskFullText =
    "القرص ممتلئ — لا توجد مساحة كافية للحفظ؛ أفرغ بعض المساحة ثم أعد المحاولة";
inline constexpr std::string_view kReadOnlyText =
    "لا يمكن الكتابة: الملف أو المجلد للقراءة فقط أو لا صلاحية للكتابة فيه";
inline constexpr std::string_view kMissingText = "الملف أو المجلد غير موجود";
inline constexpr std::string_view kDiskIoText =
    "تعذّرت القراءة من القرص أو الكتابة عليه — تحقّق من القرص ثم أعد المحاولة";
inline constexpr std::string_view kIsFolderText = "المسار مجلد وليس ملفاً";
inline constexpr std::string_view kNotFolderText = "أحد أجزاء المسار ملف وليس مجلداً";
inline constexpr std::string_view kExistsText = "يوجد ملف بهذا الاسم بالفعل";
inline constexpr std::string_view kNameTooLongText = "اسم الملف أطول مما يقبله نظام الملفات";
inline constexpr std::string_view kNotRegularText = "هذا ليس ملفاً عادياً (جهاز أو أنبوب أو مقبس)";
inline constexpr std::string_view kBadPathText = "المسار غير صالح";
// A file being written where the medium it was written on (a USB stick, an
// external disk) was taken out meanwhile: whatever the system or the engine
// then said names another cause.
inline constexpr std::string_view kMediumGoneText =
    "فُصلت وحدة التخزين التي يُحفظ عليها الملف (فلاشة أو قرص خارجي) أثناء الحفظ — أعد "
    "توصيلها ثم أعد المحاولة";
// The system's own words for a FIFO, a socket or a device where a file was
// meant (no errno says it).
inline constexpr const char* kNotRegularFile = "Not a regular file";
inline constexpr std::string_view kNoPathText = "لم يُختر ملف: المسار فارغ";
inline constexpr std::string_view kUnknownFolderText =
    "تعذّر معرفة مجلد المستخدم (HOME غير محدد أو ليس مساراً كاملاً)";
inline constexpr std::string_view kUnusableFolderText = "تعذّر استخدام المجلد";

// The kind of an errno value: ENOSPC and EDQUOT a full disk; EROFS, EACCES,
// EPERM read-only; ENOENT missing; EIO a failing disk; EISDIR a folder where
// a file was meant; ENOTDIR a file where a folder was meant; EEXIST a name
// taken; ENAMETOOLONG a name too long; anything else Other.
FailureKind errno_kind(int err);

// The sentence of a kind ("" for Other).
std::string_view failure_sentence(FailureKind kind);

// "<sentence>: <detail>" for a known kind; DETAIL unchanged for Other.
std::string failure_text(FailureKind kind, std::string_view detail);

// The system's text for ERR with its sentence in front when it has a kind
// ("القرص ممتلئ …: No space left on device").
std::string system_failure_text(int err);

// A FIFO, a socket or a device where a file was meant, in the same form:
// kNotRegularText, then kNotRegularFile.
std::string not_regular_failure_text();

// A folder that could not be made or used: the sentence of a full disk or a
// read-only medium, else kUnusableFolderText; then the folder and the
// system's text for ERR.
std::string folder_failure_text(std::string_view dir, int err);

// True when TEXT begins with the sentence of a full disk, a read-only
// medium or a failing disk: a failure of where the data is kept, never of
// what is being read.
bool is_storage_failure(std::string_view text);

// Whether TEXT begins with an Arabic letter: the program's own words, which
// name the cause of a failure, where the system's or a library's words do
// not begin so.
bool begins_in_arabic(std::string_view text);

// TEXT when it begins in Arabic already (the program's own words); else
// SENTENCE, ": " and TEXT, so that a library's or the system's words come
// after the program's.
std::string arabic_first(std::string_view sentence, std::string_view text);

// ERROR after the caller's SENTENCE ("تعذّرت كتابة الملف: …"), except a
// full disk, a read-only medium or a failing disk, which is said as it is:
// the caller's sentence would blame the file or the program for it.
std::string failure_after(std::string_view sentence, std::string_view error);

// A path from outside that cannot name a file: it holds a NUL character,
// which every system call would read as its end. Refused with kBadPathText
// and the path up to that point, before anything is read or written.
Status check_path_text(std::string_view path);

}  // namespace orvel
