/*
 * Runs the office network from the command side: it checks the caller, keeps the "net_server"
 * setting and the audit log, and leaves sockets, sessions and pairing to the net modules. On the
 * main device the server has to run before a pairing code can be made, and a computer linked to
 * another main device is refused as a server. The linking and remote-call commands are thin
 * wrappers around functions of the same name in net. start_network and stop_network frame all this
 * at the program's start and end.
 */
#include "app/cmd/net.h"

#include <algorithm>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/commands.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/dispatch/router.h"
#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_link.h"
#include "app/net/server/devices.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/discovery.h"
#include "app/net/wire/env.h"
#include "app/net/wire/pairing.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/settings.h"

namespace orvel {

Result<PairCode> net_pair_code(AppState& state) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  // A code can only be used against a running server, so none is made while it is off.
  if (!net::read_office_server_state().running) return fail(std::string(kStartMainFirst));
  ORVEL_ASSIGN(std::string code, net::new_pairing_code());
  // The code is split for reading, so eight characters "12345678" go out as "1234 5678". The 10
  // beside it fills the minutes field. substr(4) throws on a code shorter than four characters.
  return PairCode{code.substr(0, 4) + " " + code.substr(4), 10};
}

Result<std::vector<DeviceInfo>> net_devices(AppState& state) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  std::vector<DeviceInfo> out;
  // Only these four fields are copied out; the key of a paired computer stays behind.
  for (const net::PairedDevice& d : net::read_devices(state))
    out.push_back({d.stored.id, d.stored.name, d.stored.created, d.stored.last_seen});
  return out;
}

Status net_device_revoke(AppState& state, std::string id) {
  ORVEL_ASSIGN(User acting, require_role(state, kAdminRoles));
  ORVEL_TRY(net::update_devices(state, [&](std::vector<net::PairedDevice>& list) -> Status {
    // Ids are compared exactly, including case. When nothing was erased the error ends the whole
    // command, so no session is dropped and no audit entry is written for an unknown id.
    if (std::erase_if(list, [&](const net::PairedDevice& d) { return d.stored.id == id; }) == 0)
      return fail(std::string(kNoSuchDevice));
    return ok();
  }));
  // A revoked computer's remote users are signed out with it.
  net::drop_device_sessions(id);
  // Its record of writes goes too, a few entries at a time.
  ORVEL_TRY(net::forget_device_writes(state, id));
  // The lock is taken only now, for the audit entry; the steps above are given state and not a
  // locked database.
  ORVEL_ASSIGN(auto db, state.db.lock());
  return audit(*db, acting.id, "net_revoke", "device", id, "");
}

Result<OfficeServerStatus> net_server_status(AppState& state) {
  ORVEL_TRY(current_user(state));
  OfficeServerStatus out;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(std::optional<std::string> setting, get_setting(*db, "net_server"));
    // This tells whether the server is wanted. A server started without the setting shows a port
    // with enabled false.
    out.enabled = setting.has_value();
  }
  // One reading of the server's state supplies both the port and the addresses, so they can't
  // disagree within an answer.
  if (net::ServerRunning now = net::read_office_server_state(); now.running) {
    out.port = now.port;
    // These entries are plain "host:port" text without a scheme, unlike the site server's.
    for (const std::string& addr : net::server_addresses())
      out.urls.push_back(addr + ":" + std::to_string(now.port));
  }
  out.sessions = net::session_count();
  out.error = net::office_last_error();
  return out;
}

Result<OfficeServerStatus> net_server_enable(AppHandle& app, AppState& state, bool on) {
  ORVEL_ASSIGN(User acting, require_role(state, kAdminRoles));
  // The link's lock lives only as long as this if statement, so it is free again before the server
  // is touched.
  if (auto link = net::client_link().lock(); link && (*link)->server)
    return fail(std::string(kLinkedCannotServe));
  {
    // The setting and its audit entry are written before the server starts or stops, and a failed
    // start doesn't take them back. The block also ends the lock early, because net_server_status
    // locks the database again at the end.
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_TRY(set_setting(*db, "net_server", on ? std::optional<std::string>("1") : std::nullopt));
    ORVEL_TRY(audit(*db, acting.id, on ? "net_server_on" : "net_server_off", "app", "", ""));
  }
  if (on) {
    ORVEL_TRY(net::start_office_server(app));
  } else {
    net::stop_office_server();
  }
  return net_server_status(state);
}

