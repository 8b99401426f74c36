/*
 * Checks, replaces and reads back a project's contract parties and payments as one block.
 * save_finance confirms that the project is live, runs check_parties and then check_payments, and
 * only after that opens the transaction that deletes the old rows and inserts the new ones.
 * Payments refer to parties by seq, so the numbers given by the caller are mapped to the stored
 * ones during the inserts. The answer comes from load_finance and therefore shows the trimmed and
 * renumbered values.
 */
#include "store/finance.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/unicode.h"
#include "store/custom_activities.h"

namespace orvel {

namespace {

constexpr double kMaxContract = 10'000'000'000.0;
// Leaves room for rounding when fractions such as 33.33 and 33.34 are added as doubles: a total of
// 100.00005 passes, 100.001 does not.
constexpr double kPercentTolerance = 100.0001;

// Blank means empty after trimming white space.
bool blank(std::string_view text) { return trim(text).empty(); }

// std::to_chars ignores the locale, so the decimal mark is a point. It writes no terminating zero,
// hence the string built from the pointer range.
std::string two_decimals(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

Status check_parties(const Finance& f) {
  for (const Party& p : f.parties) {
    if (p.dir != "in" && p.dir != "out") return fail("نوع الطرف غلط");
    // The length is taken before trimming, so one space followed by 120 letters counts as 121 and
    // is refused.
    if (blank(p.name) || count_chars(p.name) > 120)
      return fail("اكتب اسم الطرف (المالك / اسم المقاول)");
    // NaN compares false against both limits, so it needs the isfinite test. Zero and exactly
    // kMaxContract are accepted.
    if (!std::isfinite(p.amount) || p.amount < 0 || p.amount > kMaxContract) {
      return fail(fill("قيمة عقد «{}» غلط", {escape_direction_controls(trim(p.name))}));
    }
  }
  return ok();
}

// Expects f.parties to have passed check_parties. Every payment is checked by itself before any
// sum is taken, so the sums below add only finite shares from 0 to 100.
Status check_payments(Connection& conn, std::int64_t project_id, const Finance& f) {
  for (const Payment& pay : f.payments) {
    bool has_party = false;
    // Matches the seq given by the caller, not the position in the list; the stored numbers do not
    // exist yet.
    for (const Party& p : f.parties) has_party = has_party || p.seq == pay.party_seq;
    if (!has_party) return fail("دفعة من غير طرف");
    if (blank(pay.name) || count_chars(pay.name) > 300) return fail("اكتب اسم الدفعة");
    const std::string name = escape_direction_controls(trim(pay.name));
    if (!std::isfinite(pay.pct) || pay.pct < 0 || pay.pct > 100)
      return fail(fill("نسبة «{}» لازم تبقى من 0 لـ 100", {name}));
    if (pay.paid_amount && (!std::isfinite(*pay.paid_amount) || *pay.paid_amount < 0)) {
      return fail(fill("المبلغ المستلم في «{}» غلط", {name}));
    }
    // Only the presence of a slot matters here; the state it holds is not looked at, so a
    // cancelled activity can still be a trigger.
    if (pay.trigger_act && !activity_slot_state(conn, project_id, *pay.trigger_act)) {
      return fail(fill("النشاط {} (في «{}») مش موجود في المشروع",
                       {escape_direction_controls(*pay.trigger_act), name}));
    }
  }
  for (const Party& p : f.parties) {
    double sum = 0;
    for (const Payment& pay : f.payments) {
      // Parties that share a seq are each measured against the same payments.
      if (pay.party_seq == p.seq) sum += pay.pct;
    }
    if (sum > kPercentTolerance)
      return fail(fill("دفعات «{}» مجموعها {}% — أكتر من 100%",
                       {escape_direction_controls(trim(p.name)), two_decimals(sum)}));
  }
  return ok();
}

}  // namespace

Result<Finance> load_finance(Connection& conn, std::int64_t project_id) {
  Finance f;
  ORVEL_ASSIGN(auto parties, sql::query(conn,
                                        "SELECT seq, dir, name, amount FROM prj_parties WHERE "
                                        "project_id=? ORDER BY seq",
                                        project_id));
  ORVEL_TRY(sql::each_row(parties, [&](const sql::Statement& row) -> Status {
    Party p;
    ORVEL_READ(p.seq, row.i64(0));
    ORVEL_READ(p.dir, row.text(1));
    ORVEL_READ(p.name, row.text(2));
    ORVEL_READ(p.amount, row.f64(3));
    f.parties.push_back(std::move(p));
    return ok();
  }));
  ORVEL_ASSIGN(auto payments,
               sql::query(conn,
                          "SELECT seq, party_seq, name, pct, trigger_act, paid_date, paid_amount, "
                          "note FROM prj_payments WHERE project_id=? ORDER BY seq",
                          project_id));
  ORVEL_TRY(sql::each_row(payments, [&](const sql::Statement& row) -> Status {
    Payment p;
    ORVEL_READ(p.seq, row.i64(0));
    ORVEL_READ(p.party_seq, row.i64(1));
    ORVEL_READ(p.name, row.text(2));
    ORVEL_READ(p.pct, row.f64(3));
    ORVEL_READ(p.trigger_act, row.opt_text(4));
    ORVEL_READ(p.paid_date, row.opt_i64(5));
    ORVEL_READ(p.paid_amount, row.opt_f64(6));
    ORVEL_READ(p.note, row.opt_text(7));
    f.payments.push_back(std::move(p));
    return ok();
  }));
  return f;
}

Result<Finance> save_finance(Connection& conn, std::int64_t project_id, const Finance& f) {
  ORVEL_ASSIGN(
      std::int64_t live,
      sql::query_i64(conn, "SELECT count(*) FROM projects WHERE id=? AND deleted_at IS NULL",
                     project_id));
  if (live == 0) return fail("المشروع مش موجود");
  ORVEL_TRY(check_parties(f));
  ORVEL_TRY(check_payments(conn, project_id, f));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  // Payments point at parties by number, so they are removed first and inserted last.
  ORVEL_TRY(sql::execute(conn, "DELETE FROM prj_payments WHERE project_id=?", project_id));
  ORVEL_TRY(sql::execute(conn, "DELETE FROM prj_parties WHERE project_id=?", project_id));
  std::map<std::int64_t, std::int64_t> renumbered;  // given seq -> stored seq; the last one wins
  std::int64_t n = 0;
  for (const Party& p : f.parties) {
    // Parties given as 5 and 9 are stored as 1 and 2, so a payment for party 9 is written with
    // party_seq 2.
    renumbered[p.seq] = ++n;
    ORVEL_TRY(sql::execute(conn,
                           "INSERT INTO prj_parties(project_id, seq, dir, name, amount) VALUES "
                           "(?,?,?,?,?)",
                           project_id, n, p.dir, trim(p.name), p.amount));
  }
  std::int64_t m = 0;
  for (const Payment& pay : f.payments) {
    std::optional<std::string> note;
    // A note of nothing but white space is stored as NULL, the same as no note.
    if (pay.note && !blank(*pay.note)) note = std::string(trim(*pay.note));
    // at() finds its key for every payment, because check_payments has refused those without a
    // party.
    ORVEL_TRY(sql::execute(conn,
                           "INSERT INTO prj_payments(project_id, seq, party_seq, name, pct, "
                           "trigger_act, paid_date, paid_amount, note) VALUES (?,?,?,?,?,?,?,?,?)",
                           project_id, ++m, renumbered.at(pay.party_seq), trim(pay.name), pay.pct,
                           pay.trigger_act, pay.paid_date, pay.paid_amount, note));
  }
  ORVEL_TRY(tx.commit());
  return load_finance(conn, project_id);
}

}  // namespace orvel
