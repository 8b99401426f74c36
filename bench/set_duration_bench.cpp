// set_duration from request to reply through the dispatcher (gate, undo
// snapshot, store, audit, recalculation, reply text) on a project of the
// largest villa model made from the built-in seeded template, and the body alone.
#include <benchmark/benchmark.h>

#include "app/cmd/activities.h"
#include "set_duration_fixture.h"

namespace orvel {
namespace {

using bench::Fixture;
using bench::make_fixture;

void BM_SetDurationThroughDispatcher(benchmark::State& state) {
  Fixture f = make_fixture();
  int i = 0;
  for (auto _ : state) {
    Result<std::string> r = bench::set_duration_call(*f.state, f, i++);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_SetDurationThroughDispatcher)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SetDurationBody(benchmark::State& state) {
  Fixture f = make_fixture();
  int i = 0;
  for (auto _ : state) {
    auto r = set_duration(*f.state, f.project, f.act_id, 1.0 + (i++ % 9));
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_SetDurationBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
