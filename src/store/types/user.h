// Accounts and application settings as the stores and the commands pass them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace orvel
