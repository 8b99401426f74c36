// set_duration from request to reply through the dispatcher (gate, undo
// snapshot, store, audit, recalculation, reply text) on a project made from a
// company template of the built-in template's size, and the body alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/cmd/activities.h"
#include "app/cmd/projects.h"
#include "app/cmd/users.h"
#include "app/dispatch/router.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "store/db.h"
#include "store/template_versions.h"

namespace orvel {
namespace {

// 1146 activities in WBS groups of 40, a chain of FS links and SS cross links.
Template large_template() {
  Template t;
  for (int i = 0; i < 1146; ++i) {
    Activity a;
    a.id = "A" + std::to_string(1000 + i * 10);
    a.name = "نشاط رقم " + std::to_string(i);
    a.kind = i == 0 ? "Mile" : (i == 1145 ? "FinMile" : "Task");
    a.wbs = "W" + std::to_string(i / 40);
    a.dur_default = i == 0 || i == 1145 ? 0 : (i % 9) + 1;
    a.mask = "111111111";
    a.keep_until_phase = 42;
    a.scales_with_model = i % 2 == 1;
    t.activities.push_back(std::move(a));
  }
  for (int i = 0; i + 1 < 1146; ++i) {
    t.relations.push_back({t.activities[i].id, t.activities[i + 1].id, RelKind::FS, 0, "111111111",
                           RoofCond::Always, false});
  }
  for (int i = 0; i * 4 + 7 < 1145; ++i) {
    t.relations.push_back({t.activities[i * 4].id, t.activities[i * 4 + 7].id, RelKind::SS, 2,
                           "111111111", RoofCond::Always, false});
  }
  return t;
}

struct Fixture {
  std::unique_ptr<AppState> state;
  std::int64_t project = 0;
};

Fixture make_fixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir =
      std::filesystem::path(tmp ? tmp : "/tmp") / "orvel_set_duration_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bench.db").string();
  auto db = open_database(path);
  if (!db) std::abort();
  if (!sql::execute(
          *db, "INSERT INTO models(idx,name,basement,floors,roof,enabled) VALUES (1,'M',0,2,1,1)"))
    std::abort();
  if (!insert_template(*db, "T", large_template())) std::abort();
  if (!sql::execute(*db, "INSERT INTO calendars(name) VALUES ('C')")) std::abort();
  Fixture f;
  f.state = std::make_unique<AppState>(path, std::move(*db), std::nullopt);
  if (!create_admin(*f.state, "admin", "admin", "secret-pass")) std::abort();
  NewProjectInput in;
  in.code = "P-1";
  in.name = "فيلا";
  in.model_idx = 1;
  in.start = 46000;
  auto calc = create_project(*f.state, in);
  if (!calc) std::abort();
  f.project = calc->project_id;
  return f;
}

void BM_SetDurationThroughDispatcher(benchmark::State& state) {
  Fixture f = make_fixture();
  int i = 0;
  for (auto _ : state) {
    auto args = json::parse(R"({"projectId":)" + std::to_string(f.project) +
                            R"(,"actId":"A5000","dur":)" + std::to_string(1 + (i++ % 9)) + "}");
    std::promise<Result<std::string>> reply;
    Invocation call{"set_duration", std::move(*args), nullptr, f.state.get(),
                    [&reply](Result<std::string> r) { reply.set_value(std::move(r)); }};
    if (!invoke_handler(std::move(call))) {
      state.SkipWithError("set_duration is not in the command table");
      break;
    }
    Result<std::string> r = reply.get_future().get();
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_SetDurationThroughDispatcher)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SetDurationBody(benchmark::State& state) {
  Fixture f = make_fixture();
  int i = 0;
  for (auto _ : state) {
    auto r = set_duration(*f.state, f.project, "A5000", 1.0 + (i++ % 9));
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_SetDurationBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
