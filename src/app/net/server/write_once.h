// Writes that linked computers send run at most once per paired device and
// request id, whatever comes between two sends of one: a lost reply, a
// restart or a kill of this program, a new sign-in, other computers' writes,
// time. The record of an id that ran is stored in the write's own
// transaction (store/office_requests.h); its reply is kept beside it once
// made, and a refusal is kept as that id's answer.
//
// A linked computer numbers its writes in the order it sends them and
// sends one at a time. A new id whose number is not above the highest that
// ran or was closed for its computer never runs: a late copy cannot land
// after a later write, whatever the clocks of either computer say. It is
// refused with that floor, sealed, so that its sender — a folder restored
// from an older copy, a record started again under a clock that is behind,
// a copy in use elsewhere — numbers the write past it and sends it again:
// the order never shuts a computer out. A linked
// computer whose reply was lost asks here, by id, what became of its
// writes: landed (with the reply kept), refused (with its reason), never run
// — and the ask closes it, so a copy still on its way never runs — running,
// or, where the record can no longer vouch for the id, unknown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/server/request_gate.h"
#include "core/json/value.h"
#include "core/result.h"

namespace orvel {
class AppState;
}

namespace orvel::net {

// A write that landed but whose reply was not kept (too long, or the
// program ended between the write and its reply): the screen shows it once
// it reads its data again.
inline constexpr std::string_view kReplyNotKept =
    "التعديل اتسجل على الجهاز الرئيسي، بس رده ضاع في السكة — اضغط «تحديث» عشان تشوفه";
// The same id sent with another write.
inline constexpr std::string_view kRequestIdTaken =
    "الطلب ده وصل قبل كده بتعديل تاني تحت نفس الرقم، فما اتنفذش — اضغط تاني";
// An id closed unrun (its sender was told it never ran) comes again.
inline constexpr std::string_view kRequestClosed =
    "التعديل ده ما اتسجلش على الجهاز الرئيسي، واتقال كده لجهازك قبل كده — اضغط تاني لو لسه "
    "عايزه";
// A new id numbered at or below its computer's floor, or beyond what any
// sender's counter reaches: it did not run, and the sealed refusal carries
// the floor ("floor"), the reach ("reach") and, when the number is among
// those let go ("unknown": true), that an earlier send of the id can no
// longer be vouched for. This program numbers the write past the floor and
// sends it once more; only a program of another version shows these words.
inline constexpr std::string_view kOutOfOrder =
    "التعديل ده ما اتسجلش على الجهاز الرئيسي: رقمه مش في ترتيب تعديلات الجهاز ده — حدّث البرنامج "
    "على الجهاز ده لنفس نسخة الجهاز الرئيسي وجرّب تاني";
// A write sent with no number in its computer's order: it comes from a
// program of another version, whose copies this one cannot keep in order.
inline constexpr std::string_view kWriteWithoutOrder =
    "الطلب ده جاي من نسخة تانية من أورفل، فالجهاز الرئيسي ما نفذوش — حدّث البرنامج على الجهاز ده "
    "لنفس نسخة الجهاز الرئيسي وجرّب تاني";
// The same computer's ask while another of its asks is answered.
inline constexpr std::string_view kAskBusy =
    "الجهاز ده لسه بيسأل الجهاز الرئيسي عن تعديلاته — هيسأل تاني بعد شوية";
// A copy waited for its first run as long as it may, and the run goes on:
// the reply carries "running": true besides, and says nothing of the write.
inline constexpr std::string_view kRequestStillRunning =
    "التعديل ده لسه شغال على الجهاز الرئيسي — أول ما يخلص هتعرف اتسجل ولا لأ";

// How long a copy waits for its id's first run. An ask waits for nothing.
inline constexpr std::chrono::seconds kCopyWaitsAtMost{30};

// A linked computer's counter starts at its clock in microseconds and grows
// by one a write, or moves just past the floor: no sender's number lies
// further ahead of this device's clock in microseconds — or of the floor,
// when this device's clock was set back — than a day. A write or an ask
// numbered beyond that reach (order_reach, given the computer's FLOOR) is
// refused and moves no floor.
inline constexpr std::int64_t kOrderReachMarginMicros = 24LL * 3600 * 1000 * 1000;
std::int64_t order_reach(std::int64_t floor);

// A write a linked computer sent under an id, numbered SEQ (from 1) in its
// computer's order.
struct WriteRequest {
  std::string device;
  std::string rid;
  std::int64_t seq = 0;
  std::string body_hash;  // the asking user, the command and its arguments
};

// The hash that tells two writes under one id apart, over the arguments
// without their secrets (a password never enters it).
std::string write_body_hash(std::int64_t user_id, std::string_view cmd, const json::Value& args);

// The reply to REQUEST, as text: RUN's ({"ok":…} or {"err":…}) when its
// id is new and its number above its computer's floor, else the reply it
// had, or kOutOfOrder for a new id at or below the floor or beyond the
// reach. While RUN runs, the first
// transaction that changes data stores the id's entry with its change; a
// reply {"ok":…} is kept beside it, and a refusal that changed nothing is
// kept as the id's answer — but for one that says nothing of the write (the
// session is over, this program is closing), which leaves the id free. A
// copy whose first run outlasts WAITS is answered kRequestStillRunning with
// "running": true. A reply {"ok":…} that carries a live secret goes to the
// sender alone: {"err": SECRET_KEPT} is kept in its place (secret_args.h).
std::string run_write_once(AppState& state, RequestGate& gate, const WriteRequest& request,
                           const std::function<json::Value()>& run,
                           std::chrono::milliseconds waits = kCopyWaitsAtMost,
                           std::optional<std::string_view> secret_kept = std::nullopt);

// One id a linked computer asks about, with its number in that computer's
// order (0 when it does not say).
struct OutcomeAsk {
  std::string rid;
  std::int64_t seq = 0;
};

// The key under which DEVICE's ask of what became of its writes holds the
// gate: one ask of a computer is answered at a time.
std::string ask_gate_key(const std::string& device);

// What became of DEVICE's writes ASKS, as a JSON object by id (an id asked
// twice is one): {"landed": true, "reply": its text (absent when not kept)},
// {"landed": false, "reply": the refusal}, {"landed": false} for an id that
// never ran — closed here, so no copy of it runs later — {"unknown": true}
// where the record cannot vouch for the id (its number is among those let
// go, or it has none: a write of a version that did not number them), or
// {"running": true} while its run goes on. An id numbered beyond the reach
// never ran: it is told so without moving the floor. Waits for no run and no
// other ask: one transaction for all the ids.
Result<json::Value> write_outcomes(AppState& state, const RequestGate& gate,
                                   const std::string& device, const std::vector<OutcomeAsk>& asks);

// Lets DEVICE's entries go (it was revoked), a few at a time, the database
// free between.
Status forget_device_writes(AppState& state, const std::string& device);

}  // namespace orvel::net
