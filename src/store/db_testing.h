// Test helpers: a new database in memory brought to the current schema, and
// a dump of a whole database to compare before and after a failed change.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <tuple>
#include <vector>

#include "core/sqlite.h"
#include "store/db.h"

namespace orvel::testing {

inline Connection memory_database() {
  auto db = open_database(":memory:");
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// Every row of every table (the engine's own sqlite_sequence included), by
// table name and then row id, with each value's storage class: two dumps are
// equal exactly when the databases hold the same rows.
inline std::string database_dump(sql::Connection& db) {
  std::vector<std::string> tables;
  {
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    EXPECT_TRUE(st) << st.error();
    if (!st) return "";
    auto names = sql::read_rows<std::tuple<std::string>>(*st);
    EXPECT_TRUE(names) << names.error();
    if (!names) return "";
    for (auto& [name] : *names) tables.push_back(std::move(name));
  }
  std::string out;
  for (const std::string& table : tables) {
    out += "== " + table + "\n";
    // Tables without row ids come in key order.
    auto st = db.prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
    if (!st) st = db.prepare("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(st) << table << ": " << st.error();
    if (!st) continue;
    Status s = sql::each_row(*st, [&](const sql::Statement& r) -> Status {
      for (int i = 0; i < r.column_count(); ++i) {
        const sql::Value v = r.value(i);
        out += i ? "|" : "";
        out += sql::type_name(sql::value_type(v));
        out += ':';
        if (const auto* n = std::get_if<std::int64_t>(&v)) out += std::to_string(*n);
        if (const auto* d = std::get_if<double>(&v)) {
          char buf[32];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
        }
        if (const auto* t = std::get_if<std::string>(&v)) out += *t;
        if (const auto* b = std::get_if<sql::Blob>(&v))
          out.append(b->bytes.begin(), b->bytes.end());
      }
      out += '\n';
      return ok();
    });
    EXPECT_TRUE(s) << table << ": " << s.error();
  }
  return out;
}

}  // namespace orvel::testing
