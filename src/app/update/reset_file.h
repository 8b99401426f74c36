// The administrator reset file: a signed file from the program's maker that
// lets a locked-out administrator set a new password on one computer, within
// a short window of days, once per file.
//
// Its payload is one `ResetData`. `verify_admin_reset_file` checks the
// envelope, the payload's rules, the computer and the dates; it is pure, and
// what follows a successful check (the store's one-time use) is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/signed_file.h"
#include "core/json/codec.h"
#include "core/result.h"

namespace orvel {

inline constexpr std::string_view kAdminResetFormat = "Corvantis-AdminReset-1";

// The longest validity window of a file, its first and last day counted.
inline constexpr std::int64_t kResetMaxDays = 7;

inline constexpr std::string_view kResetBadSignature =
    "توقيع ملف الاسترجاع غير صحيح (عُدّل الملف أو ليس أصلياً)";
inline constexpr std::string_view kNotAResetFile = "هذا ليس ملف استرجاع كلمة سر من أورفل";
inline constexpr std::string_view kResetWrongKind = "نوع الملف غير صحيح";
inline constexpr std::string_view kResetIdAndUserRequired = "رقم الملف واسم المستخدم مطلوبان";
inline constexpr std::string_view kResetClockBehind =
    "تاريخ الجهاز يسبق تاريخ إصدار الملف — تحقّق من ساعة الجهاز";
inline constexpr std::string_view kResetBadMachine = "رمز الجهاز في ملف الاسترجاع غير صحيح";
inline constexpr std::string_view kResetOtherMachine =
    "ملف الاسترجاع هذا صادر لجهاز آخر — اطلب ملفاً لهذا الجهاز";

// All members are texts and all are required; other members are ignored.
struct ResetData {
  std::string kind;      // "admin_reset"
  std::string id;        // identity of this issued file; each is used once
  std::string machine;   // identity of the computer the file is for
  std::string username;  // the administrator account to reset
  std::string issued;    // YYYY-MM-DD
  std::string expires;   // YYYY-MM-DD, last day of use
};
ORVEL_JSON_RECORD(ResetData, field("kind", &T::kind), field("id", &T::id),
                  field("machine", &T::machine), field("username", &T::username),
                  field("issued", &T::issued), field("expires", &T::expires))

// The rules that need neither this computer nor today: the kind, an id and a
// user name, a well-formed machine identity, two real dates, and a window of
// one to kResetMaxDays days.
Status check_reset_data(const ResetData& data);

// The day number of a date written as year-month-day: white space around it
// is allowed, each group may carry a "+" and leading zeros may be left out
// (2026-3-5). The message quotes the text exactly as passed in.
Result<std::int64_t> parse_ymd_date(std::string_view text);

// Today's date in UTC as whole days since 1970-01-01.
std::int64_t today_utc_days();
// Today's date in UTC as a day number (the program's count from 1899-12-30).
std::int64_t utc_today();

// The file's data when TEXT is a reset file signed with KEY, issued for the
// computer whose identity is THIS_MACHINE and usable on the day TODAY (a day
// number): from one day before `issued` up to `expires`.
Result<ResetData> verify_admin_reset_file(std::string_view text, const PublicKey& key,
                                          std::string_view this_machine, std::int64_t today);

}  // namespace orvel
