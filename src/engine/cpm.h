// The critical-path core shared by both schedulers: a network of numbered
// nodes with durations, minimum starts and typed, lagged links, run through
// one topological order, a forward and a backward pass, in working days.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/calendar.h"
#include "engine/model.h"

namespace orvel {

// Largest duration, lag or minimum start (in working days) a network may
// carry; anything beyond is refused by the schedulers and clipped by
// compute_cpm, so no sum of offsets can overflow.
inline constexpr std::int64_t kMaxWorkingDays = 10'000'000;

// Late finishes never exceed this offset.
inline constexpr std::int64_t kLateFinishCap = 1'000'000'000;

struct CpmLink {
  std::uint32_t pred = 0;  // node numbers
  std::uint32_t succ = 0;
  std::int64_t lag = 0;
  RelKind kind = RelKind::FS;
};

struct CpmResult {
  std::vector<std::int64_t> es;
  std::vector<std::int64_t> ef;
  std::vector<std::int64_t> lf;
  std::vector<std::int64_t> ls;
  std::int64_t duration = 0;       // the largest ef, 0 without nodes
  std::int64_t finish_offset = 0;  // the fixed finish when given, else duration
};

// One scheduled activity. Offsets count working days from the day before
// the project's start day; dates are day numbers.
struct CpmRow {
  std::string act_id;
  std::int64_t dur = 0;
  std::int64_t es = 0;
  std::int64_t ef = 0;
  std::int64_t lf = 0;
  std::int64_t ls = 0;
  std::int64_t tf = 0;  // lf - ef
  Day start = 0;
  Day finish = 0;
  Day late_start = 0;
  Day late_finish = 0;
  bool critical = false;  // tf below 1
};

// The common result of both schedulers.
struct ScheduleResult {
  std::vector<CpmRow> rows;  // one per node, in node order
  std::int64_t duration = 0;
  std::int64_t finish_offset = 0;
  Day finish = 0;           // the largest row finish; the start day without rows
  std::uint64_t links = 0;  // links handed to compute_cpm
};

// Links grouped by successor, the form the critical path reads: the links
// into node i are edges[first[i]] .. edges[first[i+1]-1], in the order they
// were added, each naming its predecessor.
struct LinkGroups {
  // The predecessor with the link's kind in the top two bits, and the lag
  // (clipped to kMaxWorkingDays, so it fits 32 bits): eight bytes, so that
  // large networks stay compact in memory.
  struct Edge {
    std::uint32_t node_kind = 0;
    std::int32_t lag = 0;
    std::uint32_t node() const { return node_kind & kNodeMask; }
    RelKind kind() const { return static_cast<RelKind>(node_kind >> 30); }
    static constexpr std::uint32_t kNodeMask = (1u << 30) - 1;
  };
  std::vector<std::uint32_t> first;  // node count + 1 entries
  std::vector<Edge> edges;
  bool forward = true;  // every link runs from a lower node to a higher one
};

// Makes LinkGroups from links added one by one. Links arriving in successor
// order (the usual way lists are kept) are stored in place as they come, each
// node's first slot written once when its first link (or a later node's)
// arrives; others are sorted by successor once at the end.
class LinkGrouper {
 public:
  LinkGrouper(std::size_t nodes, std::size_t expected_links);
  // Both nodes must be below the node count.
  void add(std::uint32_t pred, std::uint32_t succ, RelKind kind, std::int64_t lag) {
    if (!in_order_ || succ + 1 < groups_.first.size()) {
      return add_out_of_order(pred, succ, kind, lag);
    }
    const auto slot = static_cast<std::uint32_t>(groups_.edges.size());
    while (groups_.first.size() <= succ) groups_.first.push_back(slot);
    groups_.forward = groups_.forward && pred < succ;
    groups_.edges.push_back(edge(pred, kind, lag));
  }
  std::size_t size() const { return groups_.edges.size(); }
  LinkGroups finish() &&;

 private:
  static LinkGroups::Edge edge(std::uint32_t node, RelKind kind, std::int64_t lag) {
    return {node | (static_cast<std::uint32_t>(kind) << 30),
            static_cast<std::int32_t>(std::clamp(lag, -kMaxWorkingDays, kMaxWorkingDays))};
  }
  void add_out_of_order(std::uint32_t pred, std::uint32_t succ, RelKind kind, std::int64_t lag);

