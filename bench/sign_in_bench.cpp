// Sign-in with a wrong password: the time must not tell whether the name
// exists (arg 1: a known name, arg 0: an unknown one).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "store/db.h"
#include "store/users.h"

namespace orvel {
namespace {

void BM_WrongSignIn(benchmark::State& state) {
  auto db = open_database(":memory:");
  if (!db || !insert_user(*db, "admin", "admin", "secret-pass", "admin")) std::abort();
  const char* name = state.range(0) == 1 ? "admin" : "nobody";
  for (auto _ : state) {
    auto r = authenticate(*db, name, "wrong-pass");
    if (r) state.SkipWithError("signed in with a wrong password");
  }
}
BENCHMARK(BM_WrongSignIn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
