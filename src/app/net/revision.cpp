/*
 * Counts data changes across the process and remembers who made the latest. Each bump raises the
 * atomic count, then replaces the changer under its lock. The JSON value joins both with whether
 * the office server runs; the count restarts at zero with the process.
 */
#include "app/net/revision.h"

#include <atomic>
#include <string>

#include "app/net/office_state.h"
#include "core/lock.h"

namespace orvel::net {
namespace {

struct Changer {
  std::int64_t uid = 0;
  std::string by;
};

std::atomic<std::uint64_t> g_rev{0};

PoisonableLock<Changer>& last_changer() {
  static PoisonableLock<Changer> changer;
  return changer;
}

}  // namespace

void bump_sync_revision(std::int64_t uid, std::string_view by) {
  g_rev.fetch_add(1);
  if (auto changer = last_changer().lock()) {
    (*changer)->uid = uid;
    (*changer)->by = std::string(by);
  }
}

json::Value sync_rev_value() {
  Changer copy;
  if (auto changer = last_changer().lock()) copy = **changer;
  const std::uint64_t rev = g_rev.load();
  const bool live = read_office_server_state().running;
  json::Value out = json::Value::object();
  out.set("by", std::move(copy.by));
  out.set("live", live);
  out.set("rev", rev);
  out.set("uid", copy.uid);
  return out;
}

}  // namespace orvel::net
