/*
 * Checks who counts as the acting user and which roles pass the gates. Most cases use a fake
 * account table and a bare session lock, so they can count lookups and see what a call leaves in
 * the session; the last one repeats the main paths on a real AppState with an in-memory database.
 * The order under test is the forwarded user of the thread, then the client link's user, then the
 * local session.
 */
#include "app/dispatch/gates.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "app/state.h"
#include "store/db_testing.h"

namespace orvel {
namespace {

// The last test expects this same text from the real users table, so it has to match the store's
// wording exactly.
constexpr const char* kStopped =
    "تم إيقاف هذا الحساب — سجّل الدخول مرة أخرى أو تواصل مع مدير النظام";

// Accounts of a fake users table: id -> (user, active).
struct FakeAccounts {
  std::map<int64_t, std::pair<User, bool>> rows;
  // Lets a test prove that an answer came without reading an account.
  int lookups = 0;

  // An unknown id and a stopped account fail alike, so the gates cannot tell them apart.
  Result<User> lookup(int64_t id) {
    ++lookups;
    auto it = rows.find(id);
    if (it == rows.end() || !it->second.second) return fail(kStopped);
    return it->second.first;
  }
};

User make_user(int64_t id, std::string role) {
  return User{id, "user" + std::to_string(id), "User " + std::to_string(id), std::move(role)};
}

class GatesTest : public ::testing::Test {
 protected:
  // The source is a process-wide pointer, so one left behind would supply the acting user of later
  // tests.
  void TearDown() override { set_client_session_source(nullptr); }

  // Holds a reference to session and captures this, so the result must not outlive the fixture.
  ActingUserSources sources() {
    return {session, [this](int64_t id) { return accounts.lookup(id); }};
  }
  // Copies the user out while the temporary guard lives; the lock is free again once the call
  // returns.
  std::optional<User> signed_in() { return **session.lock(); }

  FakeAccounts accounts;
  PoisonableLock<std::optional<User>> session;
};

TEST_F(GatesTest, NobodySignedInIsRefused) {
  auto r = current_user(sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSignInFirst);
  EXPECT_EQ(accounts.lookups, 0);
}

TEST_F(GatesTest, ForwardedUserActsWithoutTouchingTheLocalSession) {
  accounts.rows[7] = {make_user(7, "engineer"), true};
  accounts.rows[8] = {make_user(8, "admin"), false};
  **session.lock() = make_user(1, "admin");  // not in the table: never looked up here
  {
    RemoteCallScope scope(7);
    auto r = current_user(sources());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 7);
  }
  {
    RemoteCallScope scope(8);
    auto r = current_user(sources());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kStopped);
  }
  // Even the stopped forwarded account left user 1 signed in, since a forwarded call returns
  // before the session is touched.
  EXPECT_EQ(signed_in()->id, 1);
  EXPECT_FALSE(remote_call_context().active);
}

std::optional<User> linked_engineer() { return make_user(99, "engineer"); }
std::optional<User> linked_nobody() { return std::nullopt; }

TEST_F(GatesTest, ClientModeUserNeedsNoLocalAccount) {
  set_client_session_source(&linked_engineer);
  auto r = current_user(sources());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 99);
  EXPECT_EQ(accounts.lookups, 0);

  // A link without a remote sign-in falls through to the local session.
  set_client_session_source(&linked_nobody);
  accounts.rows[3] = {make_user(3, "viewer"), true};
  **session.lock() = make_user(3, "viewer");
  r = current_user(sources());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 3);
}

TEST_F(GatesTest, StoppedLocalAccountSignsThisComputerOut) {
  accounts.rows[4] = {make_user(4, "engineer"), false};
  **session.lock() = make_user(4, "engineer");
  auto r = current_user(sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStopped);
  EXPECT_FALSE(signed_in().has_value());
  // The first call emptied the session, so the second finds nobody and its error changes from
  // stopped to sign in first.
  EXPECT_EQ(current_user(sources()).error(), kSignInFirst);
}

TEST_F(GatesTest, ChangedRoleTakesEffectAndIsKeptInTheSession) {
  **session.lock() = make_user(5, "engineer");
  User changed = make_user(5, "viewer");
  changed.display_name = "renamed";
  accounts.rows[5] = {changed, true};
  // current_user stores the fresh account before the role is compared, so a refused call still
  // updates the session.
  auto r = require_writer(sources(), kWriterRoles);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRoleRefused);
  EXPECT_EQ(signed_in()->role, "viewer");
  EXPECT_EQ(signed_in()->display_name, "renamed");
}

// Roles match by exact bytes: a capital letter or a trailing space is enough to be refused.
TEST_F(GatesTest, RoleLists) {
  struct Case {
    const char* role;
    bool writer, admin;
  } cases[] = {
      {"admin", true, true},   {"engineer", true, false}, {"viewer", false, false},
      {"Admin", false, false}, {"admin ", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    accounts.rows[6] = {make_user(6, c.role), true};
    **session.lock() = make_user(6, c.role);
    EXPECT_EQ(current_user(sources()).has_value(), true) << c.role;
    EXPECT_EQ(require_writer(sources(), kWriterRoles).has_value(), c.writer) << c.role;
    EXPECT_EQ(require_writer(sources(), kAdminRoles).has_value(), c.admin) << c.role;
    auto admin = require_role(sources(), kAdminRoles);
    EXPECT_EQ(admin.has_value(), c.admin) << c.role;
    if (!admin) {
      EXPECT_EQ(admin.error(), kRoleRefused);
    }
  }
  // An empty role list admits nobody, though the user of the last case is still signed in.
  EXPECT_FALSE(require_role(sources(), {}));
}

TEST_F(GatesTest, PoisonedSessionIsReported) {
  try {
    // The exception destroys the guard while unwinding, which poisons the lock; later calls report
    // that instead of reading the session.
    auto guard = session.lock();
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(current_user(sources()).error(), kPoisonedLock);
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// The gates on the real state: accounts read from the users table under the
// database lock.
TEST(GatesOnAppState, ReadAccountsUnderTheDatabaseLock) {
  AppState state(":memory:", testing::memory_database(), std::nullopt);
  {
    auto db = state.db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        (*db)->exec("INSERT INTO users(id, username, display_name, pass_hash, role) VALUES"
                    " (1, 'boss', 'Boss', 'x', 'admin'), (2, 'eng', 'Eng', 'x', 'engineer')"));
  }
  EXPECT_EQ(current_user(state).error(), kSignInFirst);

  **state.session.lock() = User{2, "eng", "Eng", "engineer"};
  EXPECT_TRUE(require_writer(state, kWriterRoles));
  EXPECT_EQ(require_role(state, kAdminRoles).error(), kRoleRefused);

  {
    // The session holds the engineer, so passing the admin gate shows that the forwarded id 1 was
    // used instead.
    RemoteCallScope forwarded(1);
    auto admin = require_role(state, kAdminRoles);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->username, "boss");
  }

  // The session still holds the engineer as signed in; the next gate call rereads the account,
  // fails and empties it.
  ASSERT_TRUE((*state.db.lock())->exec("UPDATE users SET active = 0 WHERE id = 2"));
  EXPECT_EQ(current_user(state).error(), kStopped);
  EXPECT_FALSE(state.session.lock().value()->has_value());
}

}  // namespace
}  // namespace orvel
