// Drawing import speed and memory. A generated DXF of about 20 MB (about
// 200,000 entities written the way drawing programs write them, with blocks
// placed across the plan) is read and written as the page's JSON.
// Goals: read plus JSON under 400 ms, peak memory under 5x the file; a
// reference bomb (30 references a level, six levels) refused under 1 s.
// A file of about 120 MB that holds one text (a TEXT of one long line, or an
// MTEXT of many pieces) peaks at no more than 4x the file.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "app/dxf/reader.h"
#include "core/json/codec.h"
#include "core/json/record.h"

// Live and peak heap bytes of the whole program, counted by its allocations.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

namespace fs = std::filesystem;

std::string num(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void pair(std::string& out, int code, const std::string& value) {
  out += std::to_string(code);
  out += '\n';
  out += value;
  out += '\n';
}

void entity_head(std::string& out, const char* kind, const char* sub, const std::string& layer,
                 unsigned& handle) {
  char h[16];
  std::snprintf(h, sizeof h, "%X", handle++);
  pair(out, 0, kind);
  pair(out, 5, h);
  pair(out, 330, "1F");
  pair(out, 100, "AcDbEntity");
  pair(out, 8, layer);
  pair(out, 100, sub);
}

// A plan of walls, axes, columns (blocks), texts and arcs; ENTITIES entities
// at the top level.
std::string generated_plan(int entities) {
  std::string out;
  unsigned handle = 0x100;
  pair(out, 0, "SECTION");
  pair(out, 2, "HEADER");
  pair(out, 9, "$INSUNITS");
  pair(out, 70, "4");
  pair(out, 0, "ENDSEC");
  pair(out, 0, "SECTION");
  pair(out, 2, "BLOCKS");
  for (int b = 0; b < 40; ++b) {
    pair(out, 0, "BLOCK");
    pair(out, 8, "0");
    pair(out, 2, "COL" + std::to_string(b));
    pair(out, 10, "0.0");
    pair(out, 20, "0.0");
    for (int i = 0; i < 4; ++i) {
      entity_head(out, "LINE", "AcDbLine", "0", handle);
      pair(out, 10, num(i * 100.0));
      pair(out, 20, num(b * 10.0));
      pair(out, 30, "0.0");
      pair(out, 11, num(i * 100.0 + 400));
      pair(out, 21, num(b * 10.0 + 400));
      pair(out, 31, "0.0");
    }
    entity_head(out, "CIRCLE", "AcDbCircle", "COLUMNS", handle);
    pair(out, 10, "200.0");
    pair(out, 20, "200.0");
    pair(out, 30, "0.0");
    pair(out, 40, "150.0");
    pair(out, 0, "ENDBLK");
  }
  pair(out, 0, "ENDSEC");
  pair(out, 0, "SECTION");
  pair(out, 2, "ENTITIES");
  for (int i = 0; i < entities; ++i) {
    const double x = (i % 997) * 131.25, y = (i / 997) * 97.5;
    switch (i % 20) {
      case 0:
        entity_head(out, "INSERT", "AcDbBlockReference", "COLUMNS", handle);
        pair(out, 2, "COL" + std::to_string(i % 40));
        pair(out, 10, num(x));
        pair(out, 20, num(y));
        pair(out, 30, "0.0");
        pair(out, 50, num((i % 8) * 45.0));
        break;
      case 1:
        entity_head(out, "TEXT", "AcDbText", "TEXT", handle);
        pair(out, 10, num(x));
        pair(out, 20, num(y));
        pair(out, 30, "0.0");
        pair(out, 40, "250.0");
        pair(out, 1, "C" + std::to_string(i) + " %%c20");
        break;
      case 2:
        entity_head(out, "ARC", "AcDbCircle", "DOORS", handle);
        pair(out, 10, num(x));
        pair(out, 20, num(y));
        pair(out, 30, "0.0");
        pair(out, 40, "900.0");
        pair(out, 50, "0.0");
        pair(out, 51, "90.0");
        break;
      case 3:
        entity_head(out, "LWPOLYLINE", "AcDbPolyline", "OUTLINE", handle);
        pair(out, 90, "4");
        pair(out, 70, "1");
        for (int k = 0; k < 4; ++k) {
          pair(out, 10, num(x + (k == 1 || k == 2) * 500.0));
          pair(out, 20, num(y + (k >= 2) * 300.0));
        }
        break;
      default:
        entity_head(out, "LINE", "AcDbLine", i % 2 ? "WALLS" : "AXES", handle);
        pair(out, 10, num(x));
        pair(out, 20, num(y));
        pair(out, 30, "0.0");
        pair(out, 11, num(x + 120.5));
        pair(out, 21, num(y + 60.25));
        pair(out, 31, "0.0");
    }
  }
  pair(out, 0, "ENDSEC");
  pair(out, 0, "EOF");
  return out;
}

const fs::path& plan_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "orvel_dxf_bench_plan.dxf";
    std::ofstream(p, std::ios::binary) << generated_plan(200000);
    return p;
  }();
  return path;
}

