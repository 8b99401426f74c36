// The linked computer's record of its writes that the main device has not
// answered for yet, kept on disk (kPendingFile in the data folder) so that
// no restart or kill of this program forgets one. Each write is put down
// before its request leaves and goes once the main device has answered for
// it — by its own reply, or by the record of its id when asked — and what
// was answered has been told to the user who made it. Nobody else is told.
//
// A request id stands for one press of one form: the same press sent again
// while its outcome is unknown goes under the same id. A press the page
// names (PRESS) is that press; a write sent without one counts as pressed
// again when its command and arguments are the same and no other write of
// this computer was answered since it was last sent.
//
// Ages are wall-clock: a write first sent more than kAskWithinMs ago is not
// asked about any more and is told as unknown. At most kPendingMax writes
// wait for their outcome; past that the oldest is told as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace orvel::net {

inline constexpr std::string_view kPendingFile = "net_pending.json";
// The main device keeps its record of ids nine days; this computer asks
// within a week of a write's first send.
inline constexpr std::int64_t kAskWithinMs = 7LL * 24 * 3600 * 1000;
inline constexpr std::size_t kPendingMax = 64;

// A write about to be sent: the id it goes under.
struct WriteSend {
  std::string rid;
  bool again = false;  // the same press sent again: its outcome was unknown
};

// One id to ask the main device about, with the times it was first and last
// sent (milliseconds since 1970 by this computer's clock).
struct PendingAsk {
  std::string rid;
  std::int64_t first_ms = 0;
  std::int64_t last_ms = 0;
};

// How a send of a write ended.
enum class SendEnd {
  kAnswered,     // the main device answered for the write: it is settled
  kNotAnswered,  // it never got there, or was refused before it could run
  kNoReply,      // it went, and nothing said what became of it
};

// Puts down the write CMD (ARGS) of USER_ID through DEVICE before it is
// sent, under a new id or, when it is the same press sent again, its id.
// NOW_MS: this computer's clock.
WriteSend begin_write(const std::string& device, std::int64_t user_id, const std::string& cmd,
                      const json::Value& args, const std::string& press, std::int64_t now_ms);
// The same write is sent again under RID (asked about again after a lost
// reply): its last send moves to NOW_MS.
void resend_write(const std::string& rid, std::int64_t now_ms);
// How the send of RID ended.
void end_write(const std::string& rid, SendEnd end);
// The arguments the write of PRESS and CMD whose outcome is unknown went
// with, to send the same again (an upload's reference, say); none when
// there is no such write.
std::optional<json::Value> pending_args(const std::string& press, const std::string& cmd);

// The writes of unknown outcome DEVICE can be asked about now (none of them
// on its way); those it never can (another main device's, first sent more
// than kAskWithinMs before NOW_MS) are settled as unknown.
std::vector<PendingAsk> writes_to_ask(const std::optional<std::string>& device,
                                      std::int64_t now_ms);
// Whether writes of unknown outcome wait to be asked about.
bool writes_wait_for_outcome();

// The main device's answer for RID, or none when it said nothing of it:
// "landed" with "ok" (the reply's value) or "err" (its reply was not
// kept), "refused" with "err", "not_run", "unknown".
struct WriteOutcome {
  std::string outcome;
  std::optional<json::Value> ok;
  std::optional<std::string> err;
};
void settle_write(const std::string& rid, const WriteOutcome& outcome);

// What became of USER_ID's writes that is not told yet, taken from the
// record: an array of {"cmd", "args", "press" (when the page named one),
// "outcome", and "ok", "err" or "file": true (a file the main device made
// for it that never came here)}.
json::Value take_told(std::int64_t user_id);

// The record is read from the data folder again at the next use (tests).
void forget_pending_in_memory();

}  // namespace orvel::net
