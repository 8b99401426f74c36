/*
 * Keeps user accounts: it hashes and checks passwords with Argon2id, signs users in, and creates,
 * lists and edits accounts. Sign-in runs in a fixed order: the account is looked up, the password
 * is checked without the database, then the outcome is recorded in a transaction that reads the
 * row again. Password checks first pass a stored hash through limits on its cost, so a stored text
 * cannot demand unbounded work. Changes to accounts leave an audit entry, and the last sign-in
 * shown in user lists is read back from those entries. Expected refusals come back as Arabic
 * messages for the user.
 */
#include "store/users.h"

#include <argon2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/settings.h"

namespace orvel {

namespace {

// The costs and sizes of newly made hashes. Each hash text carries its own costs, so changing
// these leaves older hashes verifiable. They must stay within the kMax limits below, or
// verify_password would refuse the hashes hash_password makes.
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Counted in characters, not bytes, so an Arabic letter counts once. kShortPassword spells out the
// same 8 and has to change with it.
constexpr std::size_t kMinPasswordChars = 8;
// The settings key holding a JSON array of the reset ids already spent; apply_admin_reset reads
// and extends it.
constexpr const char* kResetUsedKey = "admin_reset_used";

constexpr const char* kEmptyNames = "أدخل اسم المستخدم والاسم الظاهر";
constexpr const char* kShortPassword = "يجب ألا تقل كلمة السر عن 8 أحرف";
// The braces in this text and in kResetNoUser are filled in by fill(), after direction controls in
// the inserted value are escaped so that they cannot reorder the message on screen.
constexpr const char* kUnknownRole = "صلاحية غير معروفة: {}";
constexpr const char* kNameTaken = "اسم المستخدم هذا موجود من قبل";
constexpr const char* kAccountStopped = "هذا الحساب متوقف — تواصل مع مدير النظام";
constexpr const char* kNoSuchUser = "المستخدم غير موجود";
constexpr const char* kSelfRule =
    "لا يمكنك تغيير صلاحيتك أو إيقاف حسابك بنفسك — اطلب ذلك من مدير آخر";
constexpr const char* kLastAdmin = "هذا آخر مدير فعّال — يجب أن يبقى مدير واحد على الأقل";
constexpr const char* kDisplayNameRequired = "الاسم الظاهر مطلوب";
// Given by require_active_user both for a stopped account and for one whose row is gone.
constexpr const char* kSignedOut =
    "تم إيقاف هذا الحساب — سجّل الدخول مرة أخرى أو تواصل مع مدير النظام";
constexpr const char* kWrongCurrent = "كلمة السر الحالية غير صحيحة";
constexpr const char* kSamePassword = "كلمة السر الجديدة مطابقة للقديمة";
constexpr const char* kResetUsed = "استُخدم ملف الاسترجاع هذا من قبل — اطلب ملفاً جديداً";
constexpr const char* kResetNoUser = "لا يوجد مستخدم باسم «{}» على هذا الجهاز";
constexpr const char* kResetNotAdmin =
    "ملف الاسترجاع للمدير فقط — المدير هو من يغيّر كلمات سر المستخدمين الآخرين";

// The column order is what user_from_row reads by index, so both change together. The text stops
// after the FROM clause so that callers can append WHERE or ORDER BY. The inner query gives NULL
// for a user with no 'login' entry, which becomes an empty last_login.
constexpr const char* kListQuery =
    "SELECT u.id,u.username,u.display_name,u.role,u.active,u.created_at,"
    "(SELECT max(at) FROM audit_log a WHERE a.user_id=u.id AND a.action='login') FROM users u";

// The match is exact and case-sensitive: "Admin" is refused, as the SQL and C++ comparisons
// elsewhere look for "admin" in just this spelling.
bool is_role(std::string_view role) {
  return role == "admin" || role == "engineer" || role == "viewer";
}

bool too_short(std::string_view password) { return count_chars(password) < kMinPasswordChars; }

// The highest costs a stored hash may ask for: a few times the program's
// own (m=19456, t=2, p=1), never minutes of work or gigabytes of memory.
constexpr std::uint32_t kMaxMemoryKiB = 65536;
constexpr std::uint32_t kMaxTimeCost = 4;
constexpr std::uint32_t kMaxParallelism = 4;
// A PHC string of those costs with a salt and a hash of up to 64 bytes each.
constexpr std::size_t kMaxHashText = 200;

// Reads a decimal number of at most 9 digits after PREFIX at the start of
// TEXT and moves past both. A leading zero ("019456") is refused, as the
// hashing library refuses it: such a hash could never be verified.
std::optional<std::uint32_t> phc_number(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::uint32_t value = 0;
  std::size_t digits = 0;
  // Nine digits reach at most 999999999, which fits 32 bits without overflow. A tenth digit stays
  // in the text, where the next expected prefix then fails to match.
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 9)
    value = value * 10 + std::uint32_t(text[digits++] - '0');
  // A single "0" passes here; the range checks of the caller decide whether zero is acceptable.
  if (digits == 0 || (digits > 1 && text[0] == '0')) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

Result<std::string> stored_hash(Connection& conn, std::int64_t id) {
  auto row = sql::query_row(conn, "SELECT pass_hash FROM users WHERE id=?", id);
  if (!row) return fail(std::move(row).error());
  return row->text(0);
}

// A hash of a random password, made once: what a sign-in with an unknown
// name is checked against.
const std::string& unknown_user_hash() {
  // A function-local static is initialised once even when threads arrive together, so the cost of
  // this hashing is paid on the first call only. The random password is not kept.
  static const std::string hash = [] {
    unsigned char secret[kSaltBytes];
    if (::getrandom(secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret))
      return std::string();
    // The secret is raw bytes and may contain zeros, so it is passed with its length rather than
    // as a C string.
    auto h = hash_password(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret));
    return h ? *h : std::string();
  }();
  return hash;
}

// A failed sign-in leaves a trace: the account when the name is known, and
// the name as typed (never the password). Writing it cannot change the
// refusal, so its own failure is not reported.
void audit_failed_sign_in(Connection& conn, std::optional<std::int64_t> id, std::string_view name) {
  constexpr std::size_t kNameChars = 100;
  // An unknown name leaves the entity id empty. The typed name is cut to 100 characters so that
  // one attempt cannot write an arbitrarily long audit entry.
  std::string entity_id = id ? std::to_string(*id) : std::string();
  (void)audit(conn, id, kFailedSignIn, "user", entity_id, take_chars(name, kNameChars));
}

// The ids in "admin_reset_used"; a missing or unreadable value is no ids.
std::vector<std::string> used_reset_ids(const std::optional<std::string>& stored) {
  std::vector<std::string> ids;
  if (!stored) return ids;
  auto v = json::parse(*stored);
  if (!v || !v->is_array()) return ids;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return {};
    ids.push_back(e.as_string());
  }
  return ids;
}

}  // namespace

