// Test helper for the command bodies: an application state over an in-memory
// database with the small synthetic company template, and quick ways to
// sign users in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "app/state.h"
#include "store/db_testing.h"
#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel::testing_support {

// A database file in WAL mode under the test's temporary folder, removed
// with its side files when the object goes away: an application state on it
// has readers beside the writer, as the program has.
struct TestDatabaseFile {
  std::string path = ::testing::TempDir() + "/orvel-cmd-" + std::to_string(::getpid()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".db";
  TestDatabaseFile() { remove(); }
  ~TestDatabaseFile() { remove(); }
  void remove() const {
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s);
  }
};

// The small company template in a database in memory, or in FILE.
inline std::unique_ptr<AppState> seeded_state(const TestDatabaseFile* file = nullptr) {
  sql::Connection db;
  if (file) {
    auto opened = open_database(file->path);
    EXPECT_TRUE(opened) << opened.error();
    if (opened) db = std::move(*opened);
  } else {
    db = orvel::testing::memory_database();
  }
  EXPECT_TRUE(insert_catalogue(db));
  auto tpl = insert_template(db, "القالب", small_template());
  EXPECT_TRUE(tpl) << tpl.error();
  EXPECT_TRUE(sql::execute(db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
  return std::make_unique<AppState>(file ? file->path : ":memory:", std::move(db), std::nullopt);
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(seeded_state()); }

  // Starts on STATE with the administrator signed in.
  void start(std::unique_ptr<AppState> state) {
    state_ = std::move(state);
    auto admin = create_admin(*state_, "admin", "المدير", "secret-pass");
    ASSERT_TRUE(admin) << admin.error();
    admin_ = *admin;
  }

  // Adds an account with ROLE and signs it in.
  User sign_in_new(const std::string& name, const std::string& role) {
    EXPECT_TRUE(login(*state_, "admin", "secret-pass"));
    auto row = add_user(*state_, name, name, "password-1", role);
    EXPECT_TRUE(row) << row.error();
    auto user = login(*state_, name, "password-1");
    EXPECT_TRUE(user) << user.error();
    return user.value_or(User{});
  }

  // The whole database as testing::database_dump gives it, under the lock.
  std::string dump() {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing::database_dump(**db) : std::string();
  }

  // A query's rows under the database lock (see testing_edits::rows).
  std::string query(const std::string& sql) {
    auto db = state_->db.lock();
    EXPECT_TRUE(db) << db.error();
    return db ? testing_edits::rows(**db, sql) : std::string();
  }
  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db) << db.error();
    testing_edits::must((*db)->exec(sql));
  }

  std::int64_t new_project(const std::string& code = "V-1") {
    NewProjectInput in;
    in.code = code;
    in.name = "فيلا";
    in.model_idx = 13;
    in.start = 20000;
    auto calc = create_project(*state_, in);
    EXPECT_TRUE(calc) << calc.error();
    return calc ? calc->project_id : 0;
  }

  std::unique_ptr<AppState> state_;
  User admin_;
};

}  // namespace orvel::testing_support
