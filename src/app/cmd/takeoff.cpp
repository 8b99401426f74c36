/*
 * Sends a project out as an exchange file and previews such a file coming in. Sending has three
 * stages: the document is built in memory under the database lock, the file is written with the
 * lock released, and only then are the recalculated results and an audit row committed. Opening
 * goes from a size-limited file through a text check to a preview, and commits nothing. Both show
 * a dialog when the caller gives no path.
 */
#include "app/cmd/takeoff.h"

#include <algorithm>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/file_io.h"
#include "core/part_files.h"
#include "core/unicode.h"
#include "core/version.h"
#include "store/audit.h"
#include "store/hasr.h"
#include "store/projects.h"

namespace orvel {
namespace {

const platform::FileFilter kExchangeFilter{"ملف تبادل أورفل – حصر (*.ohx)", "ohx"};

// The page's local time: at most 25 bytes of digits, "-", ":" and "T".
bool valid_now(std::string_view now) {
  // An empty text passes too, since all_of holds for no characters. A time with an offset, such as
  // 2025-03-01T14:05:00+03:00, is exactly 25 bytes and fails only on its "+".
  return now.size() <= 25 && std::all_of(now.begin(), now.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T';
         });
}

}  // namespace

Result<std::optional<std::string>> hasr_send(AppHandle& app, AppState& state,
                                             std::int64_t project_id, std::string now,
                                             std::optional<std::string> path) {
  ORVEL_ASSIGN(User user, current_user(state));
  if (!valid_now(now)) return fail("وقت غير صالح");
  std::pair<std::string, std::string> exported;
  {
    // The file is built on a fresh schedule that is not kept: the dialog
    // comes between, and nothing is stored unless the file is written.
    ORVEL_ASSIGN(auto db, state.db.lock());
    // Never committed: what the export changes is dropped at the closing brace. The lock is
    // released there as well, so a dialog left open does not hold the database.
    ORVEL_ASSIGN(sql::Transaction draft, sql::Transaction::begin(*db));
    ORVEL_ASSIGN(exported, export_hasr(*db, project_id, kAppVersion, now));
  }
  if (!path) {
    path = show_file_dialog(app, true, "إرسال المشروع لحصر", kExchangeFilter, exported.first);
    // Cancelling is a success with an empty optional, which keeps it apart from an error.
    if (!path) return std::optional<std::string>();
  }
  if (Status written = write_chosen_file(*path, exported.second); !written)
    return fail("تعذّرت كتابة الملف: " + written.error());
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  // The draft's results were dropped, so they are worked out again here, this time to be committed
  // with the audit row.
  ORVEL_TRY(recalc_project_results(*db, project_id));
  ORVEL_TRY(audit(*db, user.id, "hasr_send", "project", std::to_string(project_id), *path));
  ORVEL_TRY(tx.commit());
  return std::optional<std::string>(std::move(*path));
}

Result<std::optional<HxOpenResult>> hasr_open(AppHandle& app, AppState& state,
                                              std::optional<std::string> path) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  if (!path) {
    path = show_file_dialog(app, false, "مشروع جديد من حصر", kExchangeFilter, "");
    if (!path) return std::optional<HxOpenResult>();
  }
  auto read = read_file_limited(*path, kMaxHasrFile);
  if (!read) return fail("تعذّرت قراءة الملف: " + read.error());
  // Must come before the std::get below, which throws when the variant holds the other
  // alternative.
  if (std::holds_alternative<FileTooLarge>(*read))
    return fail("الملف كبير جداً — ليس ملف تبادل أورفل – حصر");
  const std::string& text = std::get<std::string>(*read);
  if (!is_valid_utf8(text)) return fail("الملف ليس ملف تبادل أورفل – حصر (*.ohx)");

  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(HxPreview preview, read_hasr(*db, text));
  return std::optional<HxOpenResult>(HxOpenResult{std::move(*path), std::move(preview)});
}

namespace {

constexpr CommandRow kRows[] = {
    command<&hasr_open>("hasr_open", kOffice, kSync, kReads, "path"),
    command<&hasr_send>("hasr_send", kOffice, kSync, kRecords, "projectId", "now", "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> takeoff_commands() { return kRows; }

}  // namespace orvel
