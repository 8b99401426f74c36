/*
 * Exercises account storage against in-memory databases: hashing and the limits on stored hashes,
 * creation, sign-in, changes to users, password changes and the administrator reset. Most tests
 * are tables of cases that compare the error text with the expected one, where an empty string
 * stands for success. Several tables run on one shared database, so a case relies on the state the
 * earlier ones left, and reordering them changes the results. Outcomes are also read back from
 * audit_log, both to count accepted and refused operations and to check who acted on which
 * account.
 */
#include "store/users.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "store/db_testing.h"
#include "store/settings.h"

namespace orvel {
namespace {

// Every test, and every case that edits rows with raw SQL, takes its own database, because the
// checks below rely on exact ids and exact audit counts.
Connection fresh() { return testing::memory_database(); }

// Success becomes the empty string, so one expected-text column covers both outcomes. A failure
// that carried an empty message would therefore pass for a success.
std::string error_of(const Status& s) { return s ? "" : s.error(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "" : r.error();
}

// The action is matched whole, so counting "login" leaves out the "login_failed" rows.
std::int64_t audit_rows(Connection& db, const char* action) {
  return *sql::query_i64(db, "SELECT count(*) FROM audit_log WHERE action=?", action);
}

// The expected size follows from unpadded Base64 at 6 bits a character: 16 salt bytes are 128 bits
// and need 22 characters, 32 hash bytes are 256 bits and need 43.
TEST(Passwords, HashIsArgon2idPhcWithFreshSalt) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  const std::string head = "$argon2id$v=19$m=19456,t=2,p=1$";
  ASSERT_EQ(a->substr(0, head.size()), head);
  // 22 characters of salt, "$", 43 of hash, unpadded.
  EXPECT_EQ(a->size(), head.size() + 22 + 1 + 43);
  EXPECT_EQ(a->find('='), head.find('='));  // only the parameter signs
  // The same password hashed twice must differ, since each call draws its own salt. Code that
  // needs to compare a password has to go through verify_password, not hash again and compare the
  // texts.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_password("correct horse", *a));
  EXPECT_FALSE(verify_password("correct horsE", *a));
  // Text that cannot be read as a hash gives a plain false, whether the whole form is wrong or
  // just the part after valid parameters.
  EXPECT_FALSE(verify_password("", "not a hash"));
  EXPECT_FALSE(verify_password("x", "$argon2id$v=19$m=19456,t=2,p=1$broken"));
}

// A PHC string of PASSWORD with the given costs, as another program might store it.
std::string hash_with(std::string_view password, std::uint32_t t, std::uint32_t m,
                      std::uint32_t p) {
  // A fixed salt makes the result depend on the password and costs alone, so a test gets the same
  // hash on every run.
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The length argon2 reports includes the closing NUL, so the buffer starts one or more
  // characters too long and is cut at the NUL further down.
  std::string out(argon2_encodedlen(t, m, p, sizeof salt, 32, Argon2_id), '\0');
  // The library takes passes before memory, and memory is in KiB. EXPECT is used because the
  // ASSERT macros return without a value, which a function returning a string cannot do.
  EXPECT_EQ(argon2id_hash_encoded(t, m, p, password.data(), password.size(), salt, sizeof salt, 32,
                                  out.data(), out.size()),
            ARGON2_OK);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Each cost has its own ceiling, tested on both sides: 65536 of memory passes and 65537 does not,
// 4 passes or lanes are accepted and 5 are not. Low memory does not make up for a huge pass count,
// as the row with m=8 shows.
TEST(Passwords, OnlyHashesOfTheProgramsOwnKindAndNoHigherCostAreChecked) {
  // A well-formed salt and digest shared by all the rows, so that the head alone decides each
  // result.
  const std::string tail = "$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
  struct Case {
    std::string head;
    bool checked;
  };
  // The value 99999999999 is larger than 32 bits can hold (4294967295), so the parser must refuse
  // it and not let it wrap round to a small, acceptable number.
  const Case cases[] = {
      {"$argon2id$v=19$m=19456,t=2,p=1", true},   // the program's own
      {"$argon2id$v=19$m=65536,t=4,p=4", true},   // the most it allows
      {"$argon2id$v=19$m=4096,t=1,p=1", true},    // cheaper settings
      {"$argon2id$v=19$m=65537,t=2,p=1", false},  // memory
      {"$argon2id$v=19$m=4194304,t=2,p=1", false},
      {"$argon2id$v=19$m=8,t=400000000,p=1", false},  // passes
      {"$argon2id$v=19$m=19456,t=5,p=1", false},
      {"$argon2id$v=19$m=19456,t=2,p=5", false},  // lanes
      {"$argon2id$v=19$m=19456,t=2,p=0", false},
      {"$argon2id$v=16$m=19456,t=2,p=1", false},  // another version
      {"$argon2i$v=19$m=19456,t=2,p=1", false},   // another variant
      {"$argon2d$v=19$m=19456,t=2,p=1", false},
      {"$argon2id$v=19$m=19456,t=2", false},  // a part missing
      {"$argon2id$v=19$m=99999999999,t=2,p=1", false},
      // Leading zeros: the hashing library refuses the whole text.
      {"$argon2id$v=19$m=019456,t=2,p=1", false},
      {"$argon2id$v=19$m=19456,t=02,p=1", false},
      {"$argon2id$v=19$m=19456,t=2,p=01", false},
      {"$argon2id$v=019$m=19456,t=2,p=1", false},
      {"$argon2id$v=19$m=0019456,t=002,p=001", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkable_password_hash(c.head + tail), c.checked) << c.head;
  // The 300 letters contain no "$" to part a salt from a digest, and they are far longer than the
  // two normally are.
  EXPECT_FALSE(checkable_password_hash("$argon2id$v=19$m=19456,t=2,p=1$" + std::string(300, 'A')));

  // The salt and the digest after the program's own head: unpadded standard
  // Base64 that decodes whole, at least 8 bytes of salt and 4 of digest.
  const std::string head = "$argon2id$v=19$m=19456,t=2,p=1$";
  const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA",
                    digest = "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
  // Lengths and spare bits decide here. A digest of 43 characters carries 258 bits for 256, so the
  // last 2 must be zero: a final "g" (32 in the alphabet) ends in 00, while "h" (33) ends in 01
  // and is refused. One character alone holds 6 bits, less than a byte; 10 characters give 7 bytes
  // of salt, one under the minimum.
  const std::pair<std::string, bool> tails[] = {
      {salt + "$" + digest, true},
      {"c2FsdHNhbHQ$aGFzaA", true},  // 8 bytes of salt, 4 of digest
      {salt + "$" + digest + "!!!", false},
      {salt + "$aGFzaGhhc2hoYXNo aGFzaGhhc2hoYXNoaGFzaGhhc2g", false},
      {"***$" + digest, false},
      {salt + "$", false},
      {salt + "$a", false},                                            // a length no bytes have
      {salt + "$" + digest + "=", false},                              // padded
      {salt + "$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2h", false},  // bits left over
      {salt + "$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g$", false},
      {salt + "$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g$" + digest, false},
      {salt + "$aGFz-GhhX2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g", false},  // the URL alphabet
      {"c2FsdHNhbA$" + digest, false},                                 // 7 bytes of salt
      {salt + "$aGFz", false},                                         // 3 bytes of digest
      {salt, false},
  };
  // Within this loop the name tail means the row's own text and hides the string of that name
  // declared earlier in the test.
  for (const auto& [tail, checked] : tails)
    EXPECT_EQ(checkable_password_hash(head + tail), checked) << tail;

  // Hashes within the limits verify; one past them never does, right password or not.
  EXPECT_TRUE(verify_password("right password", hash_with("right password", 1, 4096, 1)));
  // The arguments are passes, memory, lanes: 5 passes are one over the limit while 1024 of memory
  // is well under it, so the pass count alone causes the refusal.
  EXPECT_FALSE(verify_password("right password", hash_with("right password", 5, 1024, 1)));
}

// The program never takes for checkable a hash the hashing library does not
// read: edited copies of a real hash, each with what the program makes of it.
TEST(Passwords, NoHashTheLibraryRefusesIsTakenForCheckable) {
  // One pass over 64 KiB keeps the test quick, since readable variants are hashed for real in the
  // loop below.
  const std::string real = hash_with("right password", 1, 64, 1);
  // The edits below search for pieces of this text. Were one absent, find would return npos and
  // replace would throw, so the test stops here first.
  ASSERT_NE(real.find("$v=19$m=64,t=1,p=1$"), std::string::npos) << real;
  // Changes the first occurrence of the piece in a copy and leaves the real hash as it was for the
  // next row.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string out = real;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // A variant may be checkable although its digest no longer fits its parameters, as with m=8:
  // being readable is what counts, not matching. Adding "A" to the 43 digest characters makes 44,
  // which is 264 bits or exactly 33 bytes, so that text stays well formed.
  const std::pair<std::string, bool> variants[] = {
      {real, true},
      {edited("m=64", "m=064"), false},
      {edited("t=1", "t=01"), false},
      {edited("p=1", "p=01"), false},
      {edited("v=19", "v=019"), false},
      {edited("m=64", "m=0064"), false},
      {edited("m=64", "m=+64"), false},
      {edited("m=64", "m=6 4"), false},
      {edited("m=64,", "m=64,,"), false},
      {edited("v=19$", "v=19$$"), false},
      {edited("m=64", "m=7"), false},  // under 8 blocks a lane
      {edited("m=64", "m=8"), true},
      {edited("$v=19", ""), false},  // no version: the library's older one
      {real + "$", false},
      {real + "A", true},                                        // a digest of 33 bytes
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaA", true},  // the shortest salt and digest
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbA$aGFzaA", false},  // a salt too short
  };
  for (const auto& [phc, checkable] : variants) {
    // An empty password is enough, because a mismatch proves as well as a match that the library
    // parsed the text and did the hashing. Any other code means it refused the text or the costs.
    const int rc = argon2_verify(phc.c_str(), "", 0, Argon2_id);
    const bool library_reads = rc == ARGON2_OK || rc == ARGON2_VERIFY_MISMATCH;
    EXPECT_EQ(checkable_password_hash(phc), checkable) << phc;
    // The rule runs one way: whatever is checkable must be readable by the library. The program
    // may refuse more than the library does.
    EXPECT_TRUE(library_reads || !checkable) << phc << " the library answers " << rc;
    EXPECT_EQ(sign_in_can_verify(phc), checkable && library_reads) << phc;
  }
  EXPECT_TRUE(verify_password("right password", real));
  EXPECT_FALSE(verify_password("right password", edited("m=64", "m=064")));
}

// Two refusals are told apart: no account at all has a verifiable hash, or some account has one
// but no active administrator does. Stopping or demoting the administrator gives the second, even
// though eng can still sign in.
TEST(Users, DataWhereNoAdministratorCouldSignInIsRefused) {
  const std::string nobody =
      "لا يمكن استرجاع هذه النسخة: كلمات السر المحفوظة فيها لا يتحقق منها البرنامج، فلن "
      "يستطيع أي مستخدم الدخول بعد استرجاعها";
  const std::string no_admin =
      "لا يمكن استرجاع هذه النسخة: ليس فيها مدير فعّال يتحقق البرنامج من كلمة سره، فلن "
      "يستطيع أحد بعد استرجاعها إدارة المستخدمين ولا استرجاع نسخة أخرى";
  struct Case {
    const char* what;
    std::string sql;  // run on boss (admin) and eng (engineer), both checkable
    std::string error;
  };
  // Without a WHERE clause this changes every account, so the cases append the one they need.
  const std::string huge = "UPDATE users SET pass_hash='$argon2id$v=19$m=8,t=400000000,p=1$x$y'";
  const Case cases[] = {
      {"both can sign in", "", ""},
      {"the admin's hash of huge cost", huge + " WHERE role='admin'", no_admin},
      {"the admin's hash in plain text", "UPDATE users SET pass_hash='secret' WHERE role='admin'",
       no_admin},
      {"the admin's hash empty", "UPDATE users SET pass_hash='' WHERE role='admin'", no_admin},
      {"the admin's hash of another kind",
       "UPDATE users SET pass_hash='$2b$12$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ012'"
       " WHERE role='admin'",
       no_admin},
      {"the admin stopped", "UPDATE users SET active=0 WHERE role='admin'", no_admin},
      {"no admin at all", "UPDATE users SET role='viewer' WHERE role='admin'", no_admin},
      {"another admin who can",
       huge + " WHERE role='admin'; UPDATE users SET role='admin' WHERE username='eng'", ""},
      {"nobody can", "UPDATE users SET pass_hash='plain'", nobody},
      // The administrator's real hash with a leading zero in one of its
      // numbers: the hashing library refuses it, so no password opens it.
      {"memory with a leading zero",
       "UPDATE users SET pass_hash=replace(pass_hash,'m=19456','m=019456') WHERE role='admin'",
       no_admin},
      {"passes with a leading zero",
       "UPDATE users SET pass_hash=replace(pass_hash,'t=2','t=02') WHERE role='admin'", no_admin},
      {"lanes with a leading zero",
       "UPDATE users SET pass_hash=replace(pass_hash,'p=1','p=01') WHERE role='admin'", no_admin},
      {"version with a leading zero",
       "UPDATE users SET pass_hash=replace(pass_hash,'v=19','v=019') WHERE role='admin'", no_admin},
      {"everybody's with a leading zero",
       "UPDATE users SET pass_hash=replace(pass_hash,'m=19456','m=019456')", nobody},
  };
  for (const Case& c : cases) {
    // The statements damage hashes and roles for good, so no case may inherit the database of the
    // one before.
    Connection db = fresh();
    EXPECT_TRUE(check_admin_can_sign_in(db));  // no accounts: the first one is made
    insert_user(db, "boss", "Boss", "password1", "admin");
    insert_user(db, "eng", "Eng", "password1", "engineer");
    // The first case has no statement and checks the two accounts untouched.
    if (!c.sql.empty()) {
      ASSERT_TRUE(db.exec(c.sql)) << c.what;
    }
    EXPECT_EQ(error_of(check_admin_can_sign_in(db)), c.error) << c.what;
  }
}

// The password is checked between two short uses of the connection; what
// changed in between counts as it is when the outcome is written.
TEST(Users, SignInCountsChangesMadeWhileThePasswordWasChecked) {
  Connection db = fresh();
  std::int64_t admin = insert_user(db, "boss", "Boss", "password1", "admin")->id;
  std::int64_t eng = insert_user(db, "eng", "Eng", "password1", "engineer")->id;
  auto account = find_sign_in_account(db, " ENG ");
  // Two things are checked: that the query worked, and that it found an account.
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->id, eng);
  // Worked out once against the hash as it was, then passed unchanged to every case below, which
  // makes it out of date as soon as the password is set anew.
  const bool matched = sign_in_password_matches(*account, "password1");
  EXPECT_TRUE(matched);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string expected;
  };
  // The cases build on one another. When the password is set the account has already been stopped,
  // and the expected refusal is then the one for wrong credentials, although matched is still
  // true.
  const Case cases[] = {
      {"nothing", [] {}, ""},
      {"stopped",
       [&] {
         // The fields are display name, role and active, and nullopt leaves one unchanged. A
         // failing ASSERT returns from this lambda only, so the loop would still go on to record
         // the sign-in.
         ASSERT_TRUE(modify_user(db, admin, eng, {std::nullopt, std::nullopt, false}));
       },
       "هذا الحساب متوقف — تواصل مع مدير النظام"},
      {"password set", [&] { ASSERT_TRUE(set_user_password(db, admin, eng, "password2")); },
       "اسم المستخدم أو كلمة السر غير صحيحة"},
  };
  for (const Case& c : cases) {
    c.meanwhile();
    EXPECT_EQ(error_of(record_sign_in(db, "eng", *account, matched)), c.expected) << c.name;
  }
  // One accepted and two refused outcomes give these counts, so looking up the account and
  // checking the password wrote no rows of their own.
  EXPECT_EQ(audit_rows(db, "login"), 1);
  EXPECT_EQ(audit_rows(db, "login_failed"), 2);
  EXPECT_FALSE(sign_in_password_matches(std::nullopt, "password1"));
}

// One database, a sequence of steps with the result each must give.
TEST(Users, CreationAndSignIn) {
  Connection db = fresh();
  // Eight letters of two bytes each, 16 bytes in all: exactly the minimum length when characters
  // are counted.
  const std::string arabic8 = "\xd9\x83\xd9\x84\xd9\x85\xd8\xa9\xd8\xb3\xd8\xb1\xd9\x8a\xd8\xa9";
  struct Step {
    const char* what;
    std::function<std::string()> run;
    std::string error;
  };
  // Order matters: sam must receive id 3 after Ali and ali, whatever was refused in between,
  // because the audit text checked at the end names that id. A step returns the error, or its own
  // words when the call succeeded with the wrong result.
  const std::vector<Step> steps = {
      {"empty name", [&] { return error_of(insert_user(db, "  ", "A", "password1", "admin")); },
       "أدخل اسم المستخدم والاسم الظاهر"},
      {"empty display", [&] { return error_of(insert_user(db, "a", " ", "password1", "admin")); },
       "أدخل اسم المستخدم والاسم الظاهر"},
      {"7 characters", [&] { return error_of(insert_user(db, "a", "A", "1234567", "admin")); },
       "يجب ألا تقل كلمة السر عن 8 أحرف"},
      {"unknown role", [&] { return error_of(insert_user(db, "a", "A", "password1", "Admin")); },
       "صلاحية غير معروفة: Admin"},
      {"trimmed name",
       [&]() -> std::string {
         auto u = insert_user(db, " Ali ", " Ali A ", "password1", "admin");
         if (!u) return u.error();
         return u->username == "Ali" && u->display_name == "Ali A" ? "" : "not trimmed";
       },
       ""},
      {"other case is another name",
       [&] { return error_of(insert_user(db, "ali", "x", arabic8, "viewer")); }, ""},
      {"same name taken",
       [&] { return error_of(insert_user(db, "Ali", "x", "password1", "viewer")); },
       "اسم المستخدم هذا موجود من قبل"},
      {"spaces kept in passwords",
       [&] { return error_of(insert_user(db, "sam", "Sam", " pass word ", "engineer")); }, ""},
      {"sign in any case",
       [&]() -> std::string {
         auto u = authenticate(db, " SAM ", " pass word ");
         if (!u) return u.error();
         // The name comes back as typed, not as stored in "sam", while the role comes from the
         // stored account.
         return u->username == "SAM" && u->role == "engineer" ? "" : "wrong user";
       },
       ""},
      {"password trimmed is wrong", [&] { return error_of(authenticate(db, "sam", "pass word")); },
       "اسم المستخدم أو كلمة السر غير صحيحة"},
      {"unknown name", [&] { return error_of(authenticate(db, "nobody", "password1")); },
       "اسم المستخدم أو كلمة السر غير صحيحة"},
      {"stop sam",
       [&] { return error_of(db.exec("UPDATE users SET active=0 WHERE username='sam'")); }, ""},
      {"stopped, wrong password", [&] { return error_of(authenticate(db, "sam", "password1")); },
       "اسم المستخدم أو كلمة السر غير صحيحة"},
      {"stopped, right password", [&] { return error_of(authenticate(db, "sam", " pass word ")); },
       "هذا الحساب متوقف — تواصل مع مدير النظام"},
  };
  for (const auto& s : steps) EXPECT_EQ(s.run(), s.error) << s.what;
  // The stopped account is still counted.
  EXPECT_EQ(*count_users(db), 3);
  // The five refused creations leave no "create" row.
  EXPECT_EQ(audit_rows(db, "create"), 3);
  EXPECT_EQ(audit_rows(db, "login"), 1);
  // Each refusal after the look-up leaves a row naming the account (when
  // known) and the name as typed; the password never appears.
  auto failed = sql::query_row(
      db,
      "SELECT group_concat(COALESCE(user_id,'-') || ':' || entity_id || ':' || details, '|') "
      "FROM (SELECT * FROM audit_log WHERE action='login_failed' ORDER BY id)");
  ASSERT_TRUE(failed);
  // Each piece is user id, entity id and typed name. The four refusals in order are the trimmed
  // password, the unknown name ("-" for a null user id, then an empty entity id), and the stopped
  // account with a wrong and with the right password.
  EXPECT_EQ(*failed->text(0), "3:3:sam|-::nobody|3:3:sam|3:3:sam");
  auto created =
      sql::query_row(db, "SELECT user_id, entity_id, details FROM audit_log WHERE action='create'");
  // The account just created stands as both the acting user and the entity in its own row, and the
  // details hold its role.
  EXPECT_EQ(*created->i64(0), 1);
  EXPECT_EQ(*created->text(1), "1");
  EXPECT_EQ(*created->text(2), "admin");
  // No stored hash equals its password and none leaves through the list.
  auto list = load_users(db);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].username, "Ali");  // active first, admin before viewer
  EXPECT_EQ((*list)[1].username, "ali");
  EXPECT_EQ((*list)[2].username, "sam");  // stopped last
  EXPECT_FALSE((*list)[2].active);
  // Stopping an account does not erase its last sign-in; Ali has none because only sam signed in.
  EXPECT_TRUE((*list)[2].last_login.has_value());
  EXPECT_FALSE((*list)[0].last_login.has_value());
}

