// Who is acting when a command body runs, and whether that user may run it.
//
// Every body that needs a user calls one gate as its first step, before it
// takes the database or session lock, and returns the gate's text unchanged
// when the gate fails. Dispatch itself checks nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/lock.h"
#include "core/result.h"
#include "core/target_guard.h"
#include "store/types/user.h"

namespace orvel {

inline constexpr std::string_view kSignInFirst = "يجب تسجيل الدخول أولاً";
inline constexpr std::string_view kRoleRefused = "هذه الصلاحية غير متاحة لحسابك";

// The two role lists a body passes to a gate.
inline constexpr std::string_view kWriterRolesData[] = {"admin", "engineer"};
inline constexpr std::string_view kAdminRolesData[] = {"admin"};
inline constexpr std::span<const std::string_view> kWriterRoles = kWriterRolesData;
inline constexpr std::span<const std::string_view> kAdminRoles = kAdminRolesData;

// The forwarded-call record of the current thread: active while the office
// server runs one command for a paired office computer on this thread.
struct RemoteCallContext {
  bool active = false;
  int64_t user_id = 0;
};

RemoteCallContext& remote_call_context();

// Makes `user_id` the acting user of this thread for one routed command,
// whose files are handed over to the office computer through the transfer
// folder.
class RemoteCallScope {
 public:
  explicit RemoteCallScope(int64_t user_id);
  ~RemoteCallScope();
  RemoteCallScope(const RemoteCallScope&) = delete;
  RemoteCallScope& operator=(const RemoteCallScope&) = delete;

 private:
  HandOverScope hand_over_;
};

// The user signed in on a main device through this computer's client link;
// the office client registers its source at start-up. None without a source.
using ClientSessionUser = std::optional<User> (*)();
void set_client_session_source(ClientSessionUser source);
std::optional<User> client_session_user();

// Where the acting user comes from. `session` is the local sign-in;
// `lookup_active` takes the database lock, reads the account and requires it
// to be active (failing with the lock's or the store's text).
struct ActingUserSources {
  PoisonableLock<std::optional<User>>& session;
  std::function<Result<User>(int64_t user_id)> lookup_active;
};

// The acting user: the forwarded user of this thread, else the client-mode
// user, else the local session (refreshed from the database on every call,
// emptied when the account is gone or stopped).
Result<User> current_user(const ActingUserSources& sources);

// The acting user when its role is one of `roles` (exact bytes).
Result<User> require_role(const ActingUserSources& sources,
                          std::span<const std::string_view> roles);

// The gate of the bodies that change data.
Result<User> require_writer(const ActingUserSources& sources,
                            std::span<const std::string_view> roles);

// The gates as command bodies call them: the local sign-in is `state.session`,
// accounts are read under `state.db`. No lock is held when they return.
struct AppState;
Result<User> current_user(AppState& state);
Result<User> require_role(AppState& state, std::span<const std::string_view> roles);
Result<User> require_writer(AppState& state, std::span<const std::string_view> roles);

}  // namespace orvel
