// The commands that add, change, delete and revert a project's links.
#include "app/cmd/relations.h"

#include <string>

#include "app/cmd/areas.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "store/changes.h"
#include "store/relations.h"

namespace orvel {

// Adds the link or changes an existing one; the status that upsert_relation answers opens the
// message.
Result<EditResult> set_relation(AppState& state, std::int64_t project_id, std::string pred,
                                std::string succ, std::string kind, std::int64_t lag) {
  // The lambda holds the parameters by reference, so it must not be kept beyond this call. Its
  // return type is spelled out because it returns both failures and plain strings.
  return edit_frame(
      state, project_id, {}, [&](sql::Connection& db, const User&) -> Result<std::string> {
        ORVEL_ASSIGN(std::string status, upsert_relation(db, project_id, pred, succ, kind, lag));
        std::string lag_part;
        // std::to_string writes the minus itself, so only a positive lag needs a sign: 2 gives
        // "(FS +2)", -3 gives "(FS -3)" and 0 gives "(FS)".
        if (lag != 0) lag_part = (lag > 0 ? " +" : " ") + std::to_string(lag);
        return status + ": " + pred + " → " + succ + " (" + kind + lag_part + ")";
      });
}

Result<EditResult> delete_relation(AppState& state, std::int64_t project_id, std::string pred,
                                   std::string succ) {
  return edit_frame(state, project_id, {},
                    [&](sql::Connection& db, const User&) -> Result<std::string> {
                      // A refusal from the store leaves the lambda here, before the success
                      // message is built.
                      ORVEL_TRY(remove_relation(db, project_id, pred, succ));
                      return "✔ حُذفت العلاقة " + pred + " → " + succ;
                    });
}

// Unlike the two edits above, which keep the default options, this one is limited to kTemplateMade
// projects. The store's answer is passed on unchanged as the message.
Result<EditResult> revert_relation(AppState& state, std::int64_t project_id, std::int64_t seq) {
  return edit_frame(state, project_id, {.kinds = ProjectKinds::kTemplateMade},
                    [&](sql::Connection& db, const User&) {
                      return revert_relation_change(db, project_id, seq);
                    });
}

namespace {

constexpr CommandRow kRows[] = {
    command<&delete_relation>("delete_relation", kOffice, kSync, kWrites, "projectId", "pred",
                              "succ"),
    command<&revert_relation>("revert_relation", kOffice, kSync, kWrites, "projectId", "seq"),
    command<&set_relation>("set_relation", kOffice, kSync, kWrites, "projectId", "pred", "succ",
                           "kind", "lag"),
};
// A malformed table stops the build instead of failing at run time.
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> relations_commands() { return kRows; }

}  // namespace orvel
