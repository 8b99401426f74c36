#include "app/dispatch/gates.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "app/state.h"
#include "store/users.h"

namespace orvel {

namespace {

thread_local RemoteCallContext t_remote_call;
std::atomic<ClientSessionUser> g_client_session_source{nullptr};

}  // namespace

RemoteCallContext& remote_call_context() { return t_remote_call; }

RemoteCallScope::RemoteCallScope(int64_t user_id) { t_remote_call = {true, user_id}; }

RemoteCallScope::~RemoteCallScope() { t_remote_call = {}; }

void set_client_session_source(ClientSessionUser source) { g_client_session_source = source; }

std::optional<User> client_session_user() {
  ClientSessionUser source = g_client_session_source.load();
  return source ? source() : std::nullopt;
}

Result<User> current_user(const ActingUserSources& sources) {
  const RemoteCallContext remote = t_remote_call;
  if (remote.active) return sources.lookup_active(remote.user_id);

  if (std::optional<User> linked = client_session_user()) return std::move(*linked);

  int64_t id = 0;
  {
    auto session = sources.session.lock();
    if (!session) return fail(std::move(session).error());
    if (!(*session)->has_value()) return fail(std::string(kSignInFirst));
    id = (**session)->id;
  }
  // No lock is held while the account is read.
  Result<User> fresh = sources.lookup_active(id);
  auto session = sources.session.lock();
  if (!session) return fail(std::move(session).error());
  std::optional<User>& held = **session;
  // Another thread may have signed in or out meanwhile: only the account
  // that was read is refreshed or signed out.
  const bool same = held.has_value() && held->id == id;
  if (!fresh) {
    // A program that is closing could not read the account: that says
    // nothing of it, and the user stays signed in.
    if (same && fresh.error() != kClosingText) held.reset();
    return fail(std::move(fresh).error());
  }
  if (same) held = *fresh;
  return fresh;
}

Result<User> require_role(const ActingUserSources& sources,
                          std::span<const std::string_view> roles) {
  Result<User> user = current_user(sources);
  if (!user) return user;
  if (std::ranges::find(roles, std::string_view(user->role)) == roles.end()) {
    return fail(std::string(kRoleRefused));
  }
  return user;
}

Result<User> require_writer(const ActingUserSources& sources,
                            std::span<const std::string_view> roles) {
  return require_role(sources, roles);
}

namespace {

ActingUserSources sources_of(AppState& state) {
  // Read beside the writer: checking who calls never waits for another
  // user's long change.
  return {state.session, [&state](int64_t user_id) -> Result<User> {
            auto db = read_db(state);
            if (!db) return fail(std::move(db).error());
            return require_active_user(**db, user_id);
          }};
}

}  // namespace

Result<User> current_user(AppState& state) { return current_user(sources_of(state)); }

Result<User> require_role(AppState& state, std::span<const std::string_view> roles) {
  return require_role(sources_of(state), roles);
}

Result<User> require_writer(AppState& state, std::span<const std::string_view> roles) {
  return require_writer(sources_of(state), roles);
}

}  // namespace orvel
