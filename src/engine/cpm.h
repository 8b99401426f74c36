// The critical-path core shared by both schedulers: a network of numbered
// nodes with durations, minimum starts and typed, lagged links, run through
// one topological order, a forward and a backward pass, in working days.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Nodes are 0..durations.size()-1 (fewer than 2^30); node i has a minimum start when
// i < min_starts.size() (negative ones count as none). Every link's nodes must
// be below the node count. On a cycle, returns the node numbers left outside
// the topological order, ascending (the cycle and everything behind it).
std::expected<CpmResult, std::vector<std::size_t>> compute_cpm(
    std::span<const std::int64_t> durations, std::span<const std::int64_t> min_starts,
    std::span<const CpmLink> links, std::optional<std::int64_t> fixed_finish);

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

// Node numbers of a network by activity id: one open-addressing table in a
// plain array, built once per schedule. When an id occurs twice the later
// node wins. The ids must outlive the table.
class NodeIds {
 public:
  explicit NodeIds(std::span<const std::string_view> ids);
  std::optional<std::uint32_t> find(std::string_view id) const { return find(id, hash(id)); }

  // Many lookups in a row: hash each id and prefetch its slot first, then
  // find it with that hash, so that the memory reads of a batch overlap
  // instead of waiting one after another on a table larger than the cache.
  static std::size_t hash(std::string_view id);
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  std::optional<std::uint32_t> find(std::string_view id, std::size_t hash) const;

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
};

// One link as typed: the ids at its ends, its kind and its lag.
struct LinkFields {
  std::string_view pred;
  std::string_view succ;
  RelKind kind = RelKind::FS;
  std::int64_t lag = 0;
};

// Appends the link pred -> succ when both are nodes; other links are dropped
// without a message. Refuses a lag beyond kMaxWorkingDays. The second form
// takes the nodes already looked up.
Status append_link(const NodeIds& node_of, std::string_view pred, std::string_view succ,
                   RelKind kind, std::int64_t lag, std::vector<CpmLink>& links);
Status append_link(const LinkFields& link, std::optional<std::uint32_t> pred,
                   std::optional<std::uint32_t> succ, std::vector<CpmLink>& links);

// append_link for every item of a list, in list order, each read through
// get(item) -> LinkFields. The ids of a batch of links are hashed and their
// slots prefetched before the batch is looked up; a successor named again
// by the next link (link lists are mostly grouped by one end) is not looked
// up twice.
template <class T, class Get>
Status append_links(const NodeIds& node_of, std::span<const T> list, Get get,
                    std::vector<CpmLink>& links) {
  constexpr std::size_t kBatch = 16;
  std::size_t hashes[2 * kBatch];
  bool same_succ[kBatch];
  std::optional<std::uint32_t> succ;
  for (std::size_t first = 0; first < list.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, list.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      const LinkFields f = get(list[i]);
      hashes[2 * k] = NodeIds::hash(f.pred);
      node_of.prefetch(hashes[2 * k]);
      same_succ[k] = i > 0 && get(list[i - 1]).succ == f.succ;
      if (same_succ[k]) continue;
      hashes[2 * k + 1] = NodeIds::hash(f.succ);
      node_of.prefetch(hashes[2 * k + 1]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const LinkFields f = get(list[first + k]);
      if (!same_succ[k]) succ = node_of.find(f.succ, hashes[2 * k + 1]);
      ORVEL_TRY(append_link(f, node_of.find(f.pred, hashes[2 * k]), succ, links));
    }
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
