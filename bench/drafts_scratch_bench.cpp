// Template drafts on the built-in seeded template (about 1,150 activities,
// 18 villa models), a project built from scratch of 2,000 activities, 3,000
// links and 300 WBS nodes, the WBS tree walk, a 5 MiB villa-model drawing
// parsed and stored (with the peak of heap bytes it takes), and the template
// overview with 500 projects. The command bodies are measured where a
// command is named: gate, lock, store work, audit, undo step, recalculation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/cmd/scratch.h"
#include "app/cmd/templates.h"
#include "app/cmd/users.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/projects.h"
#include "store/relations.h"
#include "store/scratch.h"
#include "store/seed.h"
#include "store/villa_model.h"
#include "store/wbs.h"

// Heap bytes in use and their peak, for the drawing's memory figure.
namespace {
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t now = g_in_use.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_in_use.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace orvel {
namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "drafts_scratch_bench: %s\n", why.c_str());
  std::abort();
}

template <class R>
auto must(R r) {
  if (!r) die(r.error());
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

// A seeded database file of its own, with a signed-in administrator.
std::unique_ptr<AppState> seeded_state(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir =
      std::filesystem::path(tmp ? tmp : "/tmp") / "orvel_drafts_scratch_bench";
  std::filesystem::create_directories(dir);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir / (name + suffix));
  const std::string path = (dir / name).string();
  auto db = must(open_database(path));
  if (!must(seed_database(db, seed_document()))) die("not seeded");
  auto state = std::make_unique<AppState>(path, std::move(db), std::nullopt);
  must(create_admin(*state, "admin", "admin", "secret-pass"));
  return state;
}

// A draft with one duration changed and one link disabled.
std::int64_t edited_draft(AppState& state) {
  const std::int64_t draft = must(template_create_draft(state));
  const TemplateView view = must(template_view(state, draft));
  for (const TemplateActivityView& a : view.activities) {
    if (a.dur_default <= 0 || a.cancelled) continue;
    ActivityEdit edit;
    edit.name = a.name;
    edit.department = a.department;
    edit.executor = a.executor;
    edit.dur_default = a.dur_default + 1;
    edit.dur_basement = a.dur_basement;
    edit.dur_roof = a.dur_roof;
    must(template_update_activity(state, draft, a.act_id, edit));
    break;
  }
  for (const TemplateRelationView& r : view.relations) {
    if (r.disabled) continue;
    must(template_update_relation(state, draft, r.seq, r.kind, r.lag, true));
    break;
  }
  return draft;
}

void BM_TemplateCreateDraft(benchmark::State& st) {
  auto state = seeded_state("create_draft.db");
  for (auto _ : st) {
    const std::int64_t draft = must(template_create_draft(*state));
    st.PauseTiming();
    must(template_discard(*state, draft));
    st.ResumeTiming();
  }
}
BENCHMARK(BM_TemplateCreateDraft)->Unit(benchmark::kMillisecond);

// A read of the edited draft; `count` is what the reply holds (activities,
// difference lines, models).
using DraftRead = std::size_t (*)(AppState&, std::int64_t);
void BM_DraftRead(benchmark::State& st, DraftRead read, const char* db_name, const char* counted) {
  auto state = seeded_state(db_name);
  const std::int64_t draft = edited_draft(*state);
  std::size_t count = 0;
  for (auto _ : st) count = read(*state, draft);
  st.counters[counted] = static_cast<double>(count);
}

std::size_t view_rows(AppState& state, std::int64_t draft) {
  return must(template_view(state, draft)).activities.size();
}
std::size_t diff_lines(AppState& state, std::int64_t draft) {
  return must(template_diff(state, draft)).size();
}
std::size_t impact_models(AppState& state, std::int64_t draft) {
  return must(template_impact(state, draft, 46000)).size();
}
BENCHMARK_CAPTURE(BM_DraftRead, template_view, &view_rows, "view.db", "activities")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DraftRead, template_diff, &diff_lines, "diff.db", "lines")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DraftRead, template_impact, &impact_models, "impact.db", "models")
    ->Unit(benchmark::kMillisecond);