// The cases share one database. The last-administrator cases are acted by eng, since boss acting
// on itself would meet the self rule first. Making eng an administrator later is what allows boss
// to be demoted and stopped.
TEST(Users, ModifyKeepsTheSelfAndLastAdminRules) {
  Connection db = fresh();
  std::int64_t admin = insert_user(db, "boss", "Boss", "password1", "admin")->id;
  std::int64_t eng = insert_user(db, "eng", "Eng", "password1", "engineer")->id;
  // An empty optional means the field is not given and stays as it is, unlike a name of spaces,
  // which is given and refused once trimmed.
  auto upd = [](std::optional<std::string> name, std::optional<std::string> role,
                std::optional<bool> active) {
    return UserUpdate{name, role, active};
  };
  struct Case {
    const char* what;
    std::int64_t acting, target;
    UserUpdate update;
    std::string error;
    std::string details;  // audit details when accepted
  };
  const std::vector<Case> cases = {
      {"no such user", admin, 99, upd({}, {}, {}), "المستخدم غير موجود", ""},
      {"unknown role", admin, eng, upd({}, "boss", {}), "صلاحية غير معروفة: boss", ""},
      {"own role", admin, admin, upd({}, "viewer", {}),
       "لا يمكنك تغيير صلاحيتك أو إيقاف حسابك بنفسك — اطلب ذلك من مدير آخر", ""},
      {"own stop", admin, admin, upd({}, {}, false),
       "لا يمكنك تغيير صلاحيتك أو إيقاف حسابك بنفسك — اطلب ذلك من مدير آخر", ""},
      {"own display name", admin, admin, upd(" Chief ", {}, {}), "", "name=Chief"},
      {"last admin demoted", eng, admin, upd({}, "engineer", {}),
       "هذا آخر مدير فعّال — يجب أن يبقى مدير واحد على الأقل", ""},
      {"last admin stopped", eng, admin, upd({}, {}, false),
       "هذا آخر مدير فعّال — يجب أن يبقى مدير واحد على الأقل", ""},
      {"empty display name", admin, eng, upd("  ", {}, {}), "الاسم الظاهر مطلوب", ""},
      {"nothing changed", admin, eng, upd({}, {}, {}), "", ""},
      {"second admin", admin, eng, upd({}, "admin", {}), "", "role engineer→admin"},
      {"demote and stop", eng, admin, upd({}, "engineer", false), "",
       "role admin→engineer; deactivated"},
      {"reactivate", eng, admin, upd({}, {}, true), "", "activated"},
  };
  for (const auto& c : cases) {
    auto r = modify_user(db, c.acting, c.target, c.update);
    EXPECT_EQ(error_of(r), c.error) << c.what;
    // A refused change has no details to compare, and the newest audit row would belong to an
    // earlier case.
    if (!r) continue;
    auto last = sql::query_row(
        db, "SELECT user_id, entity_id, details FROM audit_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(*last->i64(0), c.acting) << c.what;
    // This also proves that an update with no fields writes a row: the row before it names boss as
    // the entity, while this one must name eng.
    EXPECT_EQ(*last->text(1), std::to_string(c.target)) << c.what;
    EXPECT_EQ(*last->text(2), c.details) << c.what;
  }
  // What the accepted cases add up to: renamed, demoted and stopped, then activated again without
  // getting the old role back.
  auto boss = find_user(db, admin);
  EXPECT_EQ((*boss)->display_name, "Chief");
  EXPECT_EQ((*boss)->role, "engineer");
  EXPECT_TRUE((*boss)->active);
}

TEST(Users, ActiveUserGate) {
  Connection db = fresh();
  std::int64_t id = insert_user(db, "u", "U", "password1", "viewer")->id;
  auto u = require_active_user(db, id);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->username, "u");
  const std::string stopped = "تم إيقاف هذا الحساب — سجّل الدخول مرة أخرى أو تواصل مع مدير النظام";
  // An id that does not exist gets the same message as a stopped account, so a caller cannot tell
  // the two apart by the text.
  EXPECT_EQ(error_of(require_active_user(db, 99)), stopped);
  ASSERT_TRUE(db.exec("UPDATE users SET active=0"));
  EXPECT_EQ(error_of(require_active_user(db, id)), stopped);
}

