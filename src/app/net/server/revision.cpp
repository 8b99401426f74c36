#include "app/net/server/revision.h"

#include <string>

#include "app/net/server/office_state.h"
#include "core/lock.h"

namespace orvel::net {
namespace {

// The revision and who moved it last change together: a reader that saw the
// new number with the old name would tell of the wrong person's change.
struct Changer {
  std::uint64_t rev = 0;
  std::int64_t uid = 0;
  std::string by;
};

PoisonableLock<Changer>& last_changer() {
  static PoisonableLock<Changer> changer;
  return changer;
}

}  // namespace

void bump_sync_revision(std::int64_t uid, std::string_view by) {
  if (auto changer = last_changer().lock()) {
    ++(*changer)->rev;
    (*changer)->uid = uid;
    (*changer)->by = std::string(by);
  }
}

json::Value sync_rev_value() {
  Changer copy;
  if (auto changer = last_changer().lock()) copy = **changer;
  const bool live = read_office_server_state().running;
  json::Value out = json::Value::object();
  out.set("by", std::move(copy.by));
  out.set("live", live);
  out.set("rev", copy.rev);
  out.set("uid", copy.uid);
  return out;
}

}  // namespace orvel::net
