/*
 * Fills a database that has no templates from a seed document, and separately stores that
 * document's XER template as a setting. seed_database checks the templates table, parses the text
 * and passes pointers into the parsed bundle to seed_content, which writes models, template,
 * calendar and settings in one transaction. ensure_xer_template makes its own check and parses the
 * text again, so it can also add the setting to a database seeded earlier.
 */
#include "store/db_seed.h"

#include <algorithm>

#include "store/seed.h"
#include "store/template_versions.h"
#include "store/xer_template.h"

namespace orvel {

namespace {

// The key also serves as the test for an already stored template, so changing it would make
// ensure_xer_template write a second copy into existing databases.
constexpr const char* kXerKey = "xer_template_v1";

// The "bundle: " prefix sets errors in the seed text apart from database errors, which pass
// through unprefixed.
Result<Bundle> read_seed(std::string_view seed_text) {
  auto bundle = read_bundle(seed_text);
  if (!bundle) return fail("bundle: " + bundle.error());
  return bundle;
}

}  // namespace

Status seed_models(Connection& conn, const std::vector<VillaModel>& models) {
  auto st = conn.prepare(
      "INSERT OR REPLACE INTO models(idx,name,basement,floors,roof,enabled) VALUES (?,?,?,?,?,?)");
  if (!st) return fail(std::move(st).error());
  for (const VillaModel& m : models) {
    // SQLite refuses new bindings on a statement that has run until it is reset.
    ORVEL_TRY(st->reset());
    ORVEL_TRY(st->bind_all(static_cast<std::int64_t>(m.index), m.name, static_cast<int>(m.basement),
                           static_cast<int>(m.floors), static_cast<int>(m.roof), m.enabled));
    ORVEL_TRY(st->run());
  }
  return ok();
}

Result<std::int64_t> seed_calendar(Connection& conn, std::string_view name,
                                   const HolidayRules& rules, const TextPairs& kind_names) {
  // Makes the calendar and its rows all-or-nothing even when this is called outside seed_content.
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(std::move(tx).error());
  // Only the name and the Ramadan mode are written. The other columns, such as weekend and
  // summer_mode, keep their schema defaults, whatever the rules say.
  ORVEL_TRY(sql::execute(conn, "INSERT INTO calendars(name,ramadan_mode) VALUES (?,?)", name,
                         static_cast<int>(rules.ramadan_mode)));
  // Read before the inserts below, which would change the last rowid. Every child row uses this
  // id.
  const std::int64_t id = conn.last_insert_rowid();

  // OR IGNORE drops repeated days, so fixed days 10, 5, 10 are stored as 10 and 5.
  auto day = conn.prepare("INSERT OR IGNORE INTO holidays(calendar_id,date,kind) VALUES (?,?,?)");
  if (!day) return fail(std::move(day).error());
  auto add_days = [&](const std::vector<Day>& days, const char* kind) -> Status {
    for (Day d : days) {
      ORVEL_TRY(day->reset());
      ORVEL_TRY(day->bind_all(id, d, kind));
      ORVEL_TRY(day->run());
    }
    return ok();
  };
  ORVEL_TRY(add_days(rules.fixed, "official"));
  ORVEL_TRY(add_days(rules.emergency, "emergency"));

  std::vector<std::string> keys;
  for (const auto& h : rules.official) keys.push_back(h.key);
  // unique removes only adjacent repeats, so the sort must come first: NAT, EID, XTRA, EID becomes
  // EID, NAT, XTRA.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& key : keys) {
    // The first pair with the key wins. A key without a pair leaves this empty and is stored as a
    // NULL name.
    std::optional<std::string> display;
    for (const auto& [k, v] : kind_names) {
      if (k == key) {
        display = v;
        break;
      }
    }
    // Kinds come from the official days alone, so a key that is merely enabled or named gets no
    // row.
    ORVEL_TRY(sql::execute(conn,
                           "INSERT INTO holiday_kinds(calendar_id,key,name,enabled) "
                           "VALUES (?,?,?,?)",
                           id, key, display, rules.enabled_keys.count(key) > 0));
  }