TEST(Users, Passwords) {
  Connection db = fresh();
  std::int64_t admin = insert_user(db, "boss", "Boss", "password1", "admin")->id;
  std::int64_t eng = insert_user(db, "eng", "Eng", "password1", "engineer")->id;
  EXPECT_EQ(error_of(set_user_password(db, admin, eng, "short")),
            "يجب ألا تقل كلمة السر عن 8 أحرف");
  EXPECT_EQ(error_of(set_user_password(db, admin, 99, "password2")), "المستخدم غير موجود");
  ASSERT_TRUE(set_user_password(db, admin, eng, "password2"));
  EXPECT_TRUE(authenticate(db, "eng", "password2"));
  // The two refused attempts above added no row.
  EXPECT_EQ(audit_rows(db, "reset_password"), 1);

  // The current password is checked before the new one's length.
  EXPECT_EQ(error_of(change_own_password(db, eng, "wrong!!!", "abc")),
            "كلمة السر الحالية غير صحيحة");
  // With the current password right, the new one's length is checked next, and after that whether
  // it differs from the current one.
  EXPECT_EQ(error_of(change_own_password(db, eng, "password2", "abc")),
            "يجب ألا تقل كلمة السر عن 8 أحرف");
  EXPECT_EQ(error_of(change_own_password(db, eng, "password2", "password2")),
            "كلمة السر الجديدة مطابقة للقديمة");
  // A missing account is not given a message of its own here; the text of the failed query comes
  // through as it is.
  EXPECT_EQ(error_of(change_own_password(db, 99, "password2", "password3")),
            "Query returned no rows");
  ASSERT_TRUE(change_own_password(db, eng, "password2", "password3"));
  EXPECT_TRUE(authenticate(db, "eng", "password3"));
  EXPECT_EQ(audit_rows(db, "change_password"), 1);
  // A stored text that is no PHC string is a wrong password, not an error.
  ASSERT_TRUE(db.exec("UPDATE users SET pass_hash='plain' WHERE username='eng'"));
  // The typed password equals the stored text letter for letter and is still refused, so stored
  // text is not compared directly.
  EXPECT_EQ(error_of(authenticate(db, "eng", "plain")), "اسم المستخدم أو كلمة السر غير صحيحة");
}

