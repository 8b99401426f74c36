/*
 * Lets administrators read the template's versions and change its draft. The reading commands
 * check the role, lock the database and return what the store answers. The changing ones pass
 * their store call as a function to template_change, directly or through template_step, which owns
 * the role check, the lock, the transaction and the audit row. A new changing command should take
 * the same route, so that it cannot be stored without its row.
 */
#include "app/cmd/templates.h"

#include <charconv>
#include <functional>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/catalog.h"
#include "store/template_drafts.h"
#include "store/template_versions.h"

namespace orvel {
namespace {

// An administrator's change of the template: the change and its audit row
// (entity "template", no entity id) in one transaction, so that a change
// either stands with its row or leaves nothing behind.
template <class T>
Result<T> template_change(AppState& state, std::string_view action,
                          const std::function<Result<T>(sql::Connection&)>& change,
                          const std::string& details) {
  // The account is checked before the lock is taken, so a refused caller neither waits for the
  // database nor opens a transaction.
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  // An error from the change returns here, before the audit row and the commit. A refused edit
  // therefore leaves no row.
  ORVEL_ASSIGN(T value, change(*db));
  ORVEL_TRY(audit(*db, user.id, action, "template", "", details));
  ORVEL_TRY(tx.commit());
  return value;
}

// Adapts a change that answers only success or failure, so that it shares template_change. The
// wrapper yields a placeholder true, which is thrown away at the end. It holds the change by
// reference, which is enough because it runs before this function returns.
Status template_step(AppState& state, std::string_view action,
                     const std::function<Status(sql::Connection&)>& change,
                     const std::string& details) {
  std::function<Result<bool>(sql::Connection&)> as_value =
      [&](sql::Connection& db) -> Result<bool> {
    ORVEL_TRY(change(db));
    return true;
  };
  ORVEL_TRY(template_change<bool>(state, action, as_value, details));
  return ok();
}

// 12, 12.5: the shortest text that reads back as the number.
std::string plain_number(double v) {
  char buf[64];
  // With no format given, to_chars ignores the locale, so the decimal mark is a point on every
  // computer. The longest double takes 24 characters, well within the 64.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the string is built from the two ends of the text.
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

Result<TemplateOverview> template_overview(AppState& state) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The three reads share one lock, so no other holder of it can publish or discard between them
  // and leave the list, the draft and the published id disagreeing. draft_id stays empty when no
  // draft is open.
  TemplateOverview out;
  ORVEL_READ(out.templates, list_templates(*db));
  ORVEL_READ(out.draft_id, open_draft_id(*db));
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(*db));
  out.published_id = defaults.template_id;
  return out;
}

Result<TemplateView> template_view(AppState& state, std::int64_t template_id) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return template_detail(*db, template_id);
}

Result<std::int64_t> template_create_draft(AppState& state) {
  // create_draft already has the shape template_change expects and is passed as it is. The details
  // are empty, so the new draft's id reaches the caller but not the audit row.
  return template_change<std::int64_t>(state, "template_draft", create_draft, "");
}

Status template_update_activity(AppState& state, std::int64_t draft, std::string act_id,
                                ActivityEdit edit) {
  // The details are put together from the request before the change runs, so they record the name
  // as it was sent, outer spaces included.
  return template_step(
      state, "template_activity",
      [&](sql::Connection& db) { return update_draft_activity(db, draft, act_id, edit); },
      act_id + ": " + edit.name + " d=" + plain_number(edit.dur_default));
}

Status template_update_relation(AppState& state, std::int64_t draft, std::int64_t seq,
                                std::string kind, std::int64_t lag, bool disabled) {
  // A negative lag brings its own sign from to_string, and the others are given a "+". Link 1 with
  // SS and -365, disabled, reads "rel#1 SS -365 disabled=true"; a lag of 0 reads "+0".
  return template_step(
      state, "template_relation",
      [&](sql::Connection& db) {
        return update_draft_relation(db, draft, seq, kind, lag, disabled);
      },
      "rel#" + std::to_string(seq) + " " + kind + " " + (lag < 0 ? "" : "+") + std::to_string(lag) +
          " disabled=" + (disabled ? "true" : "false"));
}

Result<std::vector<DraftChange>> template_diff(AppState& state, std::int64_t draft) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return draft_diff(*db, draft);
}

Result<std::vector<ModelImpact>> template_impact(AppState& state, std::int64_t draft,
                                                 std::int64_t start) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return draft_impact(*db, draft, start);
}

Result<std::int64_t> template_publish(AppState& state, std::int64_t draft, std::int64_t start) {
  // The audit row names the draft's id, while the caller gets the version number: two different
  // numbers that should not be compared.
  return template_change<std::int64_t>(
      state, "template_publish",
      [&](sql::Connection& db) { return publish_draft(db, draft, start); },
      "draft " + std::to_string(draft));
}

Status template_discard(AppState& state, std::int64_t draft) {
  return template_step(
      state, "template_discard", [&](sql::Connection& db) { return discard_draft(db, draft); },
      "draft " + std::to_string(draft));
}

namespace {

// The quoted names after the access flags follow the handler's parameters in order, leaving out
// the state. Reordering parameters means reordering the names with them.
constexpr CommandRow kRows[] = {
    command<&template_create_draft>("template_create_draft", kOffice, kSync, kWrites),
    command<&template_diff>("template_diff", kOffice, kSync, kReads, "draft"),
    command<&template_discard>("template_discard", kOffice, kSync, kWrites, "draft"),
    command<&template_impact>("template_impact", kOffice, kSync, kReads, "draft", "start"),
    command<&template_overview>("template_overview", kOffice, kSync, kReads),
    command<&template_publish>("template_publish", kOffice, kSync, kWrites, "draft", "start"),
    command<&template_update_activity>("template_update_activity", kOffice, kSync, kWrites, "draft",
                                       "actId", "edit"),
    command<&template_update_relation>("template_update_relation", kOffice, kSync, kWrites, "draft",
                                       "seq", "kind", "lag", "disabled"),
    command<&template_view>("template_view", kOffice, kSync, kReads, "templateId"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> templates_commands() { return kRows; }

}  // namespace orvel
