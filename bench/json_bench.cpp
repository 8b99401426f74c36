// JSON kernel speed on a document of project-file shape (sorted keys, pretty
// layout, table dumps of mixed integers, reals, Arabic texts and nulls),
// about 50 MB. Goal: at least 300 MB/s for parsing and for writing.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/parse.h"
#include "core/json/write.h"

namespace {

using namespace orvel::json;

constexpr Style kFileStyle{.pretty = true, .sorted = true, .exponent = Exponent::Signed};

// Returns an object with a "columns" list and a "rows" list of arrays. Only the header follows
// ncols: each row gets the same ten cells, so columns must hold ten names in the order of the
// pushes below for the two to match.
Value table(const char* const* columns, int ncols, int rows, int seed) {
  Value t = Value::object();
  Value cols = Value::array();
  for (int c = 0; c < ncols; ++c) cols.push_back(columns[c]);
  t.set("columns", std::move(cols));
  Value rs = Value::array();
  for (int r = 0; r < rows; ++r) {
    Value row = Value::array();
    // One number drives most cells, so the data is repeatable and seed shifts it from table to
    // table. For r = 400 and seed = 2, k is 2802: project 2, "A1400", days 45102 and 45114,
    // duration 27.0, a null, "SS", a floor text and 0.
    int k = r * 7 + seed;
    row.push_back(1 + r / 400);                     // project_id
    row.push_back("A" + std::to_string(1000 + r));  // act_id
    row.push_back("صب خرسانة السقف الأول - المرحلة " + std::to_string(k % 13));
    row.push_back(45000 + k % 900);  // day number
    row.push_back(45000 + k % 900 + 12);
    row.push_back(static_cast<double>(k % 37));  // REAL duration, 5.0
    // Dividing by 8.0 gives multiples of 0.125 up to 124.875, which a double holds exactly. Every
    // third row gets a null instead.
    row.push_back(k % 3 == 0 ? Value() : Value((k % 1000) / 8.0));
    row.push_back(k % 5 == 0 ? Value("FS") : Value("SS"));
    row.push_back(k % 11 == 0 ? Value() : Value("الدور الأرضي"));
    row.push_back(k % 2);
    rs.push_back(std::move(row));
  }
  t.set("rows", std::move(rs));
  return t;
}

const std::string& document() {
  // Built on the first call and kept until the process ends. The benchmarks call document() before
  // their loops, so building the text is not timed.
  static const std::string text = [] {
    static const char* const cols[] = {"project_id", "act_id", "name", "es",    "ef",
                                       "dur",        "pct",    "kind", "floor", "critical"};
    Value doc = Value::object();
    doc.set("format", "Corvantis-Project-1");
    doc.set("schema", 15);
    doc.set("exported", "2025-03-01 14:05:09");
    Value project = Value::object();
    project.set("code", "P-2025-001");
    project.set("name", "فيلا السيد أحمد");
    project.set("model_idx", 4);
    project.set("w_base", 3.5);
    doc.set("project", std::move(project));
    Value tables = Value::object();
    const char* names[] = {"prj_activities", "prj_relations",     "prj_progress",
                           "prj_wbs",        "prj_baseline_rows", "prj_results"};
    int seed = 0;
    // Six tables of 42000 rows each, with seeds 0 to 5; project ids run from 1 to 105.
    for (const char* n : names) tables.set(n, table(cols, 10, 42000, seed++));
    doc.set("tables", std::move(tables));
    doc.set("baselines", Value::array());
    return write(doc, kFileStyle);
  }();
  return text;
}

void BM_ParseProjectFile(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The parsed value lives for one iteration, so freeing it is timed along with the parsing.
    auto v = parse(text);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseProjectFile)->Unit(benchmark::kMillisecond);

void BM_WriteProjectFile(benchmark::State& state) {
  const std::string& text = document();
  // Parsed once ahead of the loop, so that only writing is timed.
  Value v = *parse(text);
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = write(v, kFileStyle);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteProjectFile)->Unit(benchmark::kMillisecond);

// The same document handed to a sink in 64 KiB pieces, as a file writer
// would take it: memory stays small and warm.
void BM_WriteProjectFileStreamed(benchmark::State& state) {
  Value v = *parse(document());
  std::size_t n = 0;
  for (auto _ : state) {
    // Reset for each pass, so n ends as the size of one document; the total below multiplies it by
    // the iterations.
    n = 0;
    Writer w(kFileStyle, [&](std::string_view piece) { n += piece.size(); });
    w.value(v);
    // Must come before n is read, so that the count includes the last piece.
    w.flush();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteProjectFileStreamed)->Unit(benchmark::kMillisecond);

void BM_WriteCompactMemberOrder(benchmark::State& state) {
  Value v = *parse(document());
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = write(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes of this output, not of the pretty text it was parsed from, as the layouts
  // differ.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteCompactMemberOrder)->Unit(benchmark::kMillisecond);

}  // namespace
