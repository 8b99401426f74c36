// For end-to-end tests: one run of `orvel --headless` over a list of request
// lines, in a folder of its own with its own HOME, XDG folders and TMPDIR,
// and the replies by request id.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json/parse.h"

namespace orvel::testing {

struct HeadlessReplies {
  std::map<std::string, json::Value> by_id;
  int exit_status = -1;

  // The "ok" value of a reply; a test failure (and null) without one.
  const json::Value* ok(const std::string& id) const {
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      ADD_FAILURE() << "no reply to " << id;
      return nullptr;
    }
    const json::Value* value = it->second.find("ok");
    const json::Value* err = it->second.find("err");
    EXPECT_TRUE(value) << id << ": " << (err && err->is_string() ? err->as_string() : "?");
    return value;
  }
  // The "err" text of a reply, or a word saying why there is none.
  std::string err(const std::string& id) const {
    auto it = by_id.find(id);
    if (it == by_id.end()) return "no reply";
    const json::Value* e = it->second.find("err");
    return e && e->is_string() ? e->as_string() : "no error";
  }
};

// Runs the program in ROOT (HOME=ROOT, data under ROOT/data, TMPDIR=ROOT/tmp)
// with ENV added, feeding it REQUESTS; stdout lands in ROOT/replies.jsonl.
inline HeadlessReplies run_headless(const std::filesystem::path& root,
                                    const std::map<std::string, std::string>& env,
                                    const std::vector<std::string>& requests) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "run");
  fs::create_directories(root / "tmp");
  {
    std::ofstream f(root / "requests.jsonl");
    for (const std::string& r : requests) f << r << '\n';
  }
  std::map<std::string, std::string> all = {{"HOME", root.string()},
                                            {"XDG_DATA_HOME", (root / "data").string()},
                                            {"XDG_RUNTIME_DIR", (root / "run").string()},
                                            {"TMPDIR", (root / "tmp").string()}};
  for (const auto& [k, v] : env) all[k] = v;
  std::string cmd = "env";
  for (const auto& [k, v] : all) cmd += " '" + k + "=" + v + "'";
  cmd += std::string(" '") + ORVEL_BINARY + "' --headless < '" +
         (root / "requests.jsonl").string() + "' > '" + (root / "replies.jsonl").string() +
         "' 2> '" + (root / "stderr.txt").string() + "'";
  HeadlessReplies out;
  out.exit_status = std::system(cmd.c_str());
  std::ifstream f(root / "replies.jsonl");
  for (std::string line; std::getline(f, line);) {
    auto v = json::parse(line);
    if (!v || !v->find("id") || !v->find("id")->is_string()) continue;
    out.by_id[v->find("id")->as_string()] = *v;
  }
  return out;
}

}  // namespace orvel::testing
