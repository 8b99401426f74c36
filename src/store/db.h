// Opening the one database file, configuring its connection and bringing its
// schema to the current version. The version lives in the file's own
// `user_version`; script n takes a database from version n-1 to n.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

using Connection = sql::Connection;

inline constexpr std::int64_t kSchemaVersion = 19;

// Opens or creates the file (read-write, create, URI names, no per-connection
// mutex, busy timeout 5000 ms) and runs init_connection. A new file and any
// folder created for it are readable by their owner only.
Result<Connection> open_database(const std::string& path);

// "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;", then migrate.
Status init_connection(Connection& conn);

// Brings the schema to kSchemaVersion, each version in its own transaction;
// refuses a database newer than this program.
Status migrate(Connection& conn);

// Runs the scripts up to `target` only (target <= kSchemaVersion), as migrate
// does; lets a caller hold a database at an older version.
Status migrate_to(Connection& conn, std::int64_t target);

// "PRAGMA user_version".
Result<std::int64_t> schema_version(Connection& conn);

// A message text with each "{}" replaced by the next argument, in order.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The text of schema script n, 1 to kSchemaVersion.
std::string_view schema_script(int n);

}  // namespace orvel
