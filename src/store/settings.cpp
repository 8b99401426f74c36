/*
 * Keeps the program's settings as text rows in the `settings` table, one key to a row. Reading and
 * writing both go through `get_setting` and `set_setting`, whether for the group of application
 * settings or for the company logo. Loading starts from the defaults and replaces what has a row;
 * storing checks the values first and returns a message in Arabic for one it refuses. The project
 * count at the end is a separate query.
 */
#include "store/settings.h"

#include <algorithm>
#include <charconv>

#include "core/unicode.h"

namespace orvel {

namespace {

constexpr const char* kCompanyName = "app.company_name";
constexpr const char* kP6Version = "app.p6_version";
constexpr const char* kXerEncoding = "app.xer_encoding";
constexpr const char* kBackupAuto = "backup.auto";
constexpr const char* kBackupKeep = "backup.keep";
constexpr const char* kCompanyLogo = "app.company_logo";
constexpr std::uint32_t kDefaultKeep = 14;

// Digits with an optional leading "+", as an unsigned 32-bit number.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // `std::from_chars` does not accept a plus sign, so one is removed first: "+14" gives 14, while
  // "+" alone becomes empty and gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requires the number to use up the whole text: "14x" stops early, and 4294967296 does not fit
  // in 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::optional<std::string>> get_setting(Connection& conn, const std::string& key) {
  auto st = conn.prepare_cached("SELECT value FROM settings WHERE key=?");
  if (!st) return fail(std::move(st).error());
  ORVEL_TRY(st->bind_all(key));
  auto row = st->step();
  if (!row) return fail(std::move(row).error());
  // A missing row is not an error: the caller gets an empty optional and can tell it from a stored
  // empty text.
  if (!*row) return std::optional<std::string>{};
  auto value = st->text(0);
  if (!value) return fail(std::move(value).error());
  return std::optional<std::string>(std::move(*value));
}

// No value means deleting the row, after which `get_setting` reports the key as absent.
Status set_setting(Connection& conn, const std::string& key,
                   const std::optional<std::string>& value) {
  auto r = value ? sql::execute(conn, "INSERT OR REPLACE INTO settings(key,value) VALUES (?,?)",
                                key, *value)
                 : sql::execute(conn, "DELETE FROM settings WHERE key=?", key);
  if (!r) return fail(std::move(r).error());
  return ok();
}

AppSettings app_settings_default() {
  return AppSettings{.company_name = "",
                     .p6_version = "25.12",
                     .xer_encoding = "auto",
                     .auto_backup = true,
                     .backup_keep = kDefaultKeep};
}

// A missing row keeps the default, but a database error ends the load.
Result<AppSettings> load_app_settings(Connection& conn) {
  AppSettings s = app_settings_default();
  auto read = [&](const char* key) { return get_setting(conn, key); };
  auto name = read(kCompanyName);
  if (!name) return fail(std::move(name).error());
  if (*name) s.company_name = **name;
  auto p6 = read(kP6Version);
  if (!p6) return fail(std::move(p6).error());
  if (*p6) s.p6_version = **p6;
  auto enc = read(kXerEncoding);
  if (!enc) return fail(std::move(enc).error());
  if (*enc) s.xer_encoding = **enc;
  auto backup = read(kBackupAuto);
  if (!backup) return fail(std::move(backup).error());
  // Only the exact text "1" turns backups on; other stored text turns them off.
  if (*backup) s.auto_backup = **backup == "1";
  auto keep = read(kBackupKeep);
  if (!keep) return fail(std::move(keep).error());
  if (*keep) {
    // Pruning keeps this many automatic copies: a stored 0 would delete them
    // all. A larger count than saving allows keeps more, never fewer.
    const std::uint32_t n = parse_u32(**keep).value_or(kDefaultKeep);
    // Text that is no number and a stored "0" both give 14, while "500" is kept although saving
    // stops at 365.
    s.backup_keep = n >= 1 ? n : kDefaultKeep;
  }
  return s;
}

// All checks come before the first write, so a refused value leaves the stored rows as they were.
Status store_app_settings(Connection& conn, const AppSettings& s) {
  static constexpr std::string_view kVersions[] = {"25.12", "24.12", "23.12",
                                                   "22.12", "21.12", "20.12"};
  bool known = false;
  for (auto v : kVersions) known = known || s.p6_version == v;
  if (!known)
    return fail(fill("إصدار P6 غير مدعوم: {}", {escape_direction_controls(s.p6_version)}));
  if (s.xer_encoding != "auto" && s.xer_encoding != "utf8" && s.xer_encoding != "1256")
    return fail("الترميز: auto أو utf8 أو 1256");
  if (s.backup_keep < 1 || s.backup_keep > 365) return fail("عدد النسخ التلقائية من 1 إلى 365");
  // The limit is in characters, not bytes, and is applied before trimming, so outer spaces count.
  if (count_chars(s.company_name) > 120) return fail("اسم الشركة طويل جداً");
  ORVEL_TRY(set_setting(conn, kCompanyName, std::string(trim(s.company_name))));
  ORVEL_TRY(set_setting(conn, kP6Version, s.p6_version));
  ORVEL_TRY(set_setting(conn, kXerEncoding, s.xer_encoding));
  // Written as "1" or "0" to match the comparison in `load_app_settings`.
  ORVEL_TRY(set_setting(conn, kBackupAuto, std::string(s.auto_backup ? "1" : "0")));
  ORVEL_TRY(set_setting(conn, kBackupKeep, std::to_string(s.backup_keep)));
  return ok();
}

Result<std::optional<std::string>> load_company_logo(Connection& conn) {
  return get_setting(conn, kCompanyLogo);
}

Status store_company_logo(Connection& conn, const std::optional<std::string>& data_url) {
  // No logo removes the row, so loading gives an empty optional again.
  if (!data_url) return set_setting(conn, kCompanyLogo, std::nullopt);
  const std::string& text = *data_url;
  static constexpr std::string_view kPrefixes[] = {
      "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"};
  bool known = false;
  for (std::string_view p : kPrefixes) known = known || text.starts_with(p);
  if (!known) return fail("يجب أن يكون الشعار صورة PNG أو JPG أو WEBP");
  // Measures the whole text. Base64 carries 3 bytes in 4 characters, so 1,500,000 characters hold
  // about 1,125,000 bytes of image.
  if (text.size() > 1'500'000) return fail("صورة الشعار كبيرة جداً (الحد نحو 1 MB)");
  // Each accepted prefix ends in the text's first comma, so `find` succeeds here and the rest is
  // the image data.
  std::string_view data = std::string_view(text).substr(text.find(',') + 1);
  auto base64_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  // Checks length and alphabet only; the image itself is not decoded.
  if (data.size() < 100 || !std::ranges::all_of(data, base64_char))
    return fail("ملف الصورة غير سليم");
  return set_setting(conn, kCompanyLogo, text);
}

// Leaves out deleted projects and those that are a scenario of another.
Result<std::int64_t> count_projects(Connection& conn) {
  return sql::query_i64(
      conn, "SELECT count(*) FROM projects WHERE deleted_at IS NULL AND scenario_of IS NULL");
}

}  // namespace orvel
