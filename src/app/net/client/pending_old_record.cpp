#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/net/client/pending_record.h"
#include "app/net/client/pending_writes.h"
#include "app/net/wire/secret_args.h"
#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"

namespace orvel::net::pending {
namespace {

// The earlier versions' record: at most this much of it is read, and a write
// of it first sent longer ago than the main device vouches for (the age its
// asks went by) is told as unknown.
constexpr std::size_t kOldPendingFileMax = 64 << 20;
constexpr std::int64_t kOldAskWithinMs = 7LL * 24 * 3600 * 1000;

}  // namespace

// Reads the earlier versions' record into DB once and removes it; one that
// cannot be read is set aside. A note for the user when it was.
Result<std::string> take_old_record(sql::Connection& db, const fs::path& dir) {
  const fs::path old = dir / kOldPendingFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old, ec))) return std::string();
  auto read = read_file_limited(old.string(), kOldPendingFileMax);
  const std::string* bytes = read ? std::get_if<std::string>(&*read) : nullptr;
  std::optional<json::Value> doc;
  if (bytes) {
    if (auto parsed = json::parse(*bytes); parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  const json::Value* writes = doc ? doc->find("writes") : nullptr;
  if (!writes || !writes->is_array()) {
    ORVEL_ASSIGN(fs::path aside, set_aside(old));
    return set_aside_text(aside.filename().string());
  }
  const std::int64_t now = wall_ms();
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  for (const json::Value& w : writes->as_array()) {
    const std::string rid = member_text(w, "rid");
    if (rid.empty()) continue;
    const std::string cmd = member_text(w, "cmd");
    const std::string press = member_text(w, "press");
    json::Value args;
    if (const json::Value* a = w.find("args")) args = without_secrets(*a);
    std::optional<std::string> told;
    if (const json::Value* t = w.find("told"); t && t->is_object())
      told = json::write(*t);
    else if (now - member_number(w, "first") > kOldAskWithinMs)
      told = json::write(unknown_item(cmd, args, press));
    // Sent with no number, it is asked about with none: the main device's
    // entry of it may have gone with its age, and no number of ours can say
    // it never ran.
    ORVEL_TRY(sql::execute(db,
                           "INSERT OR IGNORE INTO pending_writes(rid, seq, device, user_id, cmd, "
                           "args, press, unknown, told, told_ms) VALUES (?,0,?,?,?,?,?,1,?,?)",
                           rid, member_text(w, "device"), member_number(w, "user"), cmd,
                           json::write(args), press, told,
                           told ? std::optional<std::int64_t>(now) : std::nullopt));
  }
  ORVEL_TRY(tx.commit());
  if (::unlink(old.c_str()) != 0) return fail(system_failure_text(errno));
  ORVEL_TRY(sync_folder(dir));
  return std::string();
}

}  // namespace orvel::net::pending
