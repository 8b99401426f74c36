// The consultant's programme and the take-off exchange file on the seeded
// template (about 1,150 activities): reading its XER and MS Project XML,
// each reader at 1,000 to 100,000 activities, a 10,000-row workbook,
// consultant_open from file to stored record, export_hasr with its
// recalculation, read_hasr of a 20 MiB file, and the peak memory while a
// workbook whose sheet inflates to 1 GiB is refused.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/cmd/consultant.h"
#include "app/cmd/users.h"
#include "app/state.h"
#include "core/days.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "store/catalog.h"
#include "store/consultant_readers.h"
#include "store/consultant_xlsx.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/hasr.h"
#include "store/projects.h"
#include "store/schedule_view.h"
#include "store/seed.h"
#include "store/xlsx_testing.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Times the consultant file readers, the commands and the exchange format on inputs generated in
// memory. The first call to seeded() builds one temporary database with one project, and its
// activities feed the text builders, repeated with new codes where a larger size is asked for. A
// builder's output then goes through read_bench, which expects success, or a function's own loop;
// inputs are prepared before the loop, so their cost stays out of the timings. The refusal cases
// go through refused_with_peak, which expects failure and tracks resident memory from /proc.
// Benchmarks that use the seeded project share its database, folder and login.
struct Activity1 {
  std::string code, name;
  std::int64_t start, finish;
};

// A seeded database with one project of the built-in template, in its own folder.
struct Seeded {
  // Any failed step aborts the process, because no benchmark that needs this data could run
  // without it. The order matters: the database is opened and seeded before AppState takes it, and
  // the project needs the calendar and template ids found in it.
  Seeded() {
    // A writable array, not a string literal, because mkdtemp replaces the six X characters in
    // place.
    char tmpl[] = "/tmp/orvel-exchange-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    auto conn = open_database(dir + "/corvantis.db");
    if (!conn || !seed_database(*conn, seed_document()) ||
        !ensure_xer_template(*conn, seed_document()))
      std::abort();
    // The connection moves into AppState here, so conn must not be used below; later access goes
    // through state->db.
    state = std::make_unique<AppState>(dir + "/corvantis.db", std::move(*conn), std::nullopt);
    if (!create_admin(*state, "admin", "admin", "secret-pass")) std::abort();
    // Held until the constructor returns, so it covers the insert, the recalculation and the
    // schedule read. The lock result has to be dereferenced twice: once for the guard, once for
    // the connection.
    auto db = state->db.lock();
    auto d = default_template_and_calendar(**db);
    NewProjectRecord r;
    r.code = "B-1";
    r.name = "فيلا";
    r.model_idx = 13;
    r.start_date = 46030;
    r.calendar_id = d->calendar_id;
    r.template_id = d->template_id;
    auto id = insert_project_from_template(**db, r);
    if (!id || !recalc_project_results(**db, *id)) std::abort();
    project = *id;
    auto view = load_schedule(**db, project);
    if (!view) std::abort();
    // Plain copies of code, name and dates, so the builders need neither the view nor the lock
    // afterwards.
    for (const ScheduleRow& row : view->rows)
      acts.push_back({row.act_id, row.name, row.start, row.finish});
  }
  // This body runs before the members are destroyed, so the folder is unlinked while state still
  // exists. Linux allows that for open files.
  ~Seeded() { fs::remove_all(dir); }

  // The seeded activities, repeated with new codes up to n.
  std::vector<Activity1> scaled(std::size_t n) const {
    std::vector<Activity1> out;
    for (std::size_t i = 0; i < n; ++i) {
      Activity1 a = acts[i % acts.size()];
      // The first pass keeps the original codes and later passes add their number, which keeps
      // copies distinct. With 1,150 activities, index 1,150 is activity 0 again with "-1" added,
      // and index 2,300 is the same one with "-2". Names and dates repeat unchanged.
      if (i >= acts.size()) a.code += "-" + std::to_string(i / acts.size());
      out.push_back(std::move(a));
    }
    return out;
  }

