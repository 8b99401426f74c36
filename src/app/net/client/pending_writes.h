// The linked computer's record of its writes that the main device has not
// answered for yet: a small SQLite database of its own in the data folder
// (kPendingFile), so that no restart or kill of this program forgets one.
// Each write is put down, durably, before its request leaves — a write that
// cannot be put down is not sent — and goes once the main device has
// answered for it, by its own reply or by the record of its id when asked,
// and what was answered has been told to the user who made it. Nobody else
// is told.
//
// A request id stands for one press: a press the page names (PRESS) goes
// again under its id while its outcome is unknown (the page names only a
// form's latest press again). A write sent with no press is always a new
// write. Nothing is matched by its content.
//
// Every write gets the next number of one counter (its "seq"), kept with
// the writes, so that the main device runs no late copy of a write once a
// later one of this computer has run. A write sent again keeps its number,
// unless the main device refused it as out of its order (a folder restored
// from an older copy, a record started again under a clock that is behind,
// a copy of the folder in use elsewhere): then it and the counter move past
// the main device's floor (renumber_write). Writes taken in from the earlier
// versions' record were sent with no number and are asked about with none
// (0), so that the main device never tells one "not run" that it can no
// longer vouch for.
//
// At most kPendingMax writes of unknown outcome wait per main device; past
// that no new write is sent until the main device has answered for some.
// Nothing is told "unknown" unless the main device says it cannot tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel::net {

inline constexpr std::string_view kPendingFile = "net_pending.db";
// The record as the program's earlier versions kept it: read into the
// database once, or set aside when it cannot be read.
inline constexpr std::string_view kOldPendingFile = "net_pending.json";
inline constexpr std::size_t kPendingMax = 64;

// A write about to be sent: the id and number it goes under.
struct WriteSend {
  std::string rid;
  std::uint64_t seq = 0;
  bool again = false;  // the same press sent again: its outcome was unknown
};

// One id to ask the main device about, with its number.
struct PendingAsk {
  std::string rid;
  std::uint64_t seq = 0;
};

// How a send of a write ended.
enum class SendEnd {
  kAnswered,     // the main device answered for the write: it is settled
  kNotAnswered,  // it never got there, or was refused before it could run
  kNoReply,      // it went, and nothing said what became of it
};

// Puts down the write CMD (ARGS) of USER_ID through DEVICE before it is
// sent, under a new id and number or, when it is the latest press PRESS of
// its form sent again while its outcome is unknown, under those it had.
// Fails (the program's text of why, in Arabic) when the write cannot be put
// down: it must not be sent.
Result<WriteSend> begin_write(const std::string& device, std::int64_t user_id,
                              const std::string& cmd, const json::Value& args,
                              const std::string& press);
// The write RID, refused by its main device as out of its order (numbered
// at or below FLOOR, the highest number it has taken from this computer, or
// beyond REACH, the highest it takes now): it and the counter move past
// FLOOR — down to it when the counter is beyond REACH — durably, before it
// is sent again. The number it goes under now.
Result<std::uint64_t> renumber_write(const std::string& rid, std::uint64_t floor,
                                     std::uint64_t reach);
// How the send of RID ended.
void end_write(const std::string& rid, SendEnd end);
// The arguments the write of PRESS and CMD whose outcome is unknown went
// with, to send the same again (an upload's reference, say); none when
// there is no such write.
std::optional<json::Value> pending_args(const std::string& press, const std::string& cmd);

// The writes of unknown outcome DEVICE can be asked about now (none of them
// on its way); those it never can (another main device's) are settled as
// unknown.
std::vector<PendingAsk> writes_to_ask(const std::optional<std::string>& device);
// Whether writes of unknown outcome wait to be asked about.
bool writes_wait_for_outcome();
// Whether kPendingMax writes of DEVICE wait for their outcome: no new one
// is put down until the main device has answered for some (ask first).
bool writes_at_bound(const std::string& device);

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

// A file the main device made for the write CMD (ARGS, PRESS) of USER_ID,
// on its way here now: should this program end before file_came(MARK), the
// write is told as landed with its file not come ("file": true) after the
// next start. MARK is empty when the record could not keep it.
std::string file_coming(std::int64_t user_id, const std::string& cmd, const json::Value& args,
                        const std::string& press);
// The file of MARK came, or its call told the user it did not.
void file_came(const std::string& mark);

// The record is opened from the data folder again at the next use (tests).
void forget_pending_in_memory();

}  // namespace orvel::net
