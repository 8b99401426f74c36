// Exchange formats on the seeded template (1,146 activity rows, 1,378
// relations) with five baselines: the project file (export, check and
// preview, import with recalculation), the XER, MS Project and Excel
// exports, the Windows-1256 encoder, display codes in texts, and the peak
// memory of reading the largest files the reader accepts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cmd/files.h"
#include "app/cmd/users.h"
#include "app/state.h"
#include "core/cp1256.h"
#include "must.h"
#include "store/catalog.h"
#include "store/codes.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/mspdi.h"
#include "store/project_file.h"
#include "store/projects.h"
#include "store/seed.h"
#include "store/xer.h"
#include "store/xlsx.h"

namespace orvel {
namespace {

using bench::die;
using bench::must;

// Holds the seeded database, the project made in it and that project's exported text, shared by
// the benchmarks that need a project. Construction order matters: results are computed before the
// baselines copy them, and the export comes last so that its text contains the five baselines.
struct BenchDb {
  BenchDb() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/orvel-exchange-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    db = must(open_database(dir + "/corvantis.db"));
    if (!seed_database(db, seed_document()) || !ensure_xer_template(db, seed_document()))
      std::abort();
    auto d = must(default_template_and_calendar(db));
    NewProjectRecord r;
    r.code = "V-1";
    r.name = "فيلا";
    r.model_idx = 13;
    r.start_date = 46030;
    r.calendar_id = d.calendar_id;
    r.template_id = d.template_id;
    project = must(insert_project_from_template(db, r));
    must(recalc_project_results(db, project));
    for (int b = 1; b <= 5; ++b) {
      must(sql::execute(db,
                        "INSERT INTO prj_baselines(project_id,name,start,finish) VALUES (?,?,1,2)",
                        project, "baseline " + std::to_string(b)));
      // Read before the next insert, which adds rows of its own and would change the last row id.
      const std::int64_t baseline = db.last_insert_rowid();
      must(sql::execute(db,
                        "INSERT INTO prj_baseline_rows(baseline_id,act_id,start,finish,dur) "
                        "SELECT ?,act_id,start,finish,dur FROM prj_results WHERE project_id=?",
                        baseline, project));
    }
    file = must(export_project(db, project)).text;
  }
  ~BenchDb() {
    // Members are destroyed after this body runs, so the connection is replaced here to close the
    // database before its directory is deleted.
    db = sql::Connection();
    std::filesystem::remove_all(dir);
  }

  // 50 calendars and 500 projects more, for the preview's lookups.
  void add_many() {
    // The benchmark library may call a benchmark function several times while it settles on an
    // iteration count; the flag keeps the rows from being inserted again.
    if (many) return;
    many = true;
    for (int c = 0; c < 49; ++c)
      must(sql::execute(db, "INSERT INTO calendars(name,weekend) VALUES (?, '0000011')",
                        "cal " + std::to_string(c)));
    // One transaction around the 500 inserts, so they share a single commit.
    must(sql::execute(db, "BEGIN"));
    for (int p = 0; p < 500; ++p)
      must(sql::execute(db,
                        "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
                        "template_version) SELECT ?,name,model_idx,calendar_id,template_id,"
                        "template_version FROM projects WHERE id=?",
                        "M-" + std::to_string(p), project));
    must(sql::execute(db, "COMMIT"));
  }

  std::string dir;
  sql::Connection db;
  std::int64_t project = 0;
  std::string file;
  bool many = false;
};

BenchDb& bench_db() {
  // Built on the first call and kept until the program exits. Callers fetch it before their timing
  // loop, so the seeding is not measured.
  static BenchDb db;
  return db;
}

void BM_ExportProject(benchmark::State& state) {
  BenchDb& b = bench_db();
  std::size_t size = 0;
  for (auto _ : state) size = must(export_project(b.db, b.project)).text.size();
  state.counters["file_bytes"] = static_cast<double>(size);
  // Values and members, as the reader's budget counts them.
  std::size_t items = 1;
  // Starts at 1 for the root value, then adds one for each opening bracket, comma and colon
  // outside strings. {"a":[1,2]} gives 1 + 2 brackets + 1 colon + 1 comma = 5: the object, the
  // member, the list and two numbers.
  bool in_string = false;
  for (std::size_t i = 0; i < b.file.size(); ++i) {
    const char c = b.file[i];
    // Punctuation inside a string is text and must not count. A backslash skips the character
    // after it, so an escaped quote does not end the string. Bytes of Arabic letters are all above
    // the ASCII range and match none of these tests.
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++items;
    }
  }
  state.counters["file_values"] = static_cast<double>(items);
}
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond);

