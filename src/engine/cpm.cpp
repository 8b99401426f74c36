#include "engine/cpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvel {
namespace {

// Bound for a fixed finish; far beyond any date, far from overflow.
constexpr std::int64_t kMaxFixedFinish = 1'000'000'000'000'000;

std::int64_t clip(std::int64_t v, std::int64_t bound) { return std::clamp(v, -bound, bound); }

// One end of a link as seen from a node: the node at the other end with the
// link's kind in the top two bits, and the lag (clipped, so it fits 32 bits).
// Eight bytes, so large networks stay compact in memory.
struct Edge {
  std::uint32_t node_kind;
  std::int32_t lag;
  std::uint32_t node() const { return node_kind & kNodeMask; }
  RelKind kind() const { return static_cast<RelKind>(node_kind >> 30); }
  static constexpr std::uint32_t kNodeMask = (1u << 30) - 1;
};

// Links grouped by predecessor in link order: the edges leaving node i are
// edges[start[i]] .. edges[start[i+1]-1].
struct Adjacency {
  std::vector<std::uint32_t> start;
  std::vector<Edge> edges;
};

static_assert(kMaxWorkingDays < (std::int64_t{1} << 31));

Edge edge(std::size_t node, const CpmLink& l) {
  return Edge{static_cast<std::uint32_t>(node) | (static_cast<std::uint32_t>(l.kind) << 30),
              static_cast<std::int32_t>(clip(l.lag, kMaxWorkingDays))};
}

// Counting sort of the links by predecessor, stable, without a cursor array:
// counts go to start[i+2], the prefix sums make start[i+1] the first slot of
// node i, and placing advances it to the first slot of node i+1. The same
// pass counts each node's incoming links into `in_degree`.
void group_links(std::size_t n, std::span<const CpmLink> links, Adjacency& out,
                 std::vector<std::uint32_t>& in_degree) {
  out.start.assign(n + 2, 0);
  in_degree.assign(n, 0);
  for (const CpmLink& l : links) {
    ++in_degree[l.succ];
    ++out.start[l.pred + 2];
  }
  for (std::size_t i = 2; i < n + 2; ++i) out.start[i] += out.start[i - 1];
  out.edges.resize(links.size());
  for (const CpmLink& l : links) out.edges[out.start[l.pred + 1]++] = edge(l.succ, l);
}

const char kOutOfRange[] = "الجدول يتجاوز النطاق المدعوم للتواريخ";

}  // namespace

std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const std::int64_t> min_starts,
    std::span<const CpmLink> links, std::optional<std::int64_t> fixed_finish) {
  const std::size_t n = durations.size();
  Adjacency out;
  std::vector<std::uint32_t> degree;
  group_links(n, links, out, degree);

  auto dur = [&](std::size_t i) { return clip(durations[i], kMaxWorkingDays); };

  // Early starts begin at the minimum start (none below 0) and are raised by
  // each predecessor as it is finished. A node's predecessors all come before
  // it in a topological order, so its early start is final when it is taken;
  // the maximum does not depend on which topological order is walked.
  CpmResult r;
  r.es.resize(n);
  r.ef.resize(n);
  r.lf.resize(n);
  r.ls.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t m = i < min_starts.size() ? clip(min_starts[i], kMaxWorkingDays) : 0;
    r.es[i] = m > 0 ? m : 0;
  }

  // Topological order, first in first out, starting from the free nodes in
  // ascending number; the forward pass runs along it.
  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (degree[i] == 0) order.push_back(static_cast<std::uint32_t>(i));
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    const std::uint32_t i = order[head];
    const std::int64_t es = r.es[i];
    const std::int64_t ef = es + dur(i);
    r.ef[i] = ef;
    r.duration = std::max(r.duration, ef);
    for (std::uint32_t e = out.start[i]; e < out.start[i + 1]; ++e) {
      const Edge& x = out.edges[e];
      const std::uint32_t s = x.node();
      std::int64_t c = 0;
      switch (x.kind()) {
        case RelKind::FS:
          c = ef + x.lag;
          break;
        case RelKind::SS:
          c = es + x.lag;
          break;
        case RelKind::FF:
          c = ef + x.lag - dur(s);
          break;
        case RelKind::SF:
          c = es + x.lag - dur(s);
          break;
      }
      r.es[s] = std::max(r.es[s], c);
      if (--degree[s] == 0) order.push_back(s);
    }
  }
  if (order.size() < n) {
    std::vector<std::size_t> cycle;
    for (std::size_t i = 0; i < n; ++i) {
      if (degree[i] > 0) cycle.push_back(i);
    }
    return std::unexpected(std::move(cycle));
  }
  r.finish_offset = fixed_finish ? clip(*fixed_finish, kMaxFixedFinish) : r.duration;

  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::uint32_t i = *it;
    const std::int64_t d = dur(i);
    std::int64_t m = r.finish_offset;
    for (std::uint32_t e = out.start[i]; e < out.start[i + 1]; ++e) {
      const Edge& x = out.edges[e];
      std::int64_t c = 0;
      switch (x.kind()) {
        case RelKind::FS:
          c = r.ls[x.node()] - x.lag;
          break;
        case RelKind::SS:
          c = r.ls[x.node()] - x.lag + d;
          break;
        case RelKind::FF:
          c = r.lf[x.node()] - x.lag;
          break;
        case RelKind::SF:
          c = r.lf[x.node()] - x.lag + d;
          break;
      }
      m = std::min(m, c);
    }
    r.lf[i] = std::min(m, kLateFinishCap);
    r.ls[i] = r.lf[i] - d;
  }
  return r;
}