void BM_TemplatePublish(benchmark::State& st) {
  auto state = seeded_state("publish.db");
  for (auto _ : st) {
    st.PauseTiming();
    const std::int64_t draft = edited_draft(*state);
    st.ResumeTiming();
    must(template_publish(*state, draft, 46000));
  }
}
BENCHMARK(BM_TemplatePublish)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_TemplateOverview500Projects(benchmark::State& st) {
  auto state = seeded_state("overview.db");
  {
    auto db = must(state->db.lock());
    for (int i = 0; i < 500; ++i) {
      must(sql::execute(*db,
                        "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
                        "template_version) SELECT ?, 'فيلا', MIN(idx), (SELECT MIN(id) FROM "
                        "calendars), (SELECT MAX(id) FROM templates), 1 FROM models",
                        "P-" + std::to_string(i)));
    }
  }
  must(template_discard(*state, edited_draft(*state)));
  std::size_t versions = 0;
  for (auto _ : st) versions = must(template_overview(*state)).templates.size();
  st.counters["versions"] = static_cast<double>(versions);
}
BENCHMARK(BM_TemplateOverview500Projects)->Unit(benchmark::kMicrosecond);

// A scratch project: `nodes` WBS nodes (20 at the top, every other node
// under an earlier one, four children each), `acts` activities spread over the nodes,
// `links` links, each from an earlier activity to a later one.
struct Scratch {
  std::unique_ptr<AppState> state;
  std::int64_t project = 0;
};

Scratch scratch_project(const std::string& name, int nodes, int acts, int links) {
  Scratch s{seeded_state(name), 0};
  auto db = must(s.state->db.lock());
  const auto defaults = must(default_template_and_calendar(*db));
  NewScratchInput in;
  in.code = "S-1";
  in.name = "مشروع من الصفر";
  in.start = 46000;
  s.project = must(insert_scratch_project(*db, in, defaults.calendar_id));
  sql::Transaction tx = must(sql::Transaction::begin(*db));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < nodes; ++i) {
    std::optional<std::int64_t> parent;
    if (i >= 20) parent = ids[static_cast<std::size_t>((i - 20) / 4)];
    ids.push_back(
        must(insert_wbs_node(*db, s.project, parent, "عنصر " + std::to_string(i), std::nullopt)));
  }
  for (int i = 0; i < acts; ++i) {
    ScratchActivityInput a;
    a.act_id = "A" + std::to_string(i);
    a.name = "نشاط " + std::to_string(i);
    a.wbs_node = ids[static_cast<std::size_t>(i % nodes)];
    a.dur = 1 + i % 9;
    a.act_type = "task";
    must(add_scratch_activity(*db, s.project, a));
  }
  for (int k = 0; k < links; ++k) {
    const int succ = 1 + (k * 37) % (acts - 1);
    const int pred = (succ - 1 - (k % 5) * 3 + acts) % succ;
    must(sql::execute(*db,
                      "INSERT OR IGNORE INTO prj_relations(project_id,seq,pred,succ,kind,lag,"
                      "mask,origin) VALUES (?,?,?,?,'FS',0,'111111111','custom')",
                      s.project, k + 1, "A" + std::to_string(pred), "A" + std::to_string(succ)));
  }
  must(tx.commit());
  must(recalc_project_results(*db, s.project));
  return s;
}

