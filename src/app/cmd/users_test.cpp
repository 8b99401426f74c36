/*
 * Runs the account commands against a seeded application state: first administrator, sign-in and
 * sign-out, the wait after wrong passwords, role gates, and password reset by signed file. That
 * one state holds both the database and the current session, so each successful login decides who
 * the calls after it run as, and their order matters. The fixture tests start with the
 * administrator admin_ signed in, whose password is "secret-pass". What the commands do not
 * return, such as audit rows, is read by SQL.
 */
#include "app/cmd/users.h"

#include "app/cmd/commands_testing.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/router.h"
#include "app/login_throttle.h"
#include "app/update/reset_file.h"
#include "app/update/signer_testing.h"
#include "core/days.h"
#include "core/json/codec.h"
#include "core/sqlite.h"
#include "store/users.h"

namespace orvel::testing_support {
namespace {

TEST(SignIn, FirstAdministratorIsCreatedOnceAndSignedIn) {
  auto state = seeded_state();
  auto before = setup_status(*state);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->needs_admin);
  auto none = session_user(*state);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto admin = create_admin(*state, " admin ", "المدير", "secret-pass");
  ASSERT_TRUE(admin) << admin.error();
  EXPECT_EQ(admin->role, "admin");
  auto who = session_user(*state);
  ASSERT_TRUE(who && who->has_value());
  EXPECT_EQ((*who)->id, admin->id);
  EXPECT_FALSE(setup_status(*state)->needs_admin);
  // Signed in now, and listed so.
  auto listed = list_users(*state);
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_TRUE(listed->front().last_login.has_value()) << "the first sign-in is the creation";

  // The name "other" is still free, so the refusal comes from an administrator being there already
  // and not from a duplicate name.
  auto again = create_admin(*state, "other", "آخر", "secret-pass");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kAdminExists);
}

TEST_F(CommandsTest, WrongSignInKeepsTheSessionAndSaysNothingMore) {
  // One call has a real name with a wrong password, the other an unknown name with a password that
  // is right for somebody else. Equal errors mean the answer does not reveal which names exist.
  auto wrong_password = login(*state_, "admin", "not-the-pass");
  auto wrong_name = login(*state_, "nobody", "secret-pass");
  ASSERT_FALSE(wrong_password);
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_password.error(), wrong_name.error());  // never says which part was wrong
  auto who = session_user(*state_);
  ASSERT_TRUE(who && who->has_value());
  EXPECT_EQ((*who)->id, admin_.id);

  ASSERT_TRUE(logout(*state_));
  ASSERT_TRUE(logout(*state_));  // also when nobody is signed in
  EXPECT_FALSE(session_user(*state_)->has_value());
  // Names match whatever their case: "ADMIN" finds the account stored as "admin", and the same id
  // comes back.
  auto back = login(*state_, "ADMIN", "secret-pass");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, admin_.id);
}