  auto official = conn.prepare(
      "INSERT OR IGNORE INTO official_holidays(calendar_id,date,name,key) VALUES (?,?,?,?)");
  if (!official) return fail(std::move(official).error());
  for (const auto& h : rules.official) {
    ORVEL_TRY(official->reset());
    ORVEL_TRY(official->bind_all(id, h.date, h.name, h.key));
    ORVEL_TRY(official->run());
  }
  // A plain INSERT, unlike the holiday inserts above: a repeated start in one calendar is an error
  // and undoes the whole calendar.
  for (const auto& p : rules.ramadan) {
    ORVEL_TRY(sql::execute(conn,
                           "INSERT INTO ramadan_periods(calendar_id,start,days) VALUES (?,?,?)", id,
                           p.start, static_cast<std::int64_t>(p.days)));
  }
  ORVEL_TRY(tx->commit());
  return id;
}

// The pointers in c are dereferenced unchecked, so all of them must be set and stay valid during
// the call.
Result<SeededIds> seed_content(Connection& conn, const SeedContent& c) {
  // One transaction for everything: a failure part-way leaves no template
  // row behind, so the next start sees an empty database and seeds again.
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(std::move(tx).error());
  SeededIds ids;
  ORVEL_TRY(seed_models(conn, c.tpl->models));
  ORVEL_READ(ids.template_id, insert_template(conn, c.template_name, *c.tpl));
  ORVEL_READ(ids.calendar_id,
             seed_calendar(conn, c.calendar_name, *c.holidays, *c.holiday_kind_names));
  // With REPLACE the last pair of a repeated key wins: "F" followed by "FS" leaves "FS".
  auto st = conn.prepare("INSERT OR REPLACE INTO settings(key,value) VALUES (?,?)");
  if (!st) return fail(std::move(st).error());
  for (const auto& [key, value] : *c.settings) {
    ORVEL_TRY(st->reset());
    ORVEL_TRY(st->bind_all(key, value));
    ORVEL_TRY(st->run());
  }
  ORVEL_TRY(tx->commit());
  return ids;
}

Result<std::optional<SeededIds>> seed_database(Connection& conn, std::string_view seed_text) {
  auto count = sql::query_i64(conn, "SELECT count(*) FROM templates");
  if (!count) return fail(std::move(count).error());
  // Checked before parsing, so a database with a template never needs a readable seed text.
  // Calendars or models left over do not prevent seeding.
  if (*count > 0) return std::optional<SeededIds>{};
  auto bundle = read_seed(seed_text);
  if (!bundle) return fail(std::move(bundle).error());
  // Holds pointers into bundle, which must outlive the seed_content call.
  SeedContent content{bundle->template_name, &bundle->template_,          bundle->calendar_name,
                      &bundle->holidays,     &bundle->holiday_kind_names, &bundle->settings};
  auto ids = seed_content(conn, content);
  if (!ids) return fail(std::move(ids).error());
  return std::optional<SeededIds>(*ids);
}

Status ensure_xer_template(Connection& conn, std::string_view seed_text) {
  auto count = sql::query_i64(conn, "SELECT count(*) FROM settings WHERE key=?", kXerKey);
  if (!count) return fail(std::move(count).error());
  if (*count != 0) return ok();
  auto bundle = read_seed(seed_text);
  if (!bundle) return fail(std::move(bundle).error());
  // A document without an XER template counts as success and stores nothing, so the next call
  // parses the text again.
  if (!bundle->xer) return ok();
  const std::string text = write_xer_template(*bundle->xer);
  auto ins = sql::execute(conn, "INSERT INTO settings(key,value) VALUES (?,?)", kXerKey, text);
  if (!ins) return fail(std::move(ins).error());
  return ok();
}

}  // namespace orvel