  std::string dir;
  std::unique_ptr<AppState> state;
  // Row id of the project, passed to the commands and to the export.
  std::int64_t project = 0;
  std::vector<Activity1> acts;
};

// The function-local static is built on the first call and destroyed at normal exit. Callers reach
// it before their timed loop, so the set-up is not measured.
Seeded& seeded() {
  static Seeded s;
  return s;
}

std::string date_time(std::int64_t day) { return format_day(day) + " 08:00"; }

// A TASK table with the columns a P6 export writes.
std::string xer_text(const std::vector<Activity1>& acts) {
  std::string out =
      "ERMHDR\t19.12\t2025-01-01\tProject\tadmin\tadmin\tdbxDatabaseNoName\tProject "
      "Management\tUSD\r\n"
      "%T\tPROJECT\r\n%F\tproj_id\tproj_short_name\tlast_recalc_date\r\n%R\t1\tB-1\t2025-01-01 "
      "00:00\r\n"
      "%T\tTASK\r\n"
      "%F\ttask_id\tproj_id\twbs_id\tclndr_id\tphys_complete_pct\trev_fdbk_flag\test_wt\t"
      "lock_plan_flag\tauto_compute_act_flag\tcomplete_pct_type\ttask_type\tduration_type\t"
      "status_code\ttask_code\ttask_name\trsrc_id\ttotal_float_hr_cnt\tfree_float_hr_cnt\t"
      "remain_drtn_hr_cnt\tact_work_qty\tremain_work_qty\ttarget_work_qty\ttarget_drtn_hr_cnt\t"
      "target_equip_qty\tact_equip_qty\tremain_equip_qty\tcstr_date\tact_start_date\t"
      "act_end_date\tlate_start_date\tlate_end_date\texpect_end_date\tearly_start_date\t"
      "early_end_date\trestart_date\treend_date\ttarget_start_date\ttarget_end_date\t"
      "rem_late_start_date\trem_late_end_date\tcstr_type\tpriority_type\tsuspend_date\t"
      "resume_date\tfloat_path\tfloat_path_order\tguid\ttmpl_guid\tcstr_date2\tcstr_type2\t"
      "driving_path_flag\tact_this_per_work_qty\tact_this_per_equip_qty\texternal_early_start_"
      "date\t"
      "external_late_end_date\tcreate_date\tupdate_date\tcreate_user\tupdate_user\tlocation_id\r\n";
  // Counts up across repeated activities too, so task_id stays unique at any size.
  int id = 1000;
  for (const Activity1& a : acts) {
    const std::string s = date_time(a.start), f = date_time(a.finish);
    // One start and finish pair fills the late, early, restart, target and remaining-late columns.
    // The actual dates stay empty, which agrees with the TK_NotStart status.
    out += "%R\t" + std::to_string(id++) +
           "\t1\t10\t1\t0\tN\t1\tN\tN\tCP_Drtn\tTT_Task\tDT_FixedDUR2\tTK_NotStart\t" + a.code +
           "\t" + a.name + "\t\t16\t0\t40\t0\t0\t0\t40\t0\t0\t0\t\t\t\t" + s + "\t" + f + "\t\t" +
           s + "\t" + f + "\t" + s + "\t" + f + "\t" + s + "\t" + f + "\t" + s + "\t" + f +
           "\t\tPT_Normal\t\t\t\t\t{GUID}\t\t\t\tN\t0\t0\t\t\t2025-01-01 00:00\t2025-01-01 "
           "00:00\tadmin\tadmin\t\r\n";
  }
  return out + "%E\r\n";
}

