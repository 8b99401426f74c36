// This computer's link to a main device: the base address, the identity
// pairing gave it (device id and key), the main device's name, and the
// remote sign-in (memory only). The link survives restarts through
// net_client.json in the application-data folder, whose key is kept only
// in protected form (platform/secret.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/payload/network.h"
#include "core/lock.h"
#include "core/result.h"
#include "store/types/user.h"

namespace orvel {
struct AppState;
}

namespace orvel::net {

inline constexpr std::string_view kNotLinked = "الجهاز ده مش متصل بجهاز رئيسي";
inline constexpr std::string_view kLinkUnpaired =
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← اربطه تاني "
    "بكود جديد";
inline constexpr const char* kLinkFile = "net_client.json";

struct ClientLink {
  std::optional<std::string> server;  // "http://host:port"
  std::optional<std::string> device;
  std::string key;  // 32 bytes while `device` is set
  std::optional<std::string> name;
  std::optional<std::string> token;
  std::optional<User> user;
};

PoisonableLock<ClientLink>& client_link();

// At launch: the link from net_client.json, without contacting anyone. A
// missing or unreadable file leaves the computer unlinked; a key that does
// not open here leaves it linked without identity.
void load_client_link();

Result<ClientLinkStatus> net_client_status();

// Links to the main device at SERVER with the pairing CODE (NAME: the name
// sent, this computer's name when blank), or unlinks when SERVER is none.
// Open without local accounts and while linked; otherwise for a local
// administrator only.
Result<ClientLinkStatus> net_client_set(AppState& state, std::optional<std::string> server,
                                        std::optional<std::string> code,
                                        std::optional<std::string> name);

// "http://" + host and port (":8766" added when the text has no colon), or
// none when the text cannot be an address.
std::optional<std::string> normalise_server_address(std::string_view typed);

// The remote user signed in through the link; none when unlinked, signed
// out or the lock is poisoned.
std::optional<User> client_session_user();

// Forgets the remote sign-in (the main device ended it).
void forget_remote_session();

}  // namespace orvel::net