void BM_ScratchView(benchmark::State& st) {
  Scratch s = scratch_project("scratch_view.db", 300, 2000, 3000);
  std::size_t rows = 0;
  for (auto _ : st) rows = must(scratch_view(*s.state, s.project)).activities.size();
  st.counters["activities"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScratchView)->Unit(benchmark::kMillisecond);

// One scratch edit command: snapshot, change, undo step, audit, new schedule.
void BM_ScratchEditCommand(benchmark::State& st) {
  Scratch s = scratch_project("scratch_edit.db", 300, 2000, 3000);
  ScratchActivityInput a;
  a.act_id = "A1000";
  a.name = "نشاط 1000";
  {
    auto db = must(s.state->db.lock());
    a.wbs_node = must(
        sql::query_i64(*db, "SELECT wbs_node FROM prj_activities WHERE project_id=? AND act_id=?",
                       s.project, a.act_id));
  }
  a.act_type = "task";
  std::int64_t n = 0;
  for (auto _ : st) {
    a.dur = 2 + (n++ % 5);
    must(scratch_update_activity(*s.state, s.project, a.act_id, a));
  }
}
BENCHMARK(BM_ScratchEditCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The tree walk at two sizes: the time per node stays the same (linear).
void BM_ListWbsTree(benchmark::State& st) {
  const int nodes = static_cast<int>(st.range(0));
  Scratch s = scratch_project("tree_" + std::to_string(nodes) + ".db", nodes, 0, 0);
  auto db = must(s.state->db.lock());
  std::size_t listed = 0;
  for (auto _ : st) listed = must(list_wbs_tree(*db, s.project)).size();
  st.counters["nodes"] = static_cast<double>(listed);
  st.SetComplexityN(nodes);
}
BENCHMARK(BM_ListWbsTree)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A drawing of just under 5 MiB: twelve floors of many rectangles, many
// columns, and an openings section filling the rest.
std::string large_drawing() {
  std::string rects;
  for (int r = 0; r < 3000; ++r) {
    rects += std::string(r ? "," : "") + "[" + std::to_string(r % 50) + ".25,1.5," +
             std::to_string(r % 50 + 2) + ".75,9.125]";
  }
  std::string text = R"({"plot":{"w":60,"d":80},"axesX":{"A":0,"B":5.5,"C":11},)"
                     R"("axesY":{"1":0,"2":6.25},"levels":[0,3.5,7,10.5,14,17.5,21,24.5,28,)"
                     R"(31.5,35,38.5,42],"floors":[)";
  for (int f = 0; f < 12; ++f) {
    text += std::string(f ? "," : "") + R"({"name":"طابق )" + std::to_string(f) + R"(","rects":[)" +
            rects + "]}";
  }
  text += R"(],"columns":[)";
  for (int c = 0; c < 20000; ++c)
    text +=
        std::string(c ? "," : "") + R"({"x":"B","y":)" + std::to_string(c % 7) + R"(.5,"w":0.3})";
  text += R"(],"openings":[)";
  for (int o = 0; text.size() < kVillaModelMaxBytes - 256; ++o) {
    text += std::string(o ? "," : "") + R"({"floor":)" + std::to_string(o % 12) +
            R"(,"kind":"نافذة","at":[)" + std::to_string(o % 60) + R"(.5,3],"w":1.2})";
  }
  text += "]}";
  return text;
}

// The reading and checking alone, and the JSON kernel's parse under it.
void BM_ParseLargeDrawing(benchmark::State& st) {
  const std::string text = large_drawing();
  for (auto _ : st) {
    if (st.range(0) == 0) {
      benchmark::DoNotOptimize(must(json::parse(text)));
    } else {
      benchmark::DoNotOptimize(must(parse_villa_model(text)));
    }
  }
}
BENCHMARK(BM_ParseLargeDrawing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
std::optional<std::size_t> status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::size_t kib = 0;
    const char* p = line.data() + key.size();
    while (*p == ' ' || *p == '\t') ++p;
    std::from_chars(p, line.data() + line.size(), kib);
    return kib;
  }
  return std::nullopt;
}

void BM_StoreLargeDrawing(benchmark::State& st) {
  auto state = seeded_state("drawing.db");
  {
    auto db = must(state->db.lock());
    must(sql::execute(*db,
                      "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
                      "template_version) SELECT 'D-1', 'فيلا', MIN(idx), 1, "
                      "(SELECT MAX(id) FROM templates), 1 FROM models"));
  }
  const std::string text = large_drawing();
  auto db = must(state->db.lock());
  const std::int64_t project = db->last_insert_rowid();
  std::size_t worst = 0;
  std::optional<std::size_t> rss_growth;
  for (auto _ : st) {
    // The first store of the process: the growth of its resident set, the
    // allocator's own overhead included (the peak is reset first).
    std::optional<std::size_t> rss_before;
    if (!rss_growth) {
      rss_before = status_kib("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";
    }
    // Our heap and SQLite's own allocator (their peaks added: an upper bound).
    const std::size_t base = g_in_use.load();
    g_peak.store(base);
    const auto sqlite_base = static_cast<std::size_t>(sqlite3_memory_used());
    sqlite3_memory_highwater(1);
    must(store_villa_model(*db, project, "كبير", text, std::nullopt));
    const auto sqlite_peak = static_cast<std::size_t>(sqlite3_memory_highwater(0));
    worst =
        std::max(worst, g_peak.load() - base + (sqlite_peak - std::min(sqlite_peak, sqlite_base)));
    if (rss_before) {
      const auto high = status_kib("VmHWM:");
      if (high && *rss_before) rss_growth = (*high - std::min(*high, *rss_before)) * 1024;
    }
  }
  if (rss_growth)
    st.counters["rss_x_size"] = static_cast<double>(*rss_growth) / static_cast<double>(text.size());
  st.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
  st.counters["peak_x_size"] = static_cast<double>(worst) / static_cast<double>(text.size());
}
BENCHMARK(BM_StoreLargeDrawing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