Status sync_touch(AppState& state, std::string cmd) {
  // A command that writes nothing, or a server that is off, ends this before the sign-in check, so
  // such calls succeed even with nobody signed in.
  if (!writes_data(cmd) || !net::read_office_server_state().running) return ok();
  ORVEL_ASSIGN(User user, current_user(state));
  // The new revision carries the id and display name of the user who made the change.
  net::bump_sync_revision(user.id, user.display_name);
  return ok();
}

json::Value sync_rev() { return net::sync_rev_value(); }

namespace {

// The command bodies that only hand over to the network modules.
Result<ClientLinkStatus> net_client_set(AppState& state, std::optional<std::string> server,
                                        std::optional<std::string> code,
                                        std::optional<std::string> name) {
  // The net:: prefix is essential in these wrappers: without it the name would find the wrapper
  // itself and the call would never end.
  return net::net_client_set(state, std::move(server), std::move(code), std::move(name));
}
Result<ClientLinkStatus> net_client_status() { return net::net_client_status(); }
Result<std::vector<DiscoveredServer>> net_discover() { return net::net_discover(); }
Result<User> net_login(std::string username, std::string password) {
  return net::net_login(std::move(username), std::move(password));
}
Status net_logout() { return net::net_logout(); }
Result<json::Value> net_call(AppHandle& app, std::string cmd, std::optional<json::Value> args,
                             std::optional<std::string> press) {
  // A missing press is passed on as an empty string. Here app goes as a pointer, while the file
  // variant takes a reference.
  return net::net_call(std::move(cmd), std::move(args), &app, press.value_or(""));
}
Result<json::Value> net_file_call(AppHandle& app, std::string cmd, std::optional<json::Value> args,
                                  std::optional<std::string> press) {
  return net::net_file_call(app, std::move(cmd), std::move(args), press.value_or(""));
}

// Names are given only for arguments the caller sends; app and state get none. Rows are in byte
// order, so "net_device_revoke" stands before "net_devices".
constexpr CommandRow kRows[] = {
    command<&net_call>("net_call", kLocalOnly, kSync, kReads, "cmd", "args", "press"),
    command<&net_client_set>("net_client_set", kLocalOnly, kSync, kReads, "server", "code", "name"),
    command<&net_client_status>("net_client_status", kLocalOnly, kSync, kReads),
    command<&net_device_revoke>("net_device_revoke", kLocalOnly, kSync, kReads, "id"),
    command<&net_devices>("net_devices", kLocalOnly, kSync, kReads),
    command<&net_discover>("net_discover", kLocalOnly, kSync, kReads),
    command<&net_file_call>("net_file_call", kLocalOnly, kSync, kReads, "cmd", "args", "press"),
    command<&net_login>("net_login", kLocalOnly, kSync, kReads, "username", "password"),
    command<&net_logout>("net_logout", kLocalOnly, kSync, kReads),
    command<&net_pair_code>("net_pair_code", kLocalOnly, kSync, kReads),
    command<&net_server_enable>("net_server_enable", kLocalOnly, kSync, kReads, "on"),
    command<&net_server_status>("net_server_status", kLocalOnly, kSync, kReads),
    command<&sync_rev>("sync_rev", kOffice, kSync, kReads),
    command<&sync_touch>("sync_touch", kLocalOnly, kSync, kReads, "cmd"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> net_commands() { return kRows; }

void start_network(AppHandle& app) {
  net::load_client_link();
  // Both hooks are set before the office server may start, so its threads find them in place from
  // the first request.
  set_client_session_source(&net::client_session_user);
  set_remote_path_guard(&net::check_office_path);
  net::autostart_office_server(app);
}

void stop_network() { net::stop_office_server(); }

}  // namespace orvel