  // While in order: first[i] is the first slot of node i for every node up
  // to the last successor. Once out of order: first[i + 1] counts the links
  // into node i until finish.
  LinkGroups groups_;
  std::size_t nodes_ = 0;
  std::vector<std::uint32_t> succ_;  // each link's successor, once out of order
  bool in_order_ = true;
};

// Nodes are 0..durations.size()-1 (fewer than 2^30); node i has a minimum start when
// i < min_starts.size() (negative ones count as none). Every link's nodes must
// be below the node count. On a cycle, returns the node numbers left outside
// the topological order, ascending (the cycle and everything behind it).
std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const std::int64_t> min_starts,
    std::span<const CpmLink> links, std::optional<std::int64_t> fixed_finish);
// The same with the links grouped and the minimum starts listed only for the
// nodes that have one.
struct MinStart {
  std::uint32_t node = 0;
  std::int64_t offset = 0;
};
std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const MinStart> min_starts,
    const LinkGroups& links, std::optional<std::int64_t> fixed_finish);

// Working days from the start day up to the day before the target.
std::int64_t target_offset(const WorkCalendar& calendar, Day start, Day target);

// "relation loop involving [...]" naming the first 10 ids at most, each
// quoted, with quotes, backslashes and control characters escaped.
std::string loop_message(std::span<const std::string_view> ids);

// The loop message for a cycle list, each node named by its id.
std::string cycle_message(std::span<const std::string_view> ids,
                          std::span<const std::size_t> cycle);

// Refuse durations and lags beyond kMaxWorkingDays, naming the activity or link.
Status check_duration(std::string_view id, std::int64_t dur);
Status check_lag(std::string_view pred, std::string_view succ, std::int64_t lag);