std::int64_t target_offset(const WorkCalendar& calendar, Day start, Day target) {
  if (target == std::numeric_limits<Day>::min()) return working_days(calendar, start, target);
  return working_days(calendar, start, target - 1);
}

std::string loop_message(std::span<const std::string_view> ids) {
  std::string out = "relation loop involving [";
  const std::size_t count = std::min<std::size_t>(ids.size(), 10);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char ch : ids[i]) {
      const auto u = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (u < 0x20 || u == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", u);
            out += buf;
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string cycle_message(std::span<const std::string_view> ids,
                          std::span<const std::size_t> cycle) {
  std::vector<std::string_view> named;
  for (std::size_t i : cycle) {
    if (named.size() == 10) break;
    named.push_back(ids[i]);
  }
  return loop_message(named);
}

Status check_duration(std::string_view id, std::int64_t dur) {
  if (dur > kMaxWorkingDays || dur < -kMaxWorkingDays) {
    return fail("مدة النشاط " + std::string(id) + " خارج الحدود المقبولة: " + std::to_string(dur));
  }
  return ok();
}

Status check_lag(std::string_view pred, std::string_view succ, std::int64_t lag) {
  if (lag > kMaxWorkingDays || lag < -kMaxWorkingDays) {
    return fail("الفاصل الزمني للعلاقة " + std::string(pred) + " → " + std::string(succ) +
                " خارج الحدود المقبولة: " + std::to_string(lag));
  }
  return ok();
}

NodeIds::NodeIds(std::span<const std::string_view> ids) : ids_(ids) {
  std::size_t capacity = 16;
  while (capacity < ids.size() * 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  mask_ = capacity - 1;
  // Ids are hashed and their slots prefetched a batch at a time; they are
  // still placed one by one in id order, so the table is the same.
  constexpr std::size_t kBatch = 32;
  std::size_t hashes[kBatch];
  for (std::size_t first = 0; first < ids.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, ids.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash(ids[first + k]);
      prefetch(hashes[k]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      const std::size_t h = hashes[k];
      const auto tag = static_cast<std::uint32_t>(h >> 32);
      std::size_t s = h & mask_;
      while (slots_[s].node != 0 && (slots_[s].tag != tag || ids_[slots_[s].node - 1] != ids[i])) {
        s = (s + 1) & mask_;
      }
      slots_[s] = Slot{static_cast<std::uint32_t>(i + 1), tag};
    }
  }
}

namespace {

std::uint64_t load(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// Multiplies into 128 bits and folds the halves: every input bit reaches
// both the slot bits and the tag bits.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

}  // namespace

// Ids are short: eight bytes at a time, the last 1 to 8 read by fixed-size
// loads, all inline (the library's byte-wise hash costs several times more).
std::size_t NodeIds::hash(std::string_view id) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull;
  const char* p = id.data();
  std::size_t n = id.size();
  std::uint64_t h = k0 ^ n;
  for (; n > 8; n -= 8, p += 8) h = fold(h ^ load(p, 8), k1);
  std::uint64_t tail = 0;
  if (n >= 4) {
    tail = load(p, 4) | load(p + n - 4, 4) << 32;
  } else if (n > 0) {
    tail = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
           static_cast<unsigned char>(p[n - 1]);
  }
  return fold(h ^ tail, k1 ^ n);
}

std::optional<std::uint32_t> NodeIds::find(std::string_view id, std::size_t h) const {
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t s = h & mask_; slots_[s].node != 0; s = (s + 1) & mask_) {
    if (slots_[s].tag == tag && ids_[slots_[s].node - 1] == id) return slots_[s].node - 1;
  }
  return std::nullopt;
}

Status append_link(const LinkFields& link, std::optional<std::uint32_t> pred,
                   std::optional<std::uint32_t> succ, std::vector<CpmLink>& links) {
  if (!pred || !succ) return ok();
  ORVEL_TRY(check_lag(link.pred, link.succ, link.lag));
  links.push_back(CpmLink{*pred, *succ, link.lag, link.kind});
  return ok();
}

Status append_link(const NodeIds& node_of, std::string_view pred, std::string_view succ,
                   RelKind kind, std::int64_t lag, std::vector<CpmLink>& links) {
  auto p = node_of.find(pred);
  if (!p) return ok();
  return append_link(LinkFields{pred, succ, kind, lag}, p, node_of.find(succ), links);
}

Result<ScheduleResult> build_schedule(std::span<const std::string_view> ids,
                                      std::span<const std::int64_t> durations,
                                      std::span<const RowRule> rules, const CpmResult& cpm,
                                      const WorkCalendar& calendar, Day start,
                                      std::uint64_t link_count) {
  ORVEL_TRY(check_day(start));
  const std::size_t n = ids.size();
  // The offsets each row is dated by, under its rule.
  auto offsets = [&](std::size_t i) {
    const std::int64_t es1 = cpm.es[i] + 1, ls1 = cpm.ls[i] + 1;
    switch (rules[i]) {
      case RowRule::StartMilestone:
        return std::array<std::int64_t, 4>{es1, es1, ls1, ls1};
      case RowRule::ModelFinish: {
        const std::int64_t f = std::max<std::int64_t>(cpm.ef[i], 1);
        return std::array<std::int64_t, 4>{f, f, ls1, ls1};
      }
      case RowRule::FinishMilestone: {
        const std::int64_t f = std::max<std::int64_t>(cpm.ef[i], 1);
        const std::int64_t l = std::max<std::int64_t>(cpm.lf[i], 1);
        return std::array<std::int64_t, 4>{f, f, l, l};
      }
      case RowRule::General:
        break;
    }
    return std::array<std::int64_t, 4>{es1, cpm.ef[i], ls1, cpm.lf[i]};
  };

  // An index holding exactly the offsets in use turns each into a date by
  // lookup; it is refused before it grows past the supported range.
  std::int64_t hi = 0, lo = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::int64_t k : offsets(i)) {
      hi = std::max(hi, k);
      lo = std::min(lo, k);
    }
  }
  const Day anchor = start - 1;
  if (hi > kLastSupportedDay - anchor || -lo > anchor - kFirstSupportedDay) {
    return fail(kOutOfRange);
  }
  const WorkdayIndex index = build_workday_index(calendar, anchor, static_cast<std::size_t>(hi),
                                                 static_cast<std::size_t>(-lo));
  if (index.forward.size() < static_cast<std::size_t>(hi) ||
      index.backward.size() < static_cast<std::size_t>(-lo)) {
    return fail(kOutOfRange);
  }
  auto date = [&](std::int64_t k) {
    if (k > 0) return index.forward[k - 1];
    if (k < 0) return index.backward[-k - 1];
    return anchor;
  };

  ScheduleResult result;
  result.duration = cpm.duration;
  result.finish_offset = cpm.finish_offset;
  result.links = link_count;
  result.finish = start;
  result.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = offsets(i);
    CpmRow& row = result.rows.emplace_back();
    row.act_id = ids[i];
    row.dur = durations[i];
    row.es = cpm.es[i];
    row.ef = cpm.ef[i];
    row.lf = cpm.lf[i];
    row.ls = cpm.ls[i];
    row.tf = row.lf - row.ef;
    row.start = date(k[0]);
    row.finish = date(k[1]);
    row.late_start = date(k[2]);
    row.late_finish = date(k[3]);
    row.critical = row.tf < 1;
    if (i == 0 || row.finish > result.finish) result.finish = row.finish;
  }
  return result;
}

}  // namespace orvel
