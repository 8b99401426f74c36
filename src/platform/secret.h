// Protection of small secrets for the current user of this computer: device
// keys of the office network and the AI service key are kept on disk only in
// this form, so a copied file is useless to another user or on another
// computer.
//
// Authenticated encryption (XChaCha20-Poly1305) under a random 32-byte key of
// the user's own, kept in $XDG_CONFIG_HOME/com.corvantis.planner/protect.key
// (mode 0600, outside the data folder, so backups and copies of the data
// folder never carry it). Every protected value is also bound to the
// computer's machine id and the user's uid: a value moved to another
// computer or account does not open even with the key file beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/machine_id.h"

namespace orvel::platform {

inline constexpr const char* kProtectFailed = "تعذّر تشفير المفتاح";
inline constexpr const char* kUnprotectFailed =
    "تعذّر فك المفتاح (اتحفظ على جهاز أو مستخدم تاني؟) — احفظه تاني";

// The key file's name inside the program's configuration folder.
inline constexpr const char* kProtectKeyFile = "protect.key";

// Where the user's protection key lives and what a value is bound to.
struct SecretScope {
  std::filesystem::path key_file;
  MachineId machine{};
  std::uint32_t uid = 0;
};

// The program's config folder, where the key file lives:
// $XDG_CONFIG_HOME/com.corvantis.planner (else under ~/.config); none when
// neither gives a full path.
std::optional<std::filesystem::path> program_config_dir();

// The scope of the running user: the key file under $XDG_CONFIG_HOME (else
// ~/.config), /etc/machine-id and the real uid.
Result<SecretScope> current_secret_scope();

// Protects DATA; the key file and its folder are created on first use (the
// file 0600 and created whole or not at all). Fails with kProtectFailed.
Result<std::string> protect_secret(std::string_view data);
Result<std::string> protect_secret(const SecretScope& scope, std::string_view data);

// The data a protect call was given. Anything else - changed bytes, another
// user's or computer's value, a missing or foreign key file - fails with
// kUnprotectFailed. Never creates a key.
Result<std::string> unprotect_secret(std::string_view data);
Result<std::string> unprotect_secret(const SecretScope& scope, std::string_view data);

}  // namespace orvel::platform
