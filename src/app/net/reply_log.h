// Writes that linked computers send run at most once per paired device and
// request id, whatever comes between two sends of one: a lost reply, a
// restart or a kill of this program, a new sign-in, other computers' writes,
// time. The record of an id that ran is stored in the write's own
// transaction (store/office_requests.h); its reply is kept beside it once
// made. A linked computer whose reply was lost asks here, by id, what became
// of its writes: landed (with the reply kept), or never run — and an id
// answered as never run is closed, so a late copy of it never runs either.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// One run at a time for each device and id: a copy that comes while the
// first still runs waits for it, then reads what it left.
class RequestGate {
 public:
  class Hold {
   public:
    Hold(RequestGate& gate, std::string key);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    RequestGate& gate_;
    std::string key_;
  };
  // How many requests wait for another's run of their id.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::size_t waiting_ = 0;
};

// A write a linked computer sent under an id.
struct WriteRequest {
  std::string device;
  std::string rid;
  std::string body_hash;  // the asking user, the command and its arguments
};

// The hash that tells two writes under one id apart.
std::string write_body_hash(std::int64_t user_id, std::string_view cmd, const json::Value& args);

// The reply to REQUEST, as text: RUN's ({"ok":…} or {"err":…}) when
// its id is new, else the reply it had. While RUN runs, the first
// transaction that changes data stores the id's entry with its change; a
// reply {"ok":…} is kept beside it. A refusal that changed nothing leaves
// the id free: nothing landed, and the next send runs it. Fails (with the
// database's text) only when the record cannot be read or written.
std::string run_write_once(AppState& state, RequestGate& gate, const WriteRequest& request,
                           const std::function<json::Value()>& run);

// What became of DEVICE's writes RIDS, as a JSON object by id: {"landed":
// true, "reply": the reply's text (absent when not kept)} or {"landed":
// false} for an id that never ran, which is closed here. An entry whose id
// was answered to the same device is not told twice apart: both are kept.
Result<json::Value> write_outcomes(AppState& state, RequestGate& gate, const std::string& device,
                                   const std::vector<std::string>& rids);

}  // namespace orvel::net