// Whether two ids are equal; ids are short, so those of up to 16 bytes are
// compared by fixed-size loads, inline, instead of through a library call.
inline bool same_id(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto load = [](const char* s, auto word) {
    decltype(word) w;
    std::memcpy(&w, s, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return load(p, std::uint64_t{}) == load(q, std::uint64_t{}) &&
           load(p + n - 8, std::uint64_t{}) == load(q + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return load(p, std::uint32_t{}) == load(q, std::uint32_t{}) &&
           load(p + n - 4, std::uint32_t{}) == load(q + n - 4, std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Node numbers of a network by activity id: one open-addressing table in a
// plain array, built once per schedule. When an id occurs twice the later
// node wins. The ids must outlive the table.
class NodeIds {
 public:
  explicit NodeIds(std::span<const std::string_view> ids) : NodeIds(ids.size()) {
    place(ids, 0, ids.size());
  }
  // A table sized for `count` ids holding none yet; place() puts them in a
  // run at a time, in id order, while their text is still in the cache.
  explicit NodeIds(std::size_t count);
  // ids[first..last) are placed; ids must be the same span at every call
  // and hold every id up to `last`.
  void place(std::span<const std::string_view> ids, std::size_t first, std::size_t last);

  std::optional<std::uint32_t> find(std::string_view id) const { return find(id, hash(id)); }
  // No id occurred twice: a node whose id equals the one sought is the answer.
  bool unique() const { return unique_; }
  std::string_view id(std::uint32_t node) const { return ids_[node]; }
  std::size_t size() const { return ids_.size(); }

  // Many lookups in a row: hash each id and prefetch its slot first, then
  // find it with that hash, so that the memory reads of a batch overlap
  // instead of waiting one after another on a table larger than the cache.
  static std::size_t hash(std::string_view id);
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  std::optional<std::uint32_t> find(std::string_view id, std::size_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t s = hash & mask_; slots_[s].node != 0; s = (s + 1) & mask_) {
      if (slots_[s].tag == tag && same_id(ids_[slots_[s].node - 1], id)) return slots_[s].node - 1;
    }
    return std::nullopt;
  }

 private:
  // Node + 1 (0 = empty) and the upper half of the id's hash, so that most
  // mismatches are settled without reading the id itself.
  struct Slot {
    std::uint32_t node = 0;
    std::uint32_t tag = 0;
  };
  std::span<const std::string_view> ids_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  bool unique_ = true;
};

// One link as typed: the ids at its ends, its kind and its lag.
struct LinkFields {
  std::string_view pred;
  std::string_view succ;
  RelKind kind = RelKind::FS;
  std::int64_t lag = 0;
};

// Appends the link pred -> succ when both are nodes; other links are dropped
// without a message. Refuses a lag beyond kMaxWorkingDays.
Status append_link(const NodeIds& node_of, std::string_view pred, std::string_view succ,
                   RelKind kind, std::int64_t lag, std::vector<CpmLink>& links);

// append_link for every item of a list, in list order, each read through
// get(item) -> LinkFields. Lists mostly name activities close together, so
// each end is first tried against what is at hand, checked by comparing ids:
// the successor of the link before, the activity after it (when no id occurs
// twice), or the node an id with the same hash was last found at. The rest
// are hashed and their slots prefetched a batch at a time before the batch
// is looked up, so that their reads of a table larger than the cache overlap.
template <class T, class Get>
Status append_links(const NodeIds& node_of, std::span<const T> list, Get get, LinkGrouper& links) {
  constexpr std::size_t kBatch = 16;
  constexpr std::size_t kRecent = 1024;
  struct Recent {
    std::size_t hash = 0;
    std::uint32_t node = 0;  // node + 1, 0 for none
  };
  std::vector<Recent> recent(kRecent);
  auto at_hand = [&](std::string_view id, std::size_t hash) -> std::optional<std::uint32_t> {
    const Recent& r = recent[hash % kRecent];
    if (r.node != 0 && r.hash == hash && same_id(node_of.id(r.node - 1), id)) return r.node - 1;
    return std::nullopt;
  };
  auto remember = [&](std::size_t hash, std::uint32_t node) {
    recent[hash % kRecent] = Recent{hash, node + 1};
  };
  enum class End : std::uint8_t { Same, Known, Find };
  std::size_t hashes[2 * kBatch];
  std::uint32_t nodes[2 * kBatch];
  End how[2 * kBatch];
  std::optional<std::uint32_t> succ;
  std::optional<std::uint32_t> next;  // the node after the last successor found
  for (std::size_t first = 0; first < list.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, list.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      const LinkFields f = get(list[i]);
      const std::size_t p = 2 * k, s = 2 * k + 1;
      if (i > 0 && same_id(get(list[i - 1]).succ, f.succ)) {
        how[s] = End::Same;
      } else if (next && node_of.unique() && *next < node_of.size() &&
                 same_id(node_of.id(*next), f.succ)) {
        how[s] = End::Known;
        nodes[s] = *next;
        remember(NodeIds::hash(f.succ), *next);
        next = *next + 1;
      } else {
        hashes[s] = NodeIds::hash(f.succ);
        how[s] = End::Find;
        if (const auto node = at_hand(f.succ, hashes[s])) {
          how[s] = End::Known;
          nodes[s] = *node;
          next = *node + 1;
        } else {
          node_of.prefetch(hashes[s]);
          next.reset();
        }
      }
      hashes[p] = NodeIds::hash(f.pred);
      how[p] = End::Find;
      if (const auto node = at_hand(f.pred, hashes[p])) {
        how[p] = End::Known;
        nodes[p] = *node;
      } else {
        node_of.prefetch(hashes[p]);
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      const LinkFields f = get(list[first + k]);
      const std::size_t p = 2 * k, s = 2 * k + 1;
      if (how[s] == End::Known) {
        succ = nodes[s];
      } else if (how[s] == End::Find) {
        succ = node_of.find(f.succ, hashes[s]);
        if (succ) remember(hashes[s], *succ);
      }
      std::optional<std::uint32_t> pred;
      if (how[p] == End::Known) {
        pred = nodes[p];
      } else {
        pred = node_of.find(f.pred, hashes[p]);
        if (pred) remember(hashes[p], *pred);
      }
      if (!pred || !succ) continue;
      if (f.lag > kMaxWorkingDays || f.lag < -kMaxWorkingDays) {
        return check_lag(f.pred, f.succ, f.lag);
      }
      links.add(*pred, *succ, f.kind, f.lag);
    }
    if (succ) next = *succ + 1;
  }
  return ok();
}

// How a row's dates are taken from its offsets.
enum class RowRule : std::uint8_t {
  General,          // start es+1, finish ef, late start ls+1, late finish lf
  StartMilestone,   // dated on its start: es+1 and ls+1 for both ends
  ModelFinish,      // the template's last activity: max(ef,1) and ls+1
  FinishMilestone,  // a free network's finish milestone: max(ef,1) and max(lf,1)
};

// The rows of a computed network, dated through a working-day index
// anchored on the day before `start`. Fails when a date would leave the
// supported range.
Result<ScheduleResult> build_schedule(std::span<const std::string_view> ids,
                                      std::span<const std::int64_t> durations,
                                      std::span<const RowRule> rules, const CpmResult& cpm,
                                      const WorkCalendar& calendar, Day start,
                                      std::uint64_t link_count);

}  // namespace orvel
