// Accounts and application settings as the stores and the commands pass them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace orvel {

// A user as the program reports one: the signed-in user, the user of a login.
struct User {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string role;  // "admin", "engineer" or "viewer"
};

// One account as the user administration lists it.
struct UserRow {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string role;
  bool active = true;
  std::string created_at;
  std::optional<std::string> last_login;
};

// Changes to one account; a field left empty keeps the current value.
struct UserUpdate {
  std::optional<std::string> display_name;
  std::optional<std::string> role;
  std::optional<bool> active;
};

struct AppSettings {
  std::string company_name;
  std::string p6_version;
  std::string xer_encoding;
  bool auto_backup = true;
  uint32_t backup_keep = 14;
};

struct SetupStatus {
  bool needs_admin = false;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(User, field("id", &T::id), field("username", &T::username),
                  field("display_name", &T::display_name), field("role", &T::role))
ORVEL_JSON_RECORD(UserRow, field("id", &T::id), field("username", &T::username),
                  field("display_name", &T::display_name), field("role", &T::role),
                  field("active", &T::active), field("created_at", &T::created_at),
                  field("last_login", &T::last_login))
ORVEL_JSON_RECORD(UserUpdate, field("display_name", &T::display_name), field("role", &T::role),
                  field("active", &T::active))
ORVEL_JSON_RECORD(AppSettings, field("company_name", &T::company_name),
                  field("p6_version", &T::p6_version), field("xer_encoding", &T::xer_encoding),
                  field("auto_backup", &T::auto_backup), field("backup_keep", &T::backup_keep))
ORVEL_JSON_RECORD(SetupStatus, field("needs_admin", &T::needs_admin))

}  // namespace orvel