// Tasks with the elements an MS Project export writes.
std::string mspdi_text(const std::vector<Activity1>& acts) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project "
      "xmlns=\"http://schemas.microsoft.com/project\"><SaveVersion>14</SaveVersion>"
      "<Name>B-1.xml</Name><Title>فيلا</Title><StatusDate>2025-01-01T08:00:00</StatusDate>"
      "<Tasks>\n";
  int uid = 1;
  for (const Activity1& a : acts) {
    // Start is at 08:00 and finish at 17:00, so a task that begins and ends on the same day still
    // has a positive length.
    const std::string s = format_day(a.start) + "T08:00:00", f = format_day(a.finish) + "T17:00:00";
    // UID, ID, WBS and outline number all come from one counter, while the activity's own code
    // travels in the extended attribute near the end. From the second task on, each links to the
    // one before it: task 5 names 4 as its predecessor.
    out += "<Task><UID>" + std::to_string(uid) + "</UID><ID>" + std::to_string(uid) +
           "</ID><Name>" + a.name +
           "</Name><Type>0</Type><IsNull>0</IsNull><CreateDate>2025-01-01T08:00:00</CreateDate>"
           "<WBS>1." +
           std::to_string(uid) + "</WBS><OutlineNumber>1." + std::to_string(uid) +
           "</OutlineNumber><OutlineLevel>2</OutlineLevel><Priority>500</Priority><Start>" + s +
           "</Start><Finish>" + f +
           "</Finish><Duration>PT40H0M0S</Duration><DurationFormat>7</DurationFormat>"
           "<Milestone>0</Milestone><Summary>0</Summary><Critical>1</Critical>"
           "<PercentComplete>0</PercentComplete><ConstraintType>0</ConstraintType>"
           "<CalendarUID>-1</CalendarUID><PredecessorLink><PredecessorUID>" +
           std::to_string(uid > 1 ? uid - 1 : 1) +
           "</PredecessorUID><Type>1</Type></PredecessorLink><ExtendedAttribute><FieldID>"
           "188743731</FieldID><Value>" +
           a.code + "</Value></ExtendedAttribute></Task>\n";
    ++uid;
  }
  return out + "</Tasks></Project>";
}

// A workbook of `rows` activities with shared strings and date styles.
std::string xlsx_bytes(const std::vector<Activity1>& acts) {
  testing_support::WorkbookParts p;
  // The header texts take shared-string indexes 0 to 4, and the loop below refers to them by those
  // numbers, so its bound must equal the size of this list.
  p.shared = {"Activity ID", "Activity Name", "Start", "Finish", "% Complete"};
  std::string data = "<row r=\"1\">";
  for (int c = 0; c < 5; ++c)
    data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + "1\" t=\"s\"><v>" +
            std::to_string(c) + "</v></c>";
  data += "</row>";
  // Row 1 is the header, so activities start at row 2.
  int r = 2;
  for (const Activity1& a : acts) {
    const std::string n = std::to_string(r++);
    // Each name gets a new entry even when the same text is already there, so the table grows with
    // the row count. The first activity's name lands at index 5, which the B cell writes as size()
    // - 1.
    p.shared.push_back(a.name);
    // The code is an inline string and the name a shared one, so the reader meets both forms of
    // text. Dates are written as day numbers with style 1; the finish adds .70833333 of a day,
    // which is 17:00 (0.70833333 × 24).
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + a.code +
            "</t></is></c><c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(p.shared.size() - 1) +
            "</v></c><c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(a.start) +
            "</v></c><c r=\"D" + n + "\" s=\"1\"><v>" + std::to_string(a.finish) +
            ".70833333</v></c><c r=\"E" + n + "\"><v>0.25</v></c></row>";
  }
  p.sheet_data = std::move(data);
  return testing_support::make_workbook(p);
}