// Returns a PHC text holding the algorithm, version, costs, salt and digest, which is all that
// verify_password needs later. A fresh salt makes two hashes of the same password differ, so
// hashes cannot be compared to find out whether passwords are equal.
Result<std::string> hash_password(std::string_view password) {
  unsigned char salt[kSaltBytes];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop adds up
  // partial reads and retries on EINTR; any other error ends the hashing rather than using a
  // partly filled salt.
  while (got < kSaltBytes) {
    ssize_t n = ::getrandom(salt + got, kSaltBytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::size_t len =
      argon2_encodedlen(kTimeCost, kMemoryKiB, kParallelism, kSaltBytes, kHashBytes, Argon2_id);
  std::string encoded(len, '\0');
  int rc =
      argon2id_hash_encoded(kTimeCost, kMemoryKiB, kParallelism, password.data(), password.size(),
                            salt, kSaltBytes, kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  // The length argon2_encodedlen gives includes room for the closing zero byte. Cutting at the
  // first zero keeps it out of the stored text.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// Decides from the text alone, without hashing, whether a stored hash is well formed and within
// the cost limits. The fields are consumed strictly in the order v, m, t, p, so
// "$argon2id$v=19$m=19456,t=2,p=1$" followed by salt and digest passes this part, while t before m
// is refused.
bool checkable_password_hash(std::string_view phc) {
  if (phc.size() > kMaxHashText || !phc.starts_with("$argon2id$")) return false;
  // The prefix "$argon2id$" is 10 characters long, and the check above guarantees they are there.
  std::string_view rest = phc.substr(10);
  const auto version = phc_number(rest, "v=");
  const auto memory = phc_number(rest, "$m=");
  const auto time = phc_number(rest, ",t=");
  const auto lanes = phc_number(rest, ",p=");
  if (!version || !memory || !time || !lanes || !rest.starts_with('$')) return false;
  // Argon2 needs at least 8 KiB of memory for each lane, so p=4 requires m of 32 or more. Lanes
  // are limited to 4 before the multiplication, which therefore cannot overflow.
  if (*version != ARGON2_VERSION_13 || *lanes < 1 || *lanes > kMaxParallelism || *time < 1 ||
      *time > kMaxTimeCost || *memory < 8 * *lanes || *memory > kMaxMemoryKiB)
    return false;
  // The salt and the digest, each as the hashing library writes it: a hash
  // that does not decode never matches any password.
  rest.remove_prefix(1);
  const std::size_t cut = rest.find('$');
  if (cut == std::string_view::npos) return false;
  const auto salt = base64_decode_unpadded(rest.substr(0, cut));
  // The digest is everything after the separator. A further '$' or trailing text ends up in it and
  // fails to decode, since '$' is not a base64 character.
  const auto digest = base64_decode_unpadded(rest.substr(cut + 1));
  return salt && digest && salt->size() >= ARGON2_MIN_SALT_LENGTH &&
         digest->size() >= ARGON2_MIN_OUTLEN;
}

// The limits are checked first because argon2_verify takes its memory and time from the hash text
// itself. A malformed hash gives false, the same answer as a wrong password.
bool verify_password(std::string_view password, const std::string& phc) {
  if (!checkable_password_hash(phc)) return false;
  return argon2_verify(phc.c_str(), password.data(), password.size(), Argon2_id) == ARGON2_OK;
}

bool sign_in_can_verify(const std::string& phc) {
  if (!checkable_password_hash(phc)) return false;
  // Any password will do: what counts is that the library read the hash and
  // compared, not which way the comparison went.
  const int rc = argon2_verify(phc.c_str(), "", 0, Argon2_id);
  // A mismatch counts as success here: it shows that the library decoded the hash and completed
  // the computation. Other codes mean that no password could be verified against it.
  return rc == ARGON2_OK || rc == ARGON2_VERIFY_MISMATCH;
}

// Tells whether the accounts in this database leave someone able to sign in, and an active
// administrator among them. A database with no users at all passes, as both refusals below require
// at least one row.
Status check_admin_can_sign_in(Connection& conn) {
  ORVEL_ASSIGN(auto accounts, sql::query(conn, "SELECT pass_hash, role, active FROM users"));
  bool any = false, checkable = false, admin = false;
  ORVEL_TRY(sql::each_row(accounts, [&](const sql::Statement& row) -> Status {
    any = true;
    ORVEL_ASSIGN(auto hash, row.opt_text(0));
    ORVEL_ASSIGN(auto role, row.opt_text(1));
    ORVEL_ASSIGN(auto active, row.opt_i64(2));
    const bool counts_as_admin = role == "admin" && active == 1;
    // A hash the library reads costs one hashing: at most one for an
    // administrator and one for anybody else is computed.
    if (admin || (checkable && !counts_as_admin) || !hash || !sign_in_can_verify(*hash))
      return ok();
    checkable = true;
    if (counts_as_admin) admin = true;
    return ok();
  }));
  if (any && !checkable)
    return fail(
        "لا يمكن استرجاع هذه النسخة: كلمات السر المحفوظة فيها لا يتحقق منها البرنامج، فلن "
        "يستطيع أي مستخدم الدخول بعد استرجاعها");
  if (any && !admin)
    return fail(
        "لا يمكن استرجاع هذه النسخة: ليس فيها مدير فعّال يتحقق البرنامج من كلمة سره، فلن "
        "يستطيع أحد بعد استرجاعها إدارة المستخدمين ولا استرجاع نسخة أخرى");
  return ok();
}

Result<std::int64_t> count_users(Connection& conn) {
  return sql::query_i64(conn, "SELECT count(*) FROM users");
}

// Stopped administrators are not counted. modify_user relies on this to keep at least one who can
// still sign in.
Result<std::int64_t> count_active_admins(Connection& conn) {
  return sql::query_i64(conn, "SELECT count(*) FROM users WHERE active=1 AND role='admin'");
}

// Expects the columns of kListQuery in their order, with the statement standing on a row.
Result<UserRow> user_from_row(const sql::Statement& row) {
  UserRow u;
  ORVEL_READ(u.id, row.i64(0));
  ORVEL_READ(u.username, row.text(1));
  ORVEL_READ(u.display_name, row.text(2));
  ORVEL_READ(u.role, row.text(3));
  ORVEL_READ(u.active, row.boolean(4));
  ORVEL_READ(u.created_at, row.text(5));
  ORVEL_READ(u.last_login, row.opt_text(6));
  return u;
}

// The cheap checks come before the hashing, so bad input is refused without its cost. Names are
// stored trimmed, while the password is taken as it is, spaces included.
Result<User> insert_user(Connection& conn, std::string_view username, std::string_view display_name,
                         std::string_view password, std::string_view role) {
  std::string name(trim(username));
  std::string display(trim(display_name));
  if (name.empty() || display.empty()) return fail(kEmptyNames);
  if (too_short(password)) return fail(kShortPassword);
  if (!is_role(role)) return fail(fill(kUnknownRole, {escape_direction_controls(role)}));
  auto hash = hash_password(password);
  if (!hash) return fail(std::move(hash).error());
  auto ins =
      sql::execute(conn, "INSERT INTO users(username,display_name,pass_hash,role) VALUES (?,?,?,?)",
                   name, display, *hash, role);
  if (!ins) {
    // A duplicate name is recognised by the word UNIQUE in SQLite's error text. Leaving this to
    // the constraint avoids a separate look-up that another writer could overtake.
    if (ins.error().find("UNIQUE") != std::string::npos) return fail(kNameTaken);
    return fail(std::move(ins).error());
  }
  // Read before audit runs, because another insert on the same connection would change the value.
  // The new user is also entered as the one who acted.
  std::int64_t id = conn.last_insert_rowid();
  ORVEL_TRY(audit(conn, id, "create", "user", std::to_string(id), role));
  return User{id, std::move(name), std::move(display), std::string(role)};
}

// Finds the account by its trimmed name. NOCASE folds ASCII letters only, so "ADMIN" finds "admin"
// but other scripts must match exactly. An unknown name is an empty optional, not an error, so
// that sign-in can go on to spend the same hashing time on it.
Result<std::optional<SignInAccount>> find_sign_in_account(Connection& conn,
                                                          std::string_view username) {
  ORVEL_ASSIGN(auto st, conn.prepare_cached("SELECT id,pass_hash FROM users WHERE username=? "
                                            "COLLATE NOCASE"));
  ORVEL_TRY(st.bind_all(trim(username)));
  ORVEL_ASSIGN(bool has, st.step());
  if (!has) return std::optional<SignInAccount>();
  SignInAccount account;
  ORVEL_READ(account.id, st.i64(0));
  ORVEL_READ(account.pass_hash, st.text(1));
  return std::optional<SignInAccount>(std::move(account));
}

// Takes no connection, so the slow hashing can run while no transaction is open. Because time
// passes here, record_sign_in has to check the account again.
bool sign_in_password_matches(const std::optional<SignInAccount>& account,
                              std::string_view password) {
  if (!account) {
    // The same Argon2id work as for a known name, so the time taken does
    // not tell which names exist.
    verify_password(password, unknown_user_hash());
    return false;
  }
  return verify_password(password, account->pass_hash);
}

// Settles a sign-in from the earlier password check and the account as it stands now. The row is
// read again inside the transaction, so an account stopped, removed or given a new password since
// the look-up is refused. Without an account, active stays false and the sign-in cannot succeed,
// whatever matched says.
Result<User> record_sign_in(Connection& conn, std::string_view username,
                            const std::optional<SignInAccount>& account, bool matched) {
  std::string name(trim(username));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  std::optional<std::int64_t> id;
  std::string display, role;
  bool active = false;
  if (account) {
    ORVEL_ASSIGN(auto st,
                 conn.prepare_cached("SELECT display_name,pass_hash,role,active FROM users "
                                     "WHERE id=?"));
    ORVEL_TRY(st.bind_all(account->id));
    ORVEL_ASSIGN(bool has, st.step());
    if (has) {
      id = account->id;
      ORVEL_READ(display, st.text(0));
      ORVEL_ASSIGN(std::string hash, st.text(1));
      ORVEL_READ(role, st.text(2));
      ORVEL_READ(active, st.boolean(3));
      // A password set meanwhile is not the one that was checked.
      matched = matched && hash == account->pass_hash;
    } else {
      // The account was removed after the look-up. The id stays empty, so the failed attempt is
      // recorded without an account.
      matched = false;
    }
  }
  if (!matched || !active) {
    audit_failed_sign_in(conn, id, name);
    // The refusal is committed too, since otherwise the audit entry for the failed attempt would
    // be lost with the transaction.
    ORVEL_TRY(tx.commit());
    // Only someone who gave the right password learns that the account is stopped; every other
    // refusal carries the same general text, whether or not the name exists.
    return fail(std::string(matched ? kAccountStopped : kBadCredentials));
  }
  // Reading id is sound here: active becomes true only in the branch that found the row and set
  // id.
  ORVEL_TRY(audit(conn, *id, "login", "user", std::to_string(*id), ""));
  ORVEL_TRY(tx.commit());
  return User{*id, std::move(name), std::move(display), std::move(role)};
}

Result<User> authenticate(Connection& conn, std::string_view username, std::string_view password) {
  ORVEL_ASSIGN(std::optional<SignInAccount> account, find_sign_in_account(conn, username));
  const bool matched = sign_in_password_matches(account, password);
  return record_sign_in(conn, username, account, matched);
}

Result<std::vector<UserRow>> load_users(Connection& conn) {
  // Active users come first. The role order is plain alphabetical, which puts admin before
  // engineer before viewer.
  auto st = conn.prepare(std::string(kListQuery) +
                         " ORDER BY u.active DESC, u.role, u.username COLLATE NOCASE");
  if (!st) return fail(std::move(st).error());
  std::vector<UserRow> rows;
  ORVEL_TRY(sql::each_row(*st, [&](const sql::Statement& row) -> Status {
    rows.emplace_back();
    ORVEL_READ(rows.back(), user_from_row(row));
    return ok();
  }));
  return rows;
}

// An absent user is an empty optional; a failure means the query itself went wrong.
Result<std::optional<UserRow>> find_user(Connection& conn, std::int64_t id) {
  auto st = conn.prepare(std::string(kListQuery) + " WHERE u.id=?");
  if (!st) return fail(std::move(st).error());
  ORVEL_TRY(st->bind_all(id));
  auto has = st->step();
  if (!has) return fail(std::move(has).error());
  if (!*has) return std::optional<UserRow>{};
  auto row = user_from_row(*st);
  if (!row) return fail(std::move(row).error());
  return std::optional<UserRow>(std::move(*row));
}

// Applies the fields that are set in the update and keeps the old value for the rest. The rules
// compare the resulting role and state with the stored ones, so sending an unchanged role is not
// treated as a change. The refusals come before the UPDATE, so a refused call writes nothing.
Result<UserRow> modify_user(Connection& conn, std::int64_t acting_user_id, std::int64_t target_id,
                            const UserUpdate& update) {
  auto found = find_user(conn, target_id);
  if (!found) return fail(std::move(found).error());
  if (!*found) return fail(kNoSuchUser);
  const UserRow& old = **found;
  std::string role = update.role.value_or(old.role);
  bool active = update.active.value_or(old.active);
  if (!is_role(role)) return fail(fill(kUnknownRole, {escape_direction_controls(role)}));
  // Users may still change their own display name, as only role and active state are guarded.
  if (target_id == acting_user_id && (role != old.role || !active)) return fail(kSelfRule);
  bool was_admin = old.active && old.role == "admin";
  // The count still includes the target, so 1 means that nobody else would remain, while 2 lets
  // the change through and leaves one. Changing an already stopped administrator skips this, as
  // that account is not in the count.
  if (was_admin && (role != "admin" || !active)) {
    auto admins = count_active_admins(conn);
    if (!admins) return fail(std::move(admins).error());
    if (*admins <= 1) return fail(kLastAdmin);
  }
  std::string display = old.display_name;
  if (update.display_name) {
    display = std::string(trim(*update.display_name));
    if (display.empty()) return fail(kDisplayNameRequired);
  }
  auto upd = sql::execute(conn, "UPDATE users SET display_name=?, role=?, active=? WHERE id=?",
                          display, role, active, target_id);
  if (!upd) return fail(std::move(upd).error());

  // Collects only what really changed, for example "role engineer→viewer; deactivated". An update
  // that changes nothing is still audited, with empty details.
  std::string details;
  auto add = [&](const std::string& part) {
    if (!details.empty()) details += "; ";
    details += part;
  };
  if (display != old.display_name) add("name=" + display);
  if (role != old.role) add("role " + old.role + "→" + role);
  if (active != old.active) add(active ? "activated" : "deactivated");
  ORVEL_TRY(audit(conn, acting_user_id, "update", "user", std::to_string(target_id), details));

  // Read again rather than assembled from the inputs, so the caller gets the row as the database
  // now holds it.
  auto now = find_user(conn, target_id);
  if (!now) return fail(std::move(now).error());
  if (!*now) return fail(kNoSuchUser);
  return std::move(**now);
}

Result<User> require_active_user(Connection& conn, std::int64_t id) {
  // Run by the gates on every command, every linked computer's request and
  // every phone's batch: the account's own row only, never the audit log
  // (the last sign-in of find_user), which grows with every change.
  ORVEL_ASSIGN(auto st, conn.prepare_cached(
                            "SELECT id,username,display_name,role,active FROM users WHERE id=?"));
  ORVEL_TRY(st.bind_all(id));
  ORVEL_ASSIGN(bool has, st.step());
  User u;
  bool active = false;
  // Without a row nothing is read and active keeps its false, so a missing account and a stopped
  // one end in the same refusal.
  if (has) ORVEL_TRY(sql::read_columns(st, u.id, u.username, u.display_name, u.role, active));
  if (!has || !active) return fail(kSignedOut);
  return u;
}

// Sets another password without asking for the current one; change_own_password is the path that
// asks. The acting user is used only for the audit entry.
Status set_user_password(Connection& conn, std::int64_t acting_user_id, std::int64_t target_id,
                         std::string_view new_password) {
  if (too_short(new_password)) return fail(kShortPassword);
  auto hash = hash_password(new_password);
  if (!hash) return fail(std::move(hash).error());
  auto changed = sql::execute(conn, "UPDATE users SET pass_hash=? WHERE id=?", *hash, target_id);
  if (!changed) return fail(std::move(changed).error());
  // SQLite counts the rows matched by WHERE, so zero means that the id does not exist.
  if (*changed == 0) return fail(kNoSuchUser);
  return audit(conn, acting_user_id, "reset_password", "user", std::to_string(target_id), "");
}

Status change_own_password(Connection& conn, std::int64_t user_id, std::string_view current,
                           std::string_view new_password) {
  auto hash = stored_hash(conn, user_id);
  if (!hash) return fail(std::move(hash).error());
  // The current password is proved first, so the later messages about the new one reach only
  // someone who knows it.
  if (!verify_password(current, *hash)) return fail(kWrongCurrent);
  if (too_short(new_password)) return fail(kShortPassword);
  // Comparing the texts is enough because current has just been verified. Comparing hashes would
  // not work, as each has its own salt.
  if (new_password == current) return fail(kSamePassword);
  auto fresh = hash_password(new_password);
  if (!fresh) return fail(std::move(fresh).error());
  auto upd = sql::execute(conn, "UPDATE users SET pass_hash=? WHERE id=?", *fresh, user_id);
  if (!upd) return fail(std::move(upd).error());
  return audit(conn, user_id, "change_password", "user", std::to_string(user_id), "");
}

// Gives an administrator a new password on the strength of a reset id that works once. The spent
// id, the length, the name and the role are checked before anything is written, so a refusal for
// any of these does not use up the id.
Result<User> apply_admin_reset(Connection& conn, std::string_view reset_id,
                               std::string_view username, std::string_view new_password) {
  auto stored = get_setting(conn, kResetUsedKey);
  if (!stored) return fail(std::move(stored).error());
  std::vector<std::string> used = used_reset_ids(*stored);
  for (const auto& id : used) {
    if (id == reset_id) return fail(kResetUsed);
  }
  if (too_short(new_password)) return fail(kShortPassword);

  auto st = conn.prepare("SELECT id,role FROM users WHERE username=? COLLATE NOCASE");
  if (!st) return fail(std::move(st).error());
  ORVEL_TRY(st->bind_all(trim(username)));
  auto has = st->step();
  if (!has) return fail(std::move(has).error());
  if (!*has) return fail(fill(kResetNoUser, {escape_direction_controls(username)}));
  auto id = st->i64(0);
  if (!id) return fail(std::move(id).error());
  auto role = st->text(1);
  if (!role) return fail(std::move(role).error());
  if (*role != "admin") return fail(kResetNotAdmin);
  ORVEL_TRY(st->reset());  // the look-up is done before the writes begin

  {
    // The password, the spent id and the audit entry are committed together. If one of them fails,
    // the old password stays and the same reset id can be tried again.
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx).error());
    auto hash = hash_password(new_password);
    if (!hash) return fail(std::move(hash).error());
    // active=1 also brings back a stopped administrator; without it the closing
    // require_active_user would refuse the account.
    auto upd = sql::execute(conn, "UPDATE users SET pass_hash=?, active=1 WHERE id=?", *hash, *id);
    if (!upd) return fail(std::move(upd).error());
    json::Array list;
    // The earlier ids are moved, not copied, so used must not be read after this loop. They are
    // written back with the new one at the end: ["a"] becomes ["a","b"].
    for (auto& u : used) list.emplace_back(std::move(u));
    list.emplace_back(std::string(reset_id));
    // REPLACE covers both the first reset, when the key does not exist yet, and later ones that
    // overwrite the list.
    auto set = sql::execute(conn, "INSERT OR REPLACE INTO settings(key,value) VALUES (?,?)",
                            kResetUsedKey, json::write(json::Value(std::move(list))));
    if (!set) return fail(std::move(set).error());
    ORVEL_TRY(audit(conn, *id, "admin_reset", "user", std::to_string(*id), reset_id));
    ORVEL_TRY(tx->commit());
  }
  return require_active_user(conn, *id);
}

}  // namespace orvel
