/*
 * Keeps the display codes of a project's activities: loads them as a map, replaces the whole set,
 * or deletes it. Saving makes all its checks before it opens the transaction, so a refused list
 * leaves the stored codes as they were.
 */
#include "store/codes.h"

#include <unordered_set>

#include "core/unicode.h"

namespace orvel {
namespace {

bool is_code_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Result<CodeMap> load_act_codes(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT act_id, code FROM prj_act_codes WHERE project_id=?"));
  ORVEL_TRY(st.bind_all(project_id));
  CodeMap codes;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::string act, r.text(0));
    ORVEL_ASSIGN(std::string code, r.text(1));
    codes.insert_or_assign(std::move(act), std::move(code));
    return ok();
  }));
  return codes;
}

Result<std::int64_t> save_act_codes(sql::Connection& db, std::int64_t project_id,
                                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::unordered_set<std::string> ids;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT act_id FROM prj_activities WHERE project_id=?"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::string id, r.text(0));
      ids.insert(std::move(id));
      return ok();
    }));
  }

  std::vector<std::string> trimmed;
  trimmed.reserve(pairs.size());
  std::unordered_set<std::string> seen;
  // Holds views into the caller's pairs, which outlive it; the ids must not be copied into a
  // temporary first.
  std::unordered_set<std::string_view> coded;
  for (const auto& [act, raw] : pairs) {
    std::string code(trim(raw));
    // size() counts bytes, but since only ASCII characters pass the next check, 20 bytes are 20
    // characters in a valid code.
    bool valid = !code.empty() && code.size() <= 20;
    for (unsigned char c : code) valid = valid && is_code_char(c);
    if (!valid)
      return fail("رقم غير صالح «" + escape_direction_controls(code) +
                  "» (حروف إنجليزي وأرقام و - بس، لحد 20 حرف)");
    if (!ids.contains(act))
      return fail("النشاط " + escape_direction_controls(act) + " مش موجود في المشروع");
    // Compared in upper case, so "a1" and "A1" count as the same code.
    if (!seen.insert(ascii_upper(code)).second)
      return fail("الرقم " + escape_direction_controls(code) + " متكرر");
    coded.insert(act);
    trimmed.push_back(std::move(code));
  }
  // An activity that keeps its own id shows that id in every export: a code
  // equal to it would give two tasks one number there.
  std::unordered_set<std::string> kept_ids;
  // Needs the complete coded set, hence a pass of its own after the loop. Giving A1 the code A2
  // fails while A2 has no code, but swapping the two passes, because then neither keeps its own
  // id.
  for (const std::string& id : ids)
    if (!coded.contains(id)) kept_ids.insert(ascii_upper(id));
  for (const std::string& code : trimmed)
    if (kept_ids.contains(ascii_upper(code)))
      return fail("الرقم " + escape_direction_controls(code) + " متكرر");

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // The list replaces everything: activities absent from it lose their code, and an empty list
  // clears the project. The delete and the inserts are committed together.
  ORVEL_TRY(sql::execute(db, "DELETE FROM prj_act_codes WHERE project_id=?", project_id));
  ORVEL_ASSIGN(sql::Statement insert,
               db.prepare_cached("INSERT INTO prj_act_codes(project_id, act_id, code) "
                                 "VALUES (?,?,?)"));
  // trimmed has one entry per pair in the same order, because the checking loop either pushes a
  // code or returns.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    ORVEL_TRY(insert.reset());
    ORVEL_TRY(insert.bind_all(project_id, pairs[i].first, trimmed[i]));
    ORVEL_TRY(insert.run());
  }
  ORVEL_TRY(tx.commit());
  return static_cast<std::int64_t>(pairs.size());
}

Result<std::int64_t> reset_act_codes(sql::Connection& db, std::int64_t project_id) {
  return sql::execute(db, "DELETE FROM prj_act_codes WHERE project_id=?", project_id);
}

}  // namespace orvel
