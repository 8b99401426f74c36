/*
 * Connects the office program to the phones on site through the site server, the database and the
 * photo folder. Pairing makes a token, makes sure the server runs, wraps the link in a QR picture
 * and only then stores the phone. The "mobile_server" setting records that the server is wanted,
 * while the port and last error come from the server itself, so the two can differ. Reverting an
 * update changes the database first and then ends the project's undo histories.
 */
#include "app/cmd/mobile.h"

#include <algorithm>
#include <filesystem>

#include "app/cmd/areas.h"
#include "app/cmd/pictures.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/undo_history.h"
#include "app/mobile/qr.h"
#include "app/mobile/site_server.h"
#include "app/net/wire/env.h"
#include "app/state.h"
#include "core/crypto.h"
#include "core/text.h"
#include "store/audit.h"
#include "store/mobile.h"
#include "store/settings.h"
#include "store/site_updates.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Two hex digits per byte make this a 48-character token in the link.
constexpr std::size_t kTokenBytes = 24;

}  // namespace

bool valid_photo_name(std::string_view name) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  };
  // all_of is true for an empty name, so emptiness is tested on its own. Single dots pass, as in
  // "Shot_1-a.png", but "a..b.jpg" is refused although each of its characters is allowed.
  return !name.empty() && std::ranges::all_of(name, allowed) && name.find("..") == name.npos;
}

Result<MobilePairResult> mobile_pair(AppHandle& app, AppState& state, std::string name) {
  ORVEL_ASSIGN(User acting, require_writer(state, kWriterRoles));
  const std::string token = hex_lower(crypto::random_bytes(kTokenBytes));
  // Everything that can fail comes before the phone is stored: a phone
  // stored and then left without its link would hold a live token nobody has.
  ORVEL_ASSIGN(std::string stored_name, phone_name(name));
  // A server that is already running keeps its port, so links handed out earlier go on working.
  ORVEL_ASSIGN(std::uint16_t port, mobile::start_site_server(app));
  // The link can carry one address and takes the first; the full list is returned beside it.
  const std::vector<std::string> ips = net::server_addresses();
  if (ips.empty()) return fail(std::string(kNoNetwork));
  const std::string url = "http://" + ips.front() + ":" + std::to_string(port) + "/#t=" + token;
  ORVEL_ASSIGN(std::string svg, mobile::render_qr_svg(url));
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    // The phone, the setting and the audit entry share one transaction. Because tx is declared
    // after db, an early return destroys it first, while the lock is still held.
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(*db));
    ORVEL_TRY(pair_device(*db, stored_name, token, acting.id));
    ORVEL_TRY(set_setting(*db, "mobile_server", std::string("1")));
    ORVEL_TRY(audit(*db, acting.id, "mobile_pair", "device", stored_name, ""));
    ORVEL_TRY(tx.commit());
  }
  return MobilePairResult{url, std::move(svg), ips};
}

Result<SiteServerStatus> mobile_status(AppState& state) {
  ORVEL_TRY(current_user(state));
  SiteServerStatus out;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(std::optional<std::string> setting, get_setting(*db, "mobile_server"));
    // The presence of the setting is what counts, not its text, which is why switching off stores
    // nullopt instead of a "0".
    out.enabled = setting.has_value();
  }
  // Without a running server there is no port and the address list stays empty, even when enabled
  // is true.
  out.port = mobile::site_server_port();
  if (out.port) {
    for (const std::string& addr : net::server_addresses())
      out.urls.push_back("http://" + addr + ":" + std::to_string(*out.port) + "/");
  }
  out.error = mobile::site_last_error();
  return out;
}

Result<SiteServerStatus> mobile_enable(AppHandle& app, AppState& state, bool on) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  {
    // The block gives the lock back before the server is started or stopped, and before
    // mobile_status takes it again. The setting is written first, so a failed start returns its
    // error and leaves the setting on.
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_TRY(
        set_setting(*db, "mobile_server", on ? std::optional<std::string>("1") : std::nullopt));
  }
  if (on) {
    ORVEL_TRY(mobile::start_site_server(app));
  } else {
    mobile::stop_site_server();
  }
  return mobile_status(state);
}

Result<std::vector<MobileDevice>> mobile_devices(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return list_devices(*db);
}

Status mobile_revoke(AppState& state, std::int64_t id) {
  ORVEL_ASSIGN(User acting, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_TRY(revoke_device(*db, id));
  return audit(*db, acting.id, "mobile_revoke", "device", std::to_string(id), "");
}

Result<std::vector<SiteUpdateRow>> site_updates_list(AppState& state,
                                                     std::optional<std::int64_t> project_id,
                                                     std::optional<std::int64_t> limit) {
  ORVEL_TRY(current_user(state));
  // A missing limit means 100 rows; a given one is pulled into 1 to 1000, so 0 and -5 both become
  // 1 and 5000 becomes 1000.
  const std::int64_t rows = limit ? std::clamp<std::int64_t>(*limit, 1, 1000) : 100;
  ORVEL_ASSIGN(ReadDb db, read_db(state));
  return list_site_updates(*db, project_id, rows);
}

Status site_revert(AppState& state, std::string uid) {
  ORVEL_ASSIGN(User acting, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(auto reverted, revert_site_update(*db, uid));
  const auto& [project_id, act_id] = reverted;
  ORVEL_TRY(audit(*db, acting.id, "site_revert", "activity",
                  std::to_string(project_id) + "/" + act_id, uid));
  // The undo histories are ended only after this succeeds, so a failed revert leaves them as they
  // were.
  ORVEL_TRY(tx.commit());
  // No undo may bring the reverted progress back.
  end_undo_histories(state, project_id, UndoEnd::kSiteRevert);
  return ok();
}

Result<std::string> site_photo(AppHandle& app, AppState& state, std::int64_t project_id,
                               std::string name) {
  ORVEL_TRY(current_user(state));
  // The check must precede the path below: joining an absolute path would discard the folder in
  // front of it, and ".." would lead out of it.
  if (!valid_photo_name(name)) return fail(std::string(kBadPhotoName));
  ORVEL_ASSIGN(std::string data, app_data_dir(app));
  return stored_photo_data_url(fs::path(data) / "site_photos" / std::to_string(project_id) / name);
}

namespace {

// The strings after the flags name the arguments that follow app and state, in the order of the
// function's parameters.
constexpr CommandRow kRows[] = {
    command<&mobile_devices>("mobile_devices", kOffice, kSync, kReads),
    command<&mobile_enable>("mobile_enable", kOffice, kSync, kWrites, "on"),
    command<&mobile_pair>("mobile_pair", kOffice, kSync, kWrites, "name"),
    command<&mobile_revoke>("mobile_revoke", kOffice, kSync, kWrites, "id"),
    command<&mobile_status>("mobile_status", kOffice, kSync, kReads),
    command<&site_photo>("site_photo", kOffice, kSync, kReads, "projectId", "name"),
    command<&site_revert>("site_revert", kOffice, kSync, kWrites, "uid"),
    command<&site_updates_list>("site_updates_list", kOffice, kSync, kReads, "projectId", "limit"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> mobile_commands() { return kRows; }

}  // namespace orvel