TEST_F(CommandsTest, RepeatedWrongSignInsAreRefusedForAWhileAndLeaveATrace) {
  auto& db_lock = state_->db;
  // The lock is a temporary that ends with the return statement, so the next login can take it
  // again. A failed query gives -1, which no check here expects, so a broken statement cannot pass
  // as a count of 0.
  auto count = [&](const std::string& sql) {
    return sql::query_i64(db_lock.lock().value().operator*(), sql).value_or(-1);
  };
  // Calls 1 to 5 still get the plain credentials error; the sixth is the first to be told to wait.
  // "Admin" here and " admin" below gather under one name, so changing case or adding a space does
  // not start a new count.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(login(*state_, "Admin", "guess-" + std::to_string(i)).error(), kBadCredentials);
  // Now even the right password waits, answered at once.
  auto refused = login(*state_, " admin", "secret-pass");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), login_wait_text(30));
  // Five rows after six attempts: the one refused by the wait is not traced. The row keeps the
  // name as typed, "Admin", beside the id of the account it matched.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='login_failed' AND user_id=" +
                  std::to_string(admin_.id) + " AND entity_id='" + std::to_string(admin_.id) +
                  "' AND details='Admin'"),
            5);
  // The two patterns cover the wrong passwords and also the right one that was sent during the
  // wait.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE details LIKE '%guess%' OR "
                  "details LIKE '%secret%'"),
            0);  // never a password
  auto who = session_user(*state_);
  ASSERT_TRUE(who && who->has_value());  // the earlier session stays

  // Unknown names are counted and traced the same way, without a user.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(*state_, "nobody", "guess").error(), kBadCredentials);
  EXPECT_EQ(login(*state_, "nobody", "guess").error(), login_wait_text(30));
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='login_failed' AND user_id IS "
                  "NULL AND entity_id='' AND details='nobody'"),
            5);

  // Other names still sign in, and a success clears what a name had gathered.
  auto eng = add_user(*state_, "eng", "مهندس", "password-1", "engineer");
  ASSERT_TRUE(eng) << eng.error();
  // Four failures, a success, four failures: that is eight wrong tries, more than the five that
  // start a wait. The last login can only pass because the success in the middle set the count
  // back to zero.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(login(*state_, "eng", "wrong-pass"));
  ASSERT_TRUE(login(*state_, "eng", "password-1"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(login(*state_, "eng", "wrong-pass"));
  EXPECT_TRUE(login(*state_, "eng", "password-1"));
}

TEST_F(CommandsTest, AccountAdministrationIsForAdministratorsOnly) {
  auto row = add_user(*state_, "eng", "مهندس", "password-1", "engineer");
  ASSERT_TRUE(row) << row.error();
  // Being created by an administrator is not a sign-in, so the time stays empty until the
  // account's own first login.
  EXPECT_FALSE(row->last_login.has_value());
  auto audits = sql::query_i64(state_->db.lock().value().operator*(),
                               "SELECT COUNT(*) FROM audit_log WHERE action='add_user' AND "
                               "details='engineer'");
  EXPECT_EQ(audits.value_or(0), 1);

  auto self = update_user(*state_, admin_.id, UserUpdate{std::nullopt, "viewer", std::nullopt});
  EXPECT_FALSE(self);  // nobody changes their own role

  // From here the session is the engineer's. The three administration calls are refused by role,
  // while change_password stays open to the account itself and asks for its old password.
  ASSERT_TRUE(login(*state_, "eng", "password-1"));
  EXPECT_EQ(list_users(*state_).error(), kRoleRefused);
  EXPECT_EQ(add_user(*state_, "x", "x", "password-1", "viewer").error(), kRoleRefused);
  EXPECT_EQ(reset_password(*state_, admin_.id, "password-2").error(), kRoleRefused);
  ASSERT_TRUE(change_password(*state_, "password-1", "password-2"));
  EXPECT_TRUE(login(*state_, "eng", "password-2"));

  // A stopped account loses its session at the next look.
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  auto stopped = update_user(*state_, row->id, UserUpdate{std::nullopt, std::nullopt, false});
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(logout(*state_));
  // "password-2" is the account's current password, so this failure comes from the account being
  // stopped.
  EXPECT_FALSE(login(*state_, "eng", "password-2"));
}

TEST_F(CommandsTest, SessionUserIsEmptiedWhenTheAccountIsStopped) {
  User eng = sign_in_new("eng", "engineer");
  {
    // The block gives the lock back before session_user needs it. Writing the row directly, past
    // update_user, shows that the session is compared with the users table when it is looked up.
    auto db = state_->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(sql::execute(**db, "UPDATE users SET active=0 WHERE id=?", eng.id));
  }
  auto who = session_user(*state_);
  // A stopped account is not an error for session_user, which succeeds with an empty user;
  // current_user turns the same state into kSignInFirst.
  ASSERT_TRUE(who);
  EXPECT_FALSE(who->has_value());
  EXPECT_EQ(current_user(*state_).error(), kSignInFirst);
}

// Makes signed reset files and applies them with a key, a machine id and a day chosen by the test,
// so that each of the three can be made to mismatch on its own.
class AdminResetTest : public CommandsTest {
 protected:
  // A reset file for this computer, valid from today for a week.
  std::string file_for(const std::string& id, const std::string& username,
                       const orvel::testing::TestSigner& by) const {
    // With both ends counted, today_ + 6 makes seven days: a file made on the 1st names the 1st
    // and the 7th.
    ResetData data{"admin_reset",         id, std::string(kMachine), username, format_day(today_),
                   format_day(today_ + 6)};
    return by.file(kAdminResetFormat, json::to_text(data));
  }
  // Checks against signer_'s public key, so a file made by any other signer must fail here.
  Result<std::string> reset(const std::string& file, const std::string& password) {
    return admin_reset_with_key(*state_, file, password, signer_.public_key, kMachine, today_);
  }

  static constexpr std::string_view kMachine = "ee4c99a1fc31470db09d3d0a6b821d36";
  const orvel::testing::TestSigner signer_;
  const std::int64_t today_ = utc_today();
};

TEST_F(AdminResetTest, ValidFileSetsThePasswordOnceWithoutSigningIn) {
  // Signed out and stopped first, so that the checks after the reset can show two things: it opens
  // no session, and it makes the account active again.
  ASSERT_TRUE(logout(*state_));
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(sql::execute(**db, "UPDATE users SET active=0 WHERE id=?", admin_.id));
  }
  // Refused files change nothing and do not use up their id.
  const orvel::testing::TestSigner stranger;
  EXPECT_EQ(reset(file_for("R-1", "admin", stranger), "new-secret-1").error(), kResetBadSignature);
  // The file names kMachine, but the call claims to run on a computer with another id.
  EXPECT_EQ(admin_reset_with_key(*state_, file_for("R-1", "admin", signer_), "new-secret-1",
                                 signer_.public_key, "0f4c99a1fc31470db09d3d0a6b821d36", today_)
                .error(),
            kResetOtherMachine);
  EXPECT_EQ(reset(file_for("R-1", "admin", signer_), "short").error(),
            "يجب ألا تقل كلمة السر عن 8 أحرف");

  // The id R-1 still works after the three refusals above, the last of them for a password of 5
  // characters where 8 are needed.
  auto name = reset(file_for("R-1", "ADMIN", signer_), "new-secret-1");
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "admin");  // the stored name, whatever the file's case
  EXPECT_FALSE(session_user(*state_)->has_value());
  EXPECT_FALSE(login(*state_, "admin", "secret-pass"));
  ASSERT_TRUE(login(*state_, "admin", "new-secret-1"));  // active again

  // The file is newly made and correctly signed, and differs from the accepted one in the case of
  // the name. It is refused because the id R-1 is spent, and the password set first stays.
  EXPECT_EQ(reset(file_for("R-1", "admin", signer_), "new-secret-2").error(),
            "استُخدم ملف الاسترجاع هذا من قبل — اطلب ملفاً جديداً");
  EXPECT_TRUE(login(*state_, "admin", "new-secret-1"));
}

