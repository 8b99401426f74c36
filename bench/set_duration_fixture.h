// For benchmarks: the built-in seeded database in a file with a project of
// the largest villa model, and one set_duration through the dispatcher.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "app/dispatch/router.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/seed.h"

namespace orvel::bench {

struct Fixture {
  std::unique_ptr<AppState> state;
  std::int64_t project = 0;
  std::string act_id;  // a working activity in the middle of the schedule
};

// The built-in seeded database in a file, with a project of the largest villa
// model (model 14: half basement, three floors, stair house).
inline Fixture make_fixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir =
      std::filesystem::path(tmp ? tmp : "/tmp") / "orvel_set_duration_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bench.db").string();
  auto db = open_database(path);
  if (!db || !seed_database(*db, seed_document()) || !ensure_xer_template(*db, seed_document()))
    std::abort();
  Fixture f;
  f.state = std::make_unique<AppState>(path, std::move(*db), std::nullopt);
  if (!create_admin(*f.state, "admin", "admin", "secret-pass")) std::abort();
  NewProjectInput in;
  in.code = "P-1";
  in.name = "فيلا";
  in.model_idx = 14;
  in.start = 46000;
  auto calc = create_project(*f.state, in);
  if (!calc) std::abort();
  f.project = calc->project_id;
  auto db_lock = f.state->db.lock();
  auto act = sql::query_row(**db_lock,
                            "SELECT act_id FROM prj_results WHERE project_id=? AND dur>0 "
                            "ORDER BY start, act_id LIMIT 1 OFFSET 400",
                            f.project);
  if (!act) std::abort();
  f.act_id = *act->text(0);
  return f;
}

// One set_duration of the fixture's activity through the dispatcher on
// STATE (the fixture's own, or where it was handed on), the duration chosen
// by I; the reply.
inline Result<std::string> set_duration_call(AppState& state, const Fixture& f, int i) {
  auto args = json::parse(R"({"projectId":)" + std::to_string(f.project) + R"(,"actId":")" +
                          f.act_id + R"(","dur":)" + std::to_string(1 + (i % 9)) + "}");
  std::promise<Result<std::string>> reply;
  Invocation call{"set_duration", std::move(*args), nullptr, &state,
                  [&reply](Result<std::string> r) { reply.set_value(std::move(r)); }};
  if (!invoke_handler(std::move(call))) return fail("set_duration is not in the command table");
  return reply.get_future().get();
}

}  // namespace orvel::bench
