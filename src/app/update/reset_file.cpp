#include "app/update/reset_file.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "app/update/device_identity.h"
#include "core/days.h"
#include "core/json/codec.h"
#include "core/unicode.h"

namespace orvel {
namespace {

// One group of a date: an optional "+", then one or more ASCII digits.
bool read_group(std::string_view group, std::int64_t& out) {
  if (group.starts_with('+')) group.remove_prefix(1);
  if (group.empty()) return false;
  const char* end = group.data() + group.size();
  auto [ptr, ec] = std::from_chars(group.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

Result<std::int64_t> parse_ymd_date(std::string_view text) {
  std::string_view rest = trim(text);
  std::int64_t parts[3];
  bool good = true;
  for (int i = 0; i < 3 && good; ++i) {
    std::size_t dash = i < 2 ? rest.find('-') : std::string_view::npos;
    if (i < 2 && dash == std::string_view::npos) {
      good = false;
      break;
    }
    good = read_group(rest.substr(0, dash), parts[i]);
    rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
  }
  Result<std::int64_t> day = fail(std::string());
  if (good) day = day_from_ymd(parts[0], parts[1], parts[2]);
  if (!day) {
    std::string message = "تاريخ غير صحيح: «";
    message += text;
    message += "» (الصيغة المطلوبة YYYY-MM-DD)";
    return fail(std::move(message));
  }
  return *day;
}

Status check_reset_data(const ResetData& data) {
  if (data.kind != "admin_reset") return fail(std::string(kResetWrongKind));
  if (trim(data.id).empty() || trim(data.username).empty())
    return fail(std::string(kResetIdAndUserRequired));
  if (!is_device_identity(data.machine)) return fail(std::string(kResetBadMachine));
  ORVEL_ASSIGN(std::int64_t issued, parse_ymd_date(data.issued));
  ORVEL_ASSIGN(std::int64_t expires, parse_ymd_date(data.expires));
  // Unsigned: far-apart dates must not overflow the difference.
  if (expires < issued ||
      static_cast<std::uint64_t>(expires) - static_cast<std::uint64_t>(issued) >= kResetMaxDays) {
    std::string message = "صلاحية ملف الاسترجاع من يوم إلى ";
    message += std::to_string(kResetMaxDays);
    message += " أيام";
    return fail(std::move(message));
  }
  return ok();
}

std::int64_t today_utc_days() { return utc_today() - kUnixEpochDay; }

std::int64_t utc_today() { return day_from_unix_seconds(now_unix_seconds()); }

Result<ResetData> verify_admin_reset_file(std::string_view text, const PublicKey& key,
                                          std::string_view this_machine, std::int64_t today) {
  auto payload = verify_signed_file(text, kAdminResetFormat, key);
  if (!payload) {
    // The envelope's own texts are for developers; the user is told which of
    // the two things is wrong.
    const bool bad_signature = payload.error().kind == SignedFileError::Kind::BadSignature;
    return fail(std::string(bad_signature ? kResetBadSignature : kNotAResetFile));
  }
  Result<ResetData> data = json::from_text<ResetData>(*payload);
  if (!data) return fail(std::string(kNotAResetFile));
  ORVEL_TRY(check_reset_data(*data));
  if (!names_this_device(data->machine, this_machine)) return fail(std::string(kResetOtherMachine));
  // Both dates were read by check_reset_data.
  const std::int64_t issued = *parse_ymd_date(data->issued);
  const std::int64_t expires = *parse_ymd_date(data->expires);
  if (today > expires) {
    std::string message = "انتهت صلاحية ملف الاسترجاع يوم ";
    message += data->expires;
    message += " — اطلب ملفاً جديداً";
    return fail(std::move(message));
  }
  // A clock a little behind, or a time zone behind the issuer's, may see the
  // day before the issue date.
  if (today < issued && today + 1 < issued) return fail(std::string(kResetClockBehind));
  return data;
}

}  // namespace orvel