TEST_F(AdminResetTest, OnlyForAdministrators) {
  sign_in_new("eng", "engineer");
  ASSERT_TRUE(logout(*state_));
  EXPECT_EQ(reset(file_for("R-2", "eng", signer_), "new-secret-1").error(),
            "ملف الاسترجاع للمدير فقط — المدير هو من يغيّر كلمات سر المستخدمين الآخرين");
  // The old password still works, so the refused reset left the account untouched.
  EXPECT_TRUE(login(*state_, "eng", "password-1"));
}

TEST_F(AdminResetTest, RunsOnlyFromThisComputersPage) {
  std::string reply;
  Invocation call;
  call.command = "admin_reset";
  call.payload = json::parse(R"({"text":"x"})").value();
  call.state = state_.get();
  call.respond = [&](Result<std::string> r) { reply = r ? "ok:" + *r : "err:" + r.error(); };
  // The return value only says that the command was taken up; its outcome arrives through respond,
  // which has already run when reply is read below.
  ASSERT_TRUE(invoke_handler(std::move(call)));
  EXPECT_EQ(reply,
            "err:invalid args `password` for command `admin_reset`: command admin_reset missing "
            "required key password");
  // Here both arguments are present, so the refusal comes from the remote route and not from a
  // missing key.
  auto remote = route_remote_command({nullptr, state_.get()}, "admin_reset",
                                     json::parse(R"({"text":"x","password":"y"})").value());
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().find("admin_reset"), std::string::npos);
}

}  // namespace
}  // namespace orvel::testing_support