void BM_CheckAndPreview(benchmark::State& state) {
  BenchDb& b = bench_db();
  // The added rows stay in the shared database, so the small case has to run before the large one,
  // as the argument order below arranges. Benchmarks that run later see the larger database too.
  if (state.range(0)) b.add_many();
  for (auto _ : state) {
    json::Value doc = must(check_project_file(b.file));
    benchmark::DoNotOptimize(must(preview_project_document(b.db, doc)));
  }
}
BENCHMARK(BM_CheckAndPreview)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cal50_prj500")
    ->Unit(benchmark::kMillisecond);

void BM_ImportWithRecalc(benchmark::State& state) {
  BenchDb& b = bench_db();
  int n = 0;
  for (auto _ : state) {
    // The import takes the document by move, so the text is parsed again for every iteration and
    // the check is part of the measured time.
    json::Value doc = must(check_project_file(b.file));
    std::int64_t id =
        must(import_project_document(b.db, std::move(doc), "I-" + std::to_string(++n), "x"));
    must(recalc_project_results(b.db, id));
    state.PauseTiming();
    // Removing the project outside the timing keeps the projects table from growing, and lets the
    // codes start again at I-1 when the function is called anew.
    must(sql::execute(b.db, "DELETE FROM projects WHERE id=?", id));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportWithRecalc)->Unit(benchmark::kMillisecond);

// A program state of its own over a seeded database, signed in, and the
// seeded project's file on disk.
struct CommandRoad {
  // The directory lies inside the one BenchDb owns, so its removal there covers this one as well.
  // path is built from dir, which therefore must stay declared before it.
  explicit CommandRoad(const BenchDb& b) : dir(b.dir + "/command"), path(dir + "/project.cvproj") {
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.file.data(), 1, b.file.size(), f) != b.file.size()) std::abort();
    std::fclose(f);
    auto conn = must(open_database(dir + "/corvantis.db"));
    if (!seed_database(conn, seed_document())) std::abort();
    state = std::make_unique<AppState>(dir + "/corvantis.db", std::move(conn), std::nullopt);
    // The account has to exist before the login that signs this state in.
    must(create_admin(*state, "admin", "admin", "secret-pass"));
    must(login(*state, "admin", "secret-pass"));
  }
  std::string dir, path;
  std::unique_ptr<AppState> state;
};

