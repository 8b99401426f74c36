// For end-to-end tests: runs `orvel --headless` on request lines with its
// own HOME and XDG folders, and reads the replies by id.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "store/db.h"
#include "store/projects_test_fixture.h"

namespace orvel::testing_support {

namespace fs = std::filesystem;
using Replies = std::map<std::string, json::Value>;

// Runs the program on the request lines; answers the replies by id.
inline Replies run_program(const fs::path& root, const std::vector<std::string>& requests) {
  const fs::path in = root / "requests.jsonl";
  const fs::path out = root / "replies.jsonl";
  {
    std::ofstream f(in);
    for (const std::string& r : requests) f << r << '\n';
  }
  const std::string cmd =
      "env HOME=" + root.string() + " XDG_DATA_HOME=" + (root / "data").string() +
      " XDG_RUNTIME_DIR=" + (root / "run").string() + " " + ORVEL_BINARY + " --headless < " +
      in.string() + " > " + out.string() + " 2>" + (root / "stderr.txt").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Replies replies;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    auto v = json::parse(line);
    if (!v || !v->find("id")) continue;
    replies[v->find("id")->as_string()] = *v;
  }
  return replies;
}

inline const json::Value* ok_of(const Replies& replies, const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) {
    ADD_FAILURE() << "no reply to " << id;
    return nullptr;
  }
  const json::Value* ok = it->second.find("ok");
  const json::Value* err = it->second.find("err");
  EXPECT_TRUE(ok) << id << ": " << (err && err->is_string() ? err->as_string() : "?");
  return ok;
}

inline std::string err_of(const Replies& replies, const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) return "no reply";
  const json::Value* err = it->second.find("err");
  return err && err->is_string() ? err->as_string() : "no error";
}

// The company template of the store tests in the program's database file.
inline void prepare_database(const fs::path& data) {
  fs::create_directories(data / "com.corvantis.planner");
  auto db = open_database((data / "com.corvantis.planner/corvantis.db").string());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(testing_support::insert_catalogue(*db));
  auto tpl = insert_template(*db, "القالب", testing_support::small_template());
  ASSERT_TRUE(tpl) << tpl.error();
  ASSERT_TRUE(sql::execute(*db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
}

}  // namespace orvel::testing_support
