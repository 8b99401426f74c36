// Records of the office network and the phone site link: server states,
// paired devices, pairing results and the bodies of office requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "store/types/mobile.h"
#include "store/types/user.h"

namespace orvel {

struct MobilePairResult {
  std::string url;
  std::string svg;
  std::vector<std::string> ips;
};

struct SiteServerStatus {
  bool enabled = false;
  std::optional<uint16_t> port;
  std::vector<std::string> urls;
  std::optional<std::string> error;
};

struct OfficeServerStatus {
  bool enabled = false;
  std::optional<uint16_t> port;
  std::vector<std::string> urls;
  uint64_t sessions = 0;
  std::optional<std::string> error;
};

// This computer's link to a main device.
struct ClientLinkStatus {
  std::optional<std::string> server;
  std::optional<std::string> name;
  bool paired = false;
  std::optional<User> user;
};

struct PairCode {
  std::string code;
  uint64_t minutes = 10;
};

// A main device that answered the discovery broadcast.
struct DiscoveredServer {
  std::string addr;
  std::string name;
};

// A paired office computer as stored under the setting "net_devices".
struct Device {
  std::string id;
  std::string name;
  std::string key;
  std::string created;
  std::optional<std::string> last_seen;
};

// A paired office computer as listed: without its key.
struct DeviceInfo {
  std::string id;
  std::string name;
  std::string created;
  std::optional<std::string> last_seen;
};

// The body of "/rpc/call": one forwarded command.
struct ForwardedCall {
  std::string cmd;
  json::Value args;
  // The id a linked computer gave a write, so that it runs once however
  // often it is sent; empty for none.
  std::string rid;
  // Its number in the order of that computer's writes (from 1); 0 for none.
  std::int64_t seq = 0;
};

// The body of "/rpc/login".
struct OfficeLogin {
  std::string username;
  std::string password;
};

// The body of a phone's progress upload.
struct SiteBatch {
  std::vector<SiteUpdateIn> updates;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(MobilePairResult, field("url", &T::url), field("svg", &T::svg),
                  field("ips", &T::ips))
ORVEL_JSON_RECORD(SiteServerStatus, field("enabled", &T::enabled), field("port", &T::port),
                  field("urls", &T::urls), field("error", &T::error))
ORVEL_JSON_RECORD(OfficeServerStatus, field("enabled", &T::enabled), field("port", &T::port),
                  field("urls", &T::urls), field("sessions", &T::sessions),
                  field("error", &T::error))
ORVEL_JSON_RECORD(ClientLinkStatus, field("server", &T::server), field("name", &T::name),
                  field("paired", &T::paired), field("user", &T::user))
ORVEL_JSON_RECORD(PairCode, field("code", &T::code), field("minutes", &T::minutes))
ORVEL_JSON_RECORD(DiscoveredServer, field("addr", &T::addr), field("name", &T::name))
ORVEL_JSON_RECORD(Device, field("id", &T::id), field("name", &T::name), field("key", &T::key),
                  field("created", &T::created), defaulted("last_seen", &T::last_seen))
ORVEL_JSON_RECORD(DeviceInfo, field("id", &T::id), field("name", &T::name),
                  field("created", &T::created), field("last_seen", &T::last_seen))
ORVEL_JSON_NAMED_RECORD(ForwardedCall, "C", field("cmd", &T::cmd), defaulted("args", &T::args),
                        defaulted("rid", &T::rid), defaulted("seq", &T::seq))
ORVEL_JSON_NAMED_RECORD(OfficeLogin, "L", field("username", &T::username),
                        field("password", &T::password))
ORVEL_JSON_NAMED_RECORD(SiteBatch, "Batch", field("updates", &T::updates))

}  // namespace orvel
