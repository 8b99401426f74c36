/*
 * Keeps this computer's link to a main device: one record in memory behind a lock, with the
 * address, name, device id and key also kept in a JSON file under the app data folder.
 * load_client_link fills the record from that file, and net_client_set replaces or clears both.
 * The session token and user are never written to the file, so a restart needs a new sign-in.
 * Linking changes the file and then the record only after the gate, the ping and the pairing have
 * succeeded, so a failure in those leaves the earlier link in place.
 */
#include "app/net/client/client_link.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatch/gates.h"
#include "app/net/server/office_state.h"
#include "app/net/wire/discovery.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/pairing.h"
#include "app/state.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"
#include "platform/folders.h"
#include "platform/secret.h"
#include "store/users.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIsMain =
    "الجهاز ده هو الجهاز الرئيسي — اقفل «الجهاز الرئيسي» من الإعدادات الأول";
constexpr std::string_view kBadAddress =
    "اكتب عنوان الجهاز الرئيسي زي ما بيظهر عنده في «الإعدادات» (مثلاً 192.168.1.5)";
constexpr std::string_view kNotMain = "العنوان ده مش جهاز أورفل رئيسي";
constexpr std::string_view kBadCode =
    "اكتب كود الربط (8 أرقام) اللي ظاهر على الجهاز الرئيسي في «الإعدادات» ← «ربط جهاز جديد»";

Result<fs::path> link_file() {
  ORVEL_ASSIGN(fs::path dir, platform::app_data_dir());
  return dir / kLinkFile;
}

// The device id is reduced to whether there is one, and the key is left out altogether.
ClientLinkStatus status_of(const ClientLink& link) {
  return {link.server, link.name, link.device.has_value(), link.user};
}

// Who may change the link: anybody while no account exists here or while
// the computer is linked (its sign-in screen links and unlinks), otherwise
// an administrator of this computer.
Status link_gate(AppState& state) {
  {
    // The inner block releases this lock before the database is locked, so the two are not held
    // together here.
    ORVEL_ASSIGN(auto link, client_link().lock());
    if (link->server) return ok();
  }
  std::int64_t accounts = 0;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(accounts, count_users(*db));
  }
  if (accounts == 0) return ok();
  ORVEL_TRY(require_role(state, kAdminRoles));
  return ok();
}

Status ping_main(const std::string& base) {
  HttpCall call;
  call.method = "GET";
  call.url = base + "/rpc/ping";
  call.timeout = std::chrono::seconds(6);
  // The address was typed by hand and may lead to any web server, so little is read from it.
  call.reply_max = 64 * 1024;
  HttpOutcome reply = http_call(call);
  // A 404 counts as unreachable, while a 200 whose JSON lacks "app": "Orvel" gets the kNotMain
  // text.
  if (reply.status == 0 || reply.status >= 400) return fail(std::string(kMainUnreachable));
  if (reply.error) return fail(*reply.error);
  auto parsed = json::parse(reply.body);
  const json::Value* app = parsed ? parsed->find("app") : nullptr;
  if (!app || !app->is_string() || app->as_string() != "Orvel") return fail(std::string(kNotMain));
  return ok();
}

// Replaces the file whole: written beside it, then renamed over it.
Status write_link_file(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename.
    out.close();
    if (!out) return fail(std::system_category().message(errno ? errno : EIO));
  }
  ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail(ec.message());
  return ok();
}

}  // namespace

PoisonableLock<ClientLink>& client_link() {
  static PoisonableLock<ClientLink> link;
  return link;
}

std::optional<std::string> normalise_server_address(std::string_view typed) {
  std::string_view text = trim(typed);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
    if (text.empty()) return std::nullopt;
  }
  if (text.find('/') != std::string_view::npos || text.find(' ') != std::string_view::npos ||
      text.starts_with("https")) {
    return std::nullopt;
  }
  std::string base = "http://" + std::string(text);
  if (text.find(':') == std::string_view::npos) base += ":8766";
  return base;
}

// A missing or unreadable file leaves an empty JSON value, so the computer starts unlinked.
void load_client_link() {
  json::Value file;
  if (auto path = link_file()) {
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (auto parsed = json::parse(text.str())) file = std::move(*parsed);
  }
  std::optional<std::string> device;
  std::string key;
  const json::Value* d = file.find("device");
  const json::Value* k = file.find("key");
  if (d && d->is_string() && k && k->is_string()) {
    if (auto sealed = base64_decode(k->as_string())) {
      auto opened = platform::unprotect_secret(*sealed);
      // Device and key are taken together or not at all. When the key does not open to 32 bytes,
      // the server and name still load, and the status shows a link without a device.
      if (opened && opened->size() == 32) {
        device = d->as_string();
        key = std::move(*opened);
      }
    }
  }
  auto text_member = [&](std::string_view name) -> std::optional<std::string> {
    const json::Value* v = file.find(name);
    return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  };
  // Locked only now, so that nobody waits on the disk read or the unsealing.
  auto link = client_link().lock();
  if (!link) return;
  (*link)->server = text_member("server");
  (*link)->name = text_member("name");
  (*link)->device = std::move(device);
  (*link)->key = std::move(key);
}

Result<ClientLinkStatus> net_client_status() {
  ORVEL_ASSIGN(auto link, client_link().lock());
  return status_of(*link);
}

Result<ClientLinkStatus> net_client_set(AppState& state, std::optional<std::string> server,
                                        std::optional<std::string> code,
                                        std::optional<std::string> name) {
  ORVEL_TRY(link_gate(state));
  ORVEL_ASSIGN(fs::path path, link_file());
  // No server means unlink; the fresh record drops the session too.
  if (!server) {
    std::error_code ec;
    fs::remove(path, ec);
    ORVEL_ASSIGN(auto link, client_link().lock());
    *link = ClientLink{};
    return status_of(*link);
  }
  if (read_office_server_state().running) return fail(std::string(kIsMain));
  std::optional<std::string> base = normalise_server_address(*server);
  if (!base) return fail(std::string(kBadAddress));
  // Pinged before the code is looked at, so a wrong address is reported first and the code goes
  // only to something that answers as Orvel.
  ORVEL_TRY(ping_main(*base));
  const std::string digits = keep_digits(code.value_or(""));
  if (digits.size() != 8) return fail(std::string(kBadCode));
  const bool blank = !name || trim(*name).empty();
  ORVEL_ASSIGN(PairingResult paired,
               request_pairing(*base, digits, blank ? computer_name() : *name));
  // Only the sealed form goes to disk; the record in memory holds the key itself.
  ORVEL_ASSIGN(std::string sealed, platform::protect_secret(paired.key));

  json::Value file = json::Value::object();
  file.set("device", paired.device);
  file.set("key", base64_encode(sealed));
  file.set("name", paired.name ? json::Value(*paired.name) : json::Value());
  file.set("server", *base);
  // Written before the record changes: if this fails, the program goes on with the link it had.
  ORVEL_TRY(write_link_file(path, json::write(file)));

  ORVEL_ASSIGN(auto link, client_link().lock());
  *link = ClientLink{*base, paired.device, std::move(paired.key), paired.name, {}, {}};
  return status_of(*link);
}

std::optional<User> client_session_user() {
  auto link = client_link().lock();
  if (!link || !(*link)->server) return std::nullopt;
  return (*link)->user;
}

// Signs out here only: server, device and key stay, so signing in again needs no new pairing.
void forget_remote_session() {
  if (auto link = client_link().lock()) {
    (*link)->token.reset();
    (*link)->user.reset();
  }
}

}  // namespace orvel::net
