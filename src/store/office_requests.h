// The record of the writes paired computers sent, by device and request id
// (table `office_requests`). A write's entry is stored in the write's own
// transaction, so a write and the record that it ran are never apart: sent
// again after its reply was lost, after a restart, a kill or a new sign-in,
// it is answered from here and never runs twice. A refused write keeps its
// refusal, so that a copy of it that comes later never runs.
//
// Each computer numbers its writes in the order it sends them (`seq`); its
// order (table `office_order`) keeps the highest number that ran or was
// closed, below which no new id runs — a late copy never lands after a
// later write of its computer, nor after its id was told it never ran —
// and the highest number among the entries let go, up to which an id
// without an entry can no longer be vouched for.
//
// The record is bounded. Entries go kOfficeRequestKeepSeconds after they
// were made, a few at a time (prune_office_requests); each computer keeps
// the replies of its kOfficeRepliesKept latest entries, none longer than
// kOfficeReplyKeptMax, and at most kOfficeUnrunKept entries that were refused;
// a revoked computer's entries go with it (forget_device_requests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/db.h"

namespace orvel {

struct OfficeRequest {
  std::string body_hash;  // what was asked under the id (hex); empty: not known
  std::int64_t seq = 0;   // its number in its computer's order
  bool landed = false;    // it ran; false: refused, or closed without running
  // The reply it had, once kept: a landed write's reply, or the refusal of
  // one that was refused (none for an id closed unrun).
  std::optional<std::string> reply;
};

// Entries are kept this long: longer than a linked computer asks about its
// writes (a week), so that an id it asks about is never let go unasked.
inline constexpr std::int64_t kOfficeRequestKeepSeconds = 9 * 24 * 3600;
// A reply longer than this is not kept: the entry still says it landed.
inline constexpr std::size_t kOfficeReplyKeptMax = 64 * 1024;
// Per paired computer: the latest entries whose replies are kept, and the
// entries that never ran (the oldest go first past either bound).
inline constexpr std::int64_t kOfficeRepliesKept = 2048;
inline constexpr std::int64_t kOfficeUnrunKept = 4096;
// Entries let go in one step: a step holds the database a few milliseconds,
// whatever the size of the replies it lets go.
inline constexpr std::int64_t kOfficePruneStep = 64;

// The entry of DEVICE's id RID, or none.
Result<std::optional<OfficeRequest>> find_office_request(Connection& conn,
                                                         const std::string& device,
                                                         const std::string& rid);

// DEVICE's order: the highest number that ran or was closed (`floor`), and
// the highest among its entries let go (`pruned_through`); 0 for none.
struct OfficeOrder {
  std::int64_t floor = 0;
  std::int64_t pruned_through = 0;
};
Result<OfficeOrder> office_order(Connection& conn, const std::string& device);

// Raises DEVICE's floor to SEQ, unless it is higher already: no new id
// numbered SEQ or below runs from now on.
Status raise_office_floor(Connection& conn, const std::string& device, std::int64_t seq);

// Stores the entry of DEVICE's id RID unless one is there, and raises the
// floor to its number; AT in Unix seconds. The device's oldest kept reply
// goes past kOfficeRepliesKept.
Status record_office_request(Connection& conn, const std::string& device, const std::string& rid,
                             const OfficeRequest& entry, std::int64_t at);

// Keeps REPLY in the landed entry of DEVICE's id RID (not when too long).
Status keep_office_reply(Connection& conn, const std::string& device, const std::string& rid,
                         const std::string& reply);

// Lets the entries of DEVICE that never ran go, oldest first, past
// kOfficeUnrunKept.
Status bound_unrun_requests(Connection& conn, const std::string& device);

// Lets go of up to kOfficePruneStep entries older than
// kOfficeRequestKeepSeconds before NOW, each device's pruned_through raised
// past their numbers; true when older ones are left.
Result<bool> prune_office_requests(Connection& conn, std::int64_t now);

// Lets go of up to kOfficePruneStep entries of DEVICE, and of its order with
// the last of them; true when some are left.
Result<bool> forget_device_requests(Connection& conn, const std::string& device);

}  // namespace orvel
