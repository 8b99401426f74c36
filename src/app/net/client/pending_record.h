// What the files of the linked computer's record of waiting writes share
// (pending_writes.h): the open record, its file's keeping, the writes taken
// in from the earlier versions' record, and what is told of an outcome. Only
// those files include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/net/client/pending_writes.h"
#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace orvel::net::pending {

namespace fs = std::filesystem;

inline std::string isolated(std::string_view text) {
  return "\u2068" + std::string(text) + "\u2069";
}

inline std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::int64_t member_number(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? static_cast<std::int64_t>(m->to_double()) : 0;
}

inline std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

inline json::Value parsed_or_null(const std::string& text) {
  auto v = json::parse(text);
  return v ? std::move(*v) : json::Value();
}

struct PendingStore {
  std::optional<sql::Connection> db;
  fs::path path;  // where DB is
  // A damaged record set aside: told at the next write, which it stops.
  std::string notice;
  // Ids whose send is on its way in this run.
  std::set<std::string, std::less<>> sending;
  // Whether the open record syncs on every commit (as it opens).
  bool full_sync = true;
  // Arguments of this run's writes as sent (secrets and all, which the
  // database never holds), for a press sent again.
  std::map<std::string, json::Value, std::less<>> sent_args;
  // Writes the main device answered whose record could not be let go yet
  // (a full disk): never asked about or told again, and let go at the next
  // chance.
  std::set<std::string, std::less<>> answered;
  // Writes of this run sent for the first time and not ended yet.
  std::set<std::string, std::less<>> first_sends;
  // Files on their way here whose marks (file_coming) are not told.
  std::set<std::string, std::less<>> fetching;
};

// The record of this run, and the lock every use of it takes.
extern std::mutex g_pending_mutex;
extern PendingStore g_pending;

// The record's file (pending_store.cpp).
std::string set_aside_text(std::string_view name);
Status sync_folder(const fs::path& dir);
Status ran(Result<std::int64_t> rows);
Result<std::int64_t> single_number(sql::Connection& db, std::string_view sql_text);
std::string record_trouble(FailureKind kind, const fs::path& path, std::string_view detail);
FailureKind engine_failure_kind(sql::Connection& db, const fs::path& path);
Result<fs::path> set_aside(const fs::path& path);
Status let_answered_go(PendingStore& s);
Status open_pending(PendingStore& s);
Status relaxed(sql::Connection& db);
Status durable(sql::Connection& db);
Status keep_log_small(PendingStore& s);

// Runs WORK on the open record when it opens; a failure closes it, so that
// the next use opens it again (a disk made writable meanwhile, say).
template <class F>
void with_record(PendingStore& s, F&& work) {
  if (!open_pending(s)) return;
  if (Status done = work(*s.db); !done) {
    s.db.reset();
    return;
  }
  if (Status tidy = keep_log_small(s); !tidy) s.db.reset();
}

// The earlier versions' record (pending_old_record.cpp).
Result<std::string> take_old_record(sql::Connection& db, const fs::path& dir);

// What is told of a write (pending_outcomes.cpp).
json::Value told_item(const std::string& cmd, const json::Value& args, const std::string& press,
                      const WriteOutcome& o);
json::Value unknown_item(const std::string& cmd, const json::Value& args, const std::string& press);
Status note_told(sql::Connection& db, const std::string& rid, const json::Value& told);

}  // namespace orvel::net::pending