// The command body from the file on disk: read, check, import, owner, audit
// and first schedule in one transaction, as `import_project_file` runs it.
void BM_ImportProjectFileCommand(benchmark::State& state) {
  // The argument is evaluated first, so BenchDb is complete before this object is. Statics are
  // destroyed in reverse order, so this state goes before BenchDb deletes the directory its
  // database is in.
  static CommandRoad road(bench_db());
  int n = 0;
  for (auto _ : state) {
    CalcSummary done =
        must(import_project_file(*road.state, road.path, "I-" + std::to_string(++n), "x"));
    state.PauseTiming();
    {
      // The inner block ends the life of the locked handle before the next import runs on the same
      // state.
      auto db = must(road.state->db.lock());
      must(sql::execute(*db, "DELETE FROM projects WHERE id=?", done.project_id));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportProjectFileCommand)->Unit(benchmark::kMillisecond);

void BM_BuildXer(benchmark::State& state) {
  BenchDb& b = bench_db();
  // Gives one activity a display code. It is stored in the shared project and stays for later
  // exports, while the text in b.file was taken earlier and does not change.
  must(save_act_codes(b.db, b.project, {{"A1000", "K-1"}}));
  std::uint64_t lines = 0;
  for (auto _ : state) lines = must(build_xer(b.db, b.project, 46030, state.range(0) != 0)).lines;
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_BuildXer)->Arg(1)->Arg(0)->ArgName("utf8")->Unit(benchmark::kMillisecond);

void BM_EncodeCp1256(benchmark::State& state) {
  std::string text;
  while (text.size() < (8u << 20))
    text += "%R\t1\tA1000\tاعمال صبة النظافة واللبشة المسلحة - القبو\t2026-01-01 08:00\n";
  for (auto _ : state) benchmark::DoNotOptimize(encode_cp1256(text));
  // Counts the UTF-8 input, not the output, which is shorter because an Arabic letter takes two
  // bytes in UTF-8 and one in Windows-1256.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeCp1256)->Unit(benchmark::kMillisecond);

void BM_ExportMspdi(benchmark::State& state) {
  BenchDb& b = bench_db();
  for (auto _ : state) benchmark::DoNotOptimize(must(export_mspdi(b.db, b.project)));
}
BENCHMARK(BM_ExportMspdi)->Unit(benchmark::kMillisecond);

void BM_WriteScheduleXlsx(benchmark::State& state) {
  BenchDb& b = bench_db();
  for (auto _ : state) benchmark::DoNotOptimize(must(write_schedule_xlsx(b.db, b.project)));
}
BENCHMARK(BM_WriteScheduleXlsx)->Unit(benchmark::kMillisecond);

void BM_ReplaceIdsInText(benchmark::State& state) {
  // Keys run A1000, A1010 and so on up to A12990, so A1230 maps to K-23 and A1000 to K-0. CP1230-1
  // in the text contains the digits of a key but is not one itself.
  CodeMap codes;
  for (int i = 0; i < 1200; ++i)
    codes.emplace("A" + std::to_string(1000 + 10 * i), "K-" + std::to_string(i));
  std::string text;
  while (text.size() < (4u << 20)) text += "صب خرسانة الأرضي بعد A1230 و CP1230-1 (راجع A1000) ";
  for (auto _ : state) benchmark::DoNotOptimize(replace_ids_in_text(text, codes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceIdsInText)->Unit(benchmark::kMillisecond);

// Peak memory of reading one text, in a child process of its own.
double child_peak_mb(const std::string& text) {
  // A process's peak never goes down, so a fresh child keeps one shape's figure from hiding the
  // next. The figure includes pages inherited from the parent, such as the text itself.
  pid_t pid = fork();
  if (pid == 0) {
    auto doc = check_project_file(text);
    benchmark::DoNotOptimize(doc);
    // The exit status carries just the memory figure, so this variable makes the child print
    // whether the text was read or why it was refused.
    if (std::getenv("ORVEL_BENCH_SAY"))
      std::fprintf(stderr, "%s\n", doc ? "read" : doc.error().c_str());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // An exit status has 8 bits, so the peak is sent in 4 MiB steps, rounded down and capped at
    // 255, which reads as 1020 MB. Linux gives ru_maxrss in KiB: 812000 becomes 792 MiB, then 198
    // steps, and the parent reports 792. _Exit skips static destructors; a normal exit would run
    // BenchDb's in the child and delete the directory the parent still uses.
    std::_Exit(static_cast<int>(std::min<long>(u.ru_maxrss / 1024 / 4, 255)));  // in 4 MiB steps
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, for instance when memory runs out, gives -1 instead of a size.
  return WIFEXITED(status) ? WEXITSTATUS(status) * 4.0 : -1;
}

// The shapes that cost the most memory per byte within the reader's limits:
// a flat list of values, an object of members, nested one-element lists,
// one long string, and an object of keys too long to be stored inline.
void BM_PeakRssLargestAccepted(benchmark::State& state) {
  // Each shape stays just within the budget of values and members.
  const std::size_t n = kProjectFileMaxValues - 4;
  std::string text;
  switch (state.range(0)) {
    case 0:
      text = "[";
      // With the closing 0 this makes n + 1 numbers, and the list itself brings the count to n +
      // 2, two below the limit.
      for (std::size_t i = 0; i < n; ++i) text += "0,";
      text += "0]";
      break;
    case 1:
      text = "{";
      // A member costs two, itself and its value, hence n / 2 of them. The running number keeps
      // the keys distinct.
      for (std::size_t i = 0; i < n / 2; ++i) text += "\"" + std::to_string(i) + "\":0,";
      text += "\"x\":0}";
      break;
    case 2:
    case 4:
      // Shape 4 is built and left here; shape 2 goes on to the nested lists below.
      if (state.range(0) == 4) {
        // Keys too long to live inside their string objects.
        text = "{";
        // Starting from a 16-digit number keeps all keys at 20 characters, above the 15 that
        // libstdc++ stores inline, so each key needs a heap block.
        for (std::size_t i = 0; i < n / 2; ++i)
          text += "\"key-" + std::to_string(1000000000000000 + i) + "\":0,";
        text += "\"x\":0}";
        break;
      }
      text = "[";
      for (std::size_t i = 0; i < n / 2; ++i) text += "[0],";
      text += "[0]]";
      break;
    default:
      // Here the byte limit binds instead of the value count: four characters of brackets and
      // quotes around the string leave the text four bytes under it.
      text = "[\"" + std::string(kProjectFileMaxBytes - 8, 'a') + "\"]";
  }
  double peak = 0;
  for (auto _ : state) peak = child_peak_mb(text);
  state.counters["peak_rss_mb"] = peak;
  state.counters["text_mb"] = static_cast<double>(text.size()) / (1 << 20);
}
// One iteration is enough because the result is the child's peak memory; the time shown also
// includes the fork and the wait.
BENCHMARK(BM_PeakRssLargestAccepted)
    ->DenseRange(0, 4)
    ->ArgName("shape")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