// Reads the file and writes the page's JSON once per iteration; counts the
// file, the JSON, the heap's peak over both, and what COUNT says of a drawing.
template <class Count>
void read_and_measure(benchmark::State& state, const fs::path& path, Count count) {
  const double file_bytes = static_cast<double>(fs::file_size(path));
  std::size_t peak = 0, json_bytes = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto drawing = orvel::read_dxf(path.string());
    if (!drawing) {
      state.SkipWithError(drawing.error().c_str());
      return;
    }
    std::string json = orvel::json::to_text(*drawing);
    benchmark::DoNotOptimize(json.data());
    json_bytes = json.size();
    count(*drawing);
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["json_MB"] = static_cast<double>(json_bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_x_file"] = static_cast<double>(peak) / file_bytes;
}

void BM_ReadDxfAndJson(benchmark::State& state) {
  read_and_measure(state, plan_file(), [&](const orvel::DxfDrawing& d) {
    state.counters["drawn"] = static_cast<double>(d.lines.size() / 5 + d.polys.size() +
                                                  d.texts.size() + d.circles.size() / 4);
  });
}
BENCHMARK(BM_ReadDxfAndJson)->Unit(benchmark::kMillisecond)->Iterations(10);

// One text of about 120 MB: a TEXT on one line (arg 0) or an MTEXT of
// 250-character pieces (arg 1), Arabic and formatting codes mixed in.
void BM_OneLongText(benchmark::State& state) {
  const bool mtext = state.range(0) == 1;
  const fs::path path = fs::temp_directory_path() /
                        (mtext ? "orvel_dxf_bench_mtext.dxf" : "orvel_dxf_bench_text.dxf");
  if (!fs::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << "0\nSECTION\n2\nENTITIES\n0\n"
        << (mtext ? "MTEXT" : "TEXT") << "\n8\nNOTES\n10\n1.0\n20\n2.0\n40\n0.25\n";
    const std::string piece = "\\P{\\fArial|b1;جدار} 12%%d x ";  // 26 bytes
    std::string chunk;
    while (chunk.size() < 240) chunk += piece;
    const std::size_t target = std::size_t{120} << 20;
    if (mtext) {
      for (std::size_t written = 0; written < target; written += chunk.size() + 4)
        out << "3\n" << chunk << "\n";
      out << "1\nend\n";
    } else {
      out << "1\n";
      for (std::size_t written = 0; written < target; written += chunk.size()) out << chunk;
      out << "\n";
    }
    out << "0\nENDSEC\n0\nEOF\n";
  }
  read_and_measure(state, path, [](const orvel::DxfDrawing&) {});
}
BENCHMARK(BM_OneLongText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReferenceBombRefused(benchmark::State& state) {
  std::string text = "0\nSECTION\n2\nBLOCKS\n";
  for (int level = 0; level < 6; ++level) {
    text += "0\nBLOCK\n2\nL" + std::to_string(level) + "\n";
    for (int i = 0; i < 30; ++i) {
      text += level == 5 ? "0\nLINE\n8\nW\n10\n0\n20\n0\n11\n1\n21\n1\n"
                         : "0\nINSERT\n2\nL" + std::to_string(level + 1) + "\n10\n1\n20\n1\n";
    }
    text += "0\nENDBLK\n";
  }
  text += "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  for (int i = 0; i < 30; ++i) text += "0\nINSERT\n2\nL0\n";
  text += "0\nENDSEC\n0\nEOF\n";
  for (auto _ : state) {
    auto r = orvel::read_dxf_bytes(text, "bomb.dxf");
    if (r) state.SkipWithError("the bomb was drawn");
  }
  state.counters["file_KB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_ReferenceBombRefused)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
