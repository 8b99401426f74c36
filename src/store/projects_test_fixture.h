// A freshly seeded database in a private temporary folder, for the project
// store's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/sqlite.h"
#include "store/db.h"
#include "store/seed.h"

namespace orvel {

// The error text of a result, or the empty text on success.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string() : r.error();
}

}  // namespace orvel

namespace orvel::testing_support {

class SeededDb : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel-projects-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto conn = open_database(dir_ + "/corvantis.db");
    ASSERT_TRUE(conn) << conn.error();
    db = std::move(*conn);
    auto seeded = seed_database(db);
    ASSERT_TRUE(seeded) << seeded.error();
  }
  void TearDown() override {
    db = sql::Connection();
    std::filesystem::remove_all(dir_);
  }

  std::int64_t count(const std::string& query) {
    auto n = sql::query_i64(db, query);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
  }

  sql::Connection db;

 private:
  std::string dir_;
};

}  // namespace orvel::testing_support
