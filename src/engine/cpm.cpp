#include "engine/cpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/big_buffer.h"

namespace orvel {
namespace {

// Bound for a fixed finish; far beyond any date, far from overflow.
constexpr std::int64_t kMaxFixedFinish = 1'000'000'000'000'000;

std::int64_t clip(std::int64_t v, std::int64_t bound) { return std::clamp(v, -bound, bound); }

static_assert(kMaxWorkingDays < (std::int64_t{1} << 31));

using Edge = LinkGroups::Edge;

// A link's kind as two questions, answered without a branch on the kind
// (kinds mix at random in a network, so a branch would mostly guess wrong):
// whether it starts from the predecessor's start (SS, SF), and whether it
// ends on the successor's finish (FF, SF).
static_assert(static_cast<int>(RelKind::FS) == 0 && static_cast<int>(RelKind::SS) == 1 &&
              static_cast<int>(RelKind::FF) == 2 && static_cast<int>(RelKind::SF) == 3);
bool from_start(Edge x) { return (x.node_kind >> 30) & 1; }
bool to_finish(Edge x) { return (x.node_kind >> 31) & 1; }

// The nodes a forward topological walk (first in first out, from the free
// nodes) never reaches, ascending: every cycle and everything behind one.
// Only asked for on a cycle, so the links are turned around here.
std::vector<std::size_t> left_behind(std::size_t n, const LinkGroups& g) {
  std::vector<std::uint32_t> out_first(n + 2, 0);
  for (const Edge& x : g.edges) ++out_first[x.node() + 2];
  for (std::size_t i = 2; i < n + 2; ++i) out_first[i] += out_first[i - 1];
  std::vector<std::uint32_t> out(g.edges.size());
  std::vector<std::uint32_t> waiting(n);
  for (std::size_t i = 0; i < n; ++i) {
    waiting[i] = g.first[i + 1] - g.first[i];
    for (std::uint32_t e = g.first[i]; e < g.first[i + 1]; ++e) {
      out[out_first[g.edges[e].node() + 1]++] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<std::uint32_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (waiting[i] == 0) ready.push_back(static_cast<std::uint32_t>(i));
  }
  while (!ready.empty()) {
    const std::uint32_t i = ready.back();
    ready.pop_back();
    for (std::uint32_t e = out_first[i]; e < out_first[i + 1]; ++e) {
      if (--waiting[out[e]] == 0) ready.push_back(out[e]);
    }
  }
  std::vector<std::size_t> cycle;
  for (std::size_t i = 0; i < n; ++i) {
    if (waiting[i] > 0) cycle.push_back(i);
  }
  return cycle;
}

// A topological order walked backwards from the nodes nothing follows; empty
// when some node is left out (a cycle).
std::vector<std::uint32_t> reverse_topological_order(std::size_t n, const LinkGroups& g) {
  std::vector<std::uint32_t> following(n, 0);
  for (const Edge& x : g.edges) ++following[x.node()];
  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (following[i] == 0) order.push_back(static_cast<std::uint32_t>(i));
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    const std::uint32_t i = order[head];
    for (std::uint32_t e = g.first[i]; e < g.first[i + 1]; ++e) {
      const std::uint32_t p = g.edges[e].node();
      if (--following[p] == 0) order.push_back(p);
    }
  }
  if (order.size() < n) order.clear();
  return order;
}

// Copies an id into an empty string; ids are short, so those of up to 16
// bytes are moved by fixed-size copies, inline. (The length handed to the
// callback is not used: GCC 12 passes the grown capacity there.)
void copy_id(std::string& to, std::string_view id) {
  to.resize_and_overwrite(id.size(), [&](char* p, std::size_t) {
    const char* q = id.data();
    const std::size_t n = id.size();
    if (n > 16) {
      std::memcpy(p, q, n);
    } else if (n >= 8) {
      std::memcpy(p, q, 8);
      std::memcpy(p + n - 8, q + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(p, q, 4);
      std::memcpy(p + n - 4, q + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) p[i] = q[i];
    }
    return n;
  });
}

const char kOutOfRange[] = "الجدول يتجاوز النطاق المدعوم للتواريخ";

}  // namespace

LinkGrouper::LinkGrouper(std::size_t nodes, std::size_t expected_links) : nodes_(nodes) {
  reserve_big(groups_.first, nodes + 1);
  reserve_big(groups_.edges, expected_links);
}

void LinkGrouper::add_out_of_order(std::uint32_t pred, std::uint32_t succ, RelKind kind,
                                   std::int64_t lag) {
  std::vector<std::uint32_t>& first = groups_.first;
  if (in_order_) {
    // The links so far were in successor order: their successors follow
    // from the first slots, which then become counts.
    in_order_ = false;
    succ_.reserve(groups_.edges.capacity());
    const std::size_t known = first.size();
    for (std::size_t i = 0; i < known; ++i) {
      const std::size_t end = i + 1 < known ? first[i + 1] : groups_.edges.size();
      succ_.insert(succ_.end(), end - first[i], static_cast<std::uint32_t>(i));
    }
    first.assign(nodes_ + 1, 0);
    for (std::uint32_t s : succ_) ++first[s + 1];
  }
  succ_.push_back(succ);
  groups_.forward = groups_.forward && pred < succ;
  ++first[succ + 1];
  groups_.edges.push_back(edge(pred, kind, lag));
}

LinkGroups LinkGrouper::finish() && {
  LinkGroups g = std::move(groups_);
  const std::size_t n = nodes_;
  if (in_order_) {
    g.first.resize(n + 1, static_cast<std::uint32_t>(g.edges.size()));
    return g;
  }
  // A stable counting sort by successor: the cursor of node i starts at the
  // first slot of node i and ends at the first slot of node i + 1.
  std::vector<std::uint32_t> cursor(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) cursor[i] = g.first[i] += g.first[i - 1];
  std::vector<Edge> sorted(g.edges.size());
  for (std::size_t e = 0; e < g.edges.size(); ++e) sorted[cursor[succ_[e]]++] = g.edges[e];
  g.edges = std::move(sorted);
  return g;
}

std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const std::int64_t> min_starts,
    std::span<const CpmLink> links, std::optional<std::int64_t> fixed_finish) {
  LinkGrouper grouper(durations.size(), links.size());
  for (const CpmLink& l : links) grouper.add(l.pred, l.succ, l.kind, l.lag);
  std::vector<MinStart> held;
  for (std::size_t i = 0; i < std::min(min_starts.size(), durations.size()); ++i) {
    if (min_starts[i] > 0) held.push_back(MinStart{static_cast<std::uint32_t>(i), min_starts[i]});
  }
  return compute_cpm(durations, held, std::move(grouper).finish(), fixed_finish);
}

std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const MinStart> min_starts,
    const LinkGroups& g, std::optional<std::int64_t> fixed_finish) {
  const std::size_t n = durations.size();
  // A topological order: node order itself when every link runs forward,
  // else one found from the end. Early and late dates are maxima and minima
  // over each node's links, whichever topological order they are taken in.
  std::vector<std::uint32_t> backwards;
  if (!g.forward) {
    backwards = reverse_topological_order(n, g);
    if (backwards.size() < n) return std::unexpected(left_behind(n, g));
  }
  auto node_at = [&](std::size_t k) {
    return g.forward ? static_cast<std::uint32_t>(k) : backwards[n - 1 - k];
  };
  auto dur = [&](std::size_t i) { return clip(durations[i], kMaxWorkingDays); };

  CpmResult r;
  for (auto* v : {&r.es, &r.ef, &r.lf, &r.ls}) {
    reserve_big(*v, n);
    v->resize(n);
  }
  for (const MinStart& m : min_starts) {
    if (m.node < n) r.es[m.node] = std::max(r.es[m.node], clip(m.offset, kMaxWorkingDays));
  }

  // Forward: an early start begins at the minimum start (none below 0) and
  // is raised by each predecessor, all of them finished before it.
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = node_at(k);
    const std::int64_t d = dur(i);
    std::int64_t es = r.es[i];
    for (std::uint32_t e = g.first[i]; e < g.first[i + 1]; ++e) {
      const Edge x = g.edges[e];
      const std::uint32_t p = x.node();
      const std::int64_t pred_start = r.es[p], pred_finish = r.ef[p];
      const std::int64_t from = from_start(x) ? pred_start : pred_finish;
      es = std::max(es, from + x.lag - (to_finish(x) ? d : 0));
    }
    r.es[i] = es;
    r.ef[i] = es + d;
    r.duration = std::max(r.duration, es + d);
  }
  r.finish_offset = fixed_finish ? clip(*fixed_finish, kMaxFixedFinish) : r.duration;

  // Backward: a late finish begins at the finish offset and is lowered by
  // each successor, all of them settled before it; each node lowers its
  // predecessors once it is settled.
  std::fill(r.lf.begin(), r.lf.end(), r.finish_offset);
  for (std::size_t k = n; k-- > 0;) {
    const std::uint32_t i = node_at(k);
    const std::int64_t lf = std::min(r.lf[i], kLateFinishCap);
    const std::int64_t ls = lf - dur(i);
    r.lf[i] = lf;
    r.ls[i] = ls;
    for (std::uint32_t e = g.first[i]; e < g.first[i + 1]; ++e) {
      const Edge x = g.edges[e];
      const std::uint32_t p = x.node();
      const std::int64_t pred_dur = dur(p);
      const std::int64_t c = (to_finish(x) ? lf : ls) - x.lag + (from_start(x) ? pred_dur : 0);
      r.lf[p] = std::min(r.lf[p], c);
    }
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

NodeIds::NodeIds(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  reserve_big(slots_, capacity);
  slots_.assign(capacity, Slot{});
  mask_ = capacity - 1;
}

void NodeIds::place(std::span<const std::string_view> ids, std::size_t first, std::size_t last) {
  ids_ = ids;
  // Ids are hashed and their slots prefetched a batch at a time; they are
  // still placed one by one in id order, so the table is the same.
  constexpr std::size_t kBatch = 64;
  std::size_t hashes[kBatch];
  for (; first < last; first += kBatch) {
    const std::size_t count = std::min(kBatch, last - first);
    for (std::size_t k = 0; k < count; ++k) {
      hashes[k] = hash(ids[first + k]);
      __builtin_prefetch(&slots_[hashes[k] & mask_], 1);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      const std::size_t h = hashes[k];
      const auto tag = static_cast<std::uint32_t>(h >> 32);
      std::size_t s = h & mask_;
      while (slots_[s].node != 0) {
        if (slots_[s].tag == tag && same_id(ids_[slots_[s].node - 1], ids[i])) {
          unique_ = false;
          break;
        }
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

Status append_link(const NodeIds& node_of, std::string_view pred, std::string_view succ,
                   RelKind kind, std::int64_t lag, std::vector<CpmLink>& links) {
  const auto p = node_of.find(pred);
  if (!p) return ok();
  const auto s = node_of.find(succ);
  if (!s) return ok();
  ORVEL_TRY(check_lag(pred, succ, lag));
  links.push_back(CpmLink{*p, *s, lag, kind});
  return ok();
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
  reserve_big(result.rows, n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = offsets(i);
    const std::int64_t tf = cpm.lf[i] - cpm.ef[i];
    // Made whole in place, each row written once, the id last.
    CpmRow& row = result.rows.emplace_back(std::string(), durations[i], cpm.es[i], cpm.ef[i],
                                           cpm.lf[i], cpm.ls[i], tf, date(k[0]), date(k[1]),
                                           date(k[2]), date(k[3]), tf < 1);
    copy_id(row.act_id, ids[i]);
    if (i == 0 || row.finish > result.finish) result.finish = row.finish;
  }
  return result;
}

}  // namespace orvel