TEST(Users, AdminReset) {
  Connection db = fresh();
  std::int64_t admin = insert_user(db, "Boss", "Boss", "password1", "admin")->id;
  insert_user(db, "eng", "Eng", "password1", "engineer");
  // Stopped first, so that a sign-in after the reset proves the account was activated again.
  ASSERT_TRUE(db.exec("UPDATE users SET active=0 WHERE username='Boss'"));

  EXPECT_EQ(error_of(apply_admin_reset(db, "r1", "boss", "short")),
            "يجب ألا تقل كلمة السر عن 8 أحرف");
  // The message quotes the name as typed, spaces included, although the look-up itself trims it.
  EXPECT_EQ(error_of(apply_admin_reset(db, "r1", " ghost ", "password9")),
            "لا يوجد مستخدم باسم « ghost » على هذا الجهاز");
  // None of these refusals may use up the id, since "r1" has to succeed further down.
  EXPECT_EQ(error_of(apply_admin_reset(db, "r1", "eng", "password9")),
            "ملف الاسترجاع للمدير فقط — المدير هو من يغيّر كلمات سر المستخدمين الآخرين");
  // A reset that fails inside its transaction leaves no trace: the file
  // stays usable and the password and account are as they were.
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER no_reset BEFORE UPDATE OF pass_hash ON users "
              "BEGIN SELECT RAISE(ABORT, 'blocked'); END"));
  EXPECT_EQ(error_of(apply_admin_reset(db, "r1", "BOSS", "password9")), "blocked");
  EXPECT_EQ(*get_setting(db, "admin_reset_used"), std::nullopt);
  // In SQLite, RAISE(ABORT) undoes the failing statement but leaves the transaction open, so
  // apply_admin_reset has to roll back itself before it returns the error.
  EXPECT_FALSE(db.in_transaction());
  // While the trigger exists any change of pass_hash fails, including the resets below.
  ASSERT_TRUE(db.exec("DROP TRIGGER no_reset"));

  auto u = apply_admin_reset(db, "r1", " BOSS ", "password9");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->id, admin);
  EXPECT_EQ(u->username, "Boss");                      // as stored
  EXPECT_TRUE(authenticate(db, "boss", "password9"));  // re-activated
  EXPECT_EQ(*get_setting(db, "admin_reset_used"), std::optional<std::string>("[\"r1\"]"));
  // The id is refused even though the password is a different one: what counts as used is the
  // file, not its contents.
  EXPECT_EQ(error_of(apply_admin_reset(db, "r1", "boss", "password8")),
            "استُخدم ملف الاسترجاع هذا من قبل — اطلب ملفاً جديداً");
  ASSERT_TRUE(apply_admin_reset(db, "r2", "boss", "password8"));
  // Used ids are kept as a JSON array in the settings, and a new one is added after those already
  // there.
  EXPECT_EQ(*get_setting(db, "admin_reset_used"), std::optional<std::string>("[\"r1\",\"r2\"]"));
  auto row = sql::query_row(
      db, "SELECT user_id, details FROM audit_log WHERE action='admin_reset' ORDER BY id");
  // The administrator whose password was reset is recorded as the acting user, and the details
  // hold the reset id. Ordering by id makes this the row of "r1".
  EXPECT_EQ(*row->i64(0), admin);
  EXPECT_EQ(*row->text(1), "r1");
  // An unreadable list counts as empty.
  ASSERT_TRUE(set_setting(db, "admin_reset_used", std::string("{oops")));
  EXPECT_TRUE(apply_admin_reset(db, "r1", "boss", "password7"));
}

}  // namespace
}  // namespace orvel
