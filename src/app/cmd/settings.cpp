/*
 * Serves the commands for the office settings, the company logo, the text encoding and the
 * hand-offs to the desktop. The settings and logo commands check the caller's account first, then
 * lock the database held in the shared state, and a failed step returns its error at once. The two
 * that store pair the change with an audit entry in one transaction. The desktop commands end in
 * the app's opener, and the table at the end ties the handlers to their command names.
 */
#include "app/cmd/settings.h"

#include <langinfo.h>
#include <locale.h>

#include <filesystem>
#include <string_view>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/failure_text.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/text.h"
#include "platform/folders.h"
#include "store/audit.h"
#include "store/settings.h"

namespace orvel {

Result<AppSettings> get_app_settings(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_app_settings(*db);
}

Result<AppSettings> save_app_settings(AppState& state, AppSettings settings) {
  ORVEL_ASSIGN(User user, require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The five keys and the audit entry are stored together or not at all.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(store_app_settings(*db, settings));
  ORVEL_TRY(audit(*db, user.id, "settings", "app", "", json::to_text(settings)));
  ORVEL_TRY(tx.commit());
  // Read back after the commit, so the caller receives what the store now holds and not an echo of
  // its own argument.
  return load_app_settings(*db);
}

Result<std::optional<std::string>> get_company_logo(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_company_logo(*db);
}

Status set_company_logo(AppState& state, std::optional<std::string> data_url) {
  ORVEL_ASSIGN(User user, require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(store_company_logo(*db, data_url));
  // The entry says only "set" or "removed", by whether data_url holds a value, so the image text
  // stays out of the audit details.
  ORVEL_TRY(audit(*db, user.id, "company_logo", "settings", "", data_url ? "set" : "removed"));
  return tx.commit();
}

std::string system_encoding() {
  // The character set the environment asks for, read without touching the
  // process's own locale.
  locale_t env = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // newlocale gives a null handle when the environment's locale cannot be loaded, and
  // nl_langinfo_l must not be called with one.
  if (!env) return "1256";
  std::string_view codeset = ::nl_langinfo_l(CODESET, env);
  // codeset views text that may belong to env, so the comparison is finished and kept as a bool
  // before env is freed.
  const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
  ::freelocale(env);
  return utf8 ? "utf8" : "1256";
}

Status open_whatsapp(AppHandle& app, AppState& state, std::string text) {
  ORVEL_TRY(current_user(state));
  // Encoding keeps characters such as & and # inside the message; left raw, they would end the
  // text parameter early.
  return app.opener().open("https://wa.me/?text=" + percent_encode(text));
}

Status reveal(AppHandle& app, std::string path) {
  ORVEL_TRY(check_path_text(path));
  return app.opener().reveal(path);
}

Status open_backup_dir(AppHandle& app) {
  ORVEL_ASSIGN(std::string exports, export_dir(app));
  const std::filesystem::path folder = std::filesystem::path(exports) / "Backups";
  ORVEL_TRY(platform::create_private_dir(folder));
  return app.opener().open(folder.string());
}

namespace {

constexpr CommandRow kRows[] = {
    command<&get_app_settings>("get_app_settings", kOffice, kSync, kReads),
    command<&get_company_logo>("get_company_logo", kOffice, kSync, kReads),
    command<&open_backup_dir>("open_backup_dir", kLocalOnly, kSync, kReads),
    command<&open_whatsapp>("open_whatsapp", kLocalOnly, kSync, kReads, "text"),
    command<&reveal>("reveal", kLocalOnly, kSync, kReads, "path"),
    command<&save_app_settings>("save_app_settings", kOffice, kSync, kWrites, "settings"),
    command<&set_company_logo>("set_company_logo", kOffice, kSync, kWrites, "dataUrl"),
    command<&system_encoding>("system_encoding", kOffice, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> settings_commands() { return kRows; }

}  // namespace orvel