template <class Read>
void read_bench(benchmark::State& state, const std::string& bytes, Read read) {
  for (auto _ : state) {
    auto r = read(bytes);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Total input over all passes, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadXerSeeded(benchmark::State& state) {
  const std::string text = xer_text(seeded().acts);
  read_bench(state, text, [](const std::string& b) { return read_consultant_xer(b, "b.xer"); });
}
BENCHMARK(BM_ReadXerSeeded)->Unit(benchmark::kMillisecond);

void BM_ReadMspdiSeeded(benchmark::State& state) {
  const std::string text = mspdi_text(seeded().acts);
  read_bench(state, text, [](const std::string& b) { return read_consultant_mspdi(b, "b.xml"); });
}
BENCHMARK(BM_ReadMspdiSeeded)->Unit(benchmark::kMillisecond);

void BM_ReadXer(benchmark::State& state) {
  const std::string text = xer_text(seeded().scaled(static_cast<std::size_t>(state.range(0))));
  read_bench(state, text, [](const std::string& b) { return read_consultant_xer(b, "b.xer"); });
  // Gives the size that Complexity() needs for its growth fit over the three runs.
  state.SetComplexityN(state.range(0));
}
// At 1,000 the input is a plain prefix of about 1,150 seeded activities. At 10,000 they are
// repeated, with suffixes up to "-8".
BENCHMARK(BM_ReadXer)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ReadMspdi(benchmark::State& state) {
  const std::string text = mspdi_text(seeded().scaled(static_cast<std::size_t>(state.range(0))));
  read_bench(state, text, [](const std::string& b) { return read_consultant_mspdi(b, "b.xml"); });
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadMspdi)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ReadXlsx(benchmark::State& state) {
  const std::string bytes = xlsx_bytes(seeded().scaled(static_cast<std::size_t>(state.range(0))));
  read_bench(state, bytes, [](const std::string& b) { return read_consultant_xlsx(b, "b.xlsx"); });
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadXlsx)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// From the file on disk to the stored record read back, through the command body.
void BM_ConsultantOpenSeeded(benchmark::State& state) {
  Seeded& s = seeded();
  const std::string path = s.dir + "/plan.xer";
  // The temporary stream closes at the end of this statement, so the whole file is written before
  // the first open.
  std::ofstream(path, std::ios::binary) << xer_text(s.acts);
  platform::FakeShell shell;
  platform::FakeOpener opener;
  AppHandle app(shell, opener, {"orvel"});
  // Signing in happens once, ahead of the loop, and is not part of the measured command.
  if (!login(*s.state, "admin", "secret-pass")) std::abort();
  for (auto _ : state) {
    auto r = consultant_open(app, *s.state, s.project, path);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ConsultantOpenSeeded)->Unit(benchmark::kMillisecond);

void BM_ExportHasrSeeded(benchmark::State& state) {
  Seeded& s = seeded();
  for (auto _ : state) {
    // Locked and released in every pass, so the cost of taking the lock is part of the figure.
    auto db = s.state->db.lock();
    auto r = export_hasr(**db, s.project, "0.1.0", "2025-03-01T14:05:00");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExportHasrSeeded)->Unit(benchmark::kMillisecond);

// The seeded project's exchange file, its activities repeated to 20 MiB.
void BM_ReadHasr20MiB(benchmark::State& state) {
  Seeded& s = seeded();
  // Taken once and held for the whole benchmark, so the timed reads do not include locking.
  auto db = s.state->db.lock();
  auto exported = export_hasr(**db, s.project, "0.1.0", "");
  if (!exported) std::abort();
  auto file = read_hx_file(exported->second);
  if (!file) std::abort();
  // A copy, because the file's own list grows below and the repeats must come from the original
  // activities.
  const std::vector<HxActivity> one = file->schedule->activities;
  std::string text;
  // The condition rewrites the text on each check, so text matches the file when the loop ends.
  // Each round adds two more copies of the original list: 1, 3, 5 and so on. The list must not be
  // empty, or the size would never grow.
  for (std::size_t round = 0; (text = write_hx_file(*file)).size() < 20'000'000; ++round)
    for (std::size_t i = 0; i < one.size() * 2; ++i)
      file->schedule->activities.push_back(one[i % one.size()]);
  // Growth can overshoot, so activities are cut by one percent at a time until the text is at most
  // 20 × 1,048,576 bytes. For example, 10,000 activities become 9,900, then 9,801.
  while (text.size() > 20'971'520) {
    file->schedule->activities.resize(file->schedule->activities.size() * 99 / 100);
    text = write_hx_file(*file);
  }
  for (auto _ : state) {
    auto r = read_hasr(**db, text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHasr20MiB)->Unit(benchmark::kMillisecond);

// statm counts in pages: the first field is total size, the second the resident part. With
// 4,096-byte pages, 2,560 resident pages give 10 MiB. If the file cannot be read the result is 0.
std::size_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The resident high-water mark (VmHWM), which writing 5 to clear_refs resets.
std::size_t peak_resident_bytes() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Times READ, which must fail, and reports as peak_above_rest_MiB the
// highest resident size it reached above the size just before it, and as
// peak_MiB the whole process's.
template <class Read>
void refused_with_peak(benchmark::State& state, Read&& read) {
  double worst = 0, whole = 0;
  for (auto _ : state) {
    // The reset and the resting measurement stay out of the reported time.
    state.PauseTiming();
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Taken after the reset, whose stream the braces have already closed, so the peak read later
    // belongs to this pass. Input the caller holds in memory is part of this resting size.
    const std::size_t resting = resident_bytes();
    state.ResumeTiming();
    auto r = read();
    // The reverse of read_bench: here a successful read is the error.
    if (r) state.SkipWithError("the file was read");
    benchmark::DoNotOptimize(r);
    // Read while r is still alive and before the next pass resets the mark.
    const auto peak = static_cast<double>(peak_resident_bytes());
    // Keeps the largest rise over all passes. Resting at 100 MiB with a peak of 180 MiB gives 80
    // for this figure and 180 for the whole.
    worst = std::max(worst, peak - static_cast<double>(resting));
    whole = std::max(whole, peak);
  }
  state.counters["peak_above_rest_MiB"] = worst / (1 << 20);
  state.counters["peak_MiB"] = whole / (1 << 20);
}

// A workbook whose sheet inflates to 1 GiB: refused at 100 MiB. Reports the
// peak resident size above the size just before the read.
void BM_XlsxBombRefused(benchmark::State& state) {
  // Declared outside the block so that only the packed workbook outlives it. The 1 GiB of spaces
  // is freed at the closing brace, before the resting size is taken.
  std::string bytes;
  {
    testing_support::WorkbookParts p;
    p.sheet_data = std::string(1u << 30, ' ');
    bytes = testing_support::make_workbook(p);
  }
  refused_with_peak(state, [&] { return read_consultant_xlsx(bytes, "bomb.xlsx"); });
  // The packed size, to set beside the memory figures.
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024;
}
BENCHMARK(BM_XlsxBombRefused)->Unit(benchmark::kMillisecond);

// A 63 MiB XER whose field-name line is nothing but tabs, through the
// command body from the file on disk: refused. Reports the peak resident
// size above the size just before the call (the file's own bytes included).
void BM_XerTabBombRefused(benchmark::State& state) {
  Seeded& s = seeded();
  const std::string path = s.dir + "/tabs.xer";
  {
    // The block closes the stream, so the file is complete on disk before the command opens it.
    std::ofstream f(path, std::ios::binary);
    // 63u << 20 is 66,060,288 tabs, and as each one starts a new field, the line declares that
    // many empty column names.
    f << "ERMHDR\t19.12\t2024-01-01\n%T\tTASK\n%F" << std::string(63u << 20, '\t') << "\n";
  }
  platform::FakeShell shell;
  platform::FakeOpener opener;
  AppHandle app(shell, opener, {"orvel"});
  if (!login(*s.state, "admin", "secret-pass")) std::abort();
  refused_with_peak(state, [&] { return consultant_open(app, *s.state, s.project, path); });
  // The seeded folder lives until the process ends, so this large file is removed as soon as the
  // benchmark is done with it.
  fs::remove(path);
}
BENCHMARK(BM_XerTabBombRefused)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
