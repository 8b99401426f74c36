// The record of the writes paired computers sent, by device and request id
// (table `office_requests`). A write's entry is stored in the write's own
// transaction, so a write and the record that it ran are never apart: sent
// again after its reply was lost, after a restart, a kill or a new sign-in,
// it is answered from here and never runs twice. An id the sender gave up
// on is closed unrun, so that a late copy of it never runs either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/db.h"

namespace orvel {

struct OfficeRequest {
  std::string body_hash;             // what was asked under the id (hex)
  bool landed = false;               // it ran; false: closed without running
  std::optional<std::string> reply;  // the reply it had, once kept
};

// Entries are kept at least this long (the sender asks within a day).
inline constexpr std::int64_t kOfficeRequestKeepSeconds = 2 * 24 * 3600;
// A reply longer than this is not kept: the entry still says it landed.
inline constexpr std::size_t kOfficeReplyKeptMax = 256 * 1024;

// The entry of DEVICE's id RID, or none.
Result<std::optional<OfficeRequest>> find_office_request(Connection& conn,
                                                         const std::string& device,
                                                         const std::string& rid);

// Stores the entry of DEVICE's id RID unless one is there; AT in Unix seconds.
Status record_office_request(Connection& conn, const std::string& device, const std::string& rid,
                             const OfficeRequest& entry, std::int64_t at);

// Keeps REPLY in the landed entry of DEVICE's id RID (not when too long).
Status keep_office_reply(Connection& conn, const std::string& device, const std::string& rid,
                         const std::string& reply);

// Lets go of the entries older than kOfficeRequestKeepSeconds before NOW.
Status prune_office_requests(Connection& conn, std::int64_t now);

}  // namespace orvel
