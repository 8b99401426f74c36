#include "app/net/client/client_calls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch/commands.h"
#include "app/dispatch/gates.h"
#include "app/net/client/client_link.h"
#include "app/net/client/client_transport.h"
#include "app/net/client/pending_writes.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/pairing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/secret_args.h"
#include "app/state.h"
#include "core/crypto.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/json/write.h"
#include "core/text.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

constexpr int kLoginSeconds = 20;
constexpr int kLogoutSeconds = 4;
constexpr int kCallSeconds = 300;
constexpr int kOutcomeSeconds = 20;
// A copy of a write waits on the main device for its first run at most
// that long, then is told the write still runs: the call must outlast it.
static_assert(kCopyWaitsAtMost < std::chrono::seconds(kCallSeconds));

// After a write's reply was lost, the pauses before each time it is asked
// about again: at once (the reply alone was lost), then while the main
// device may be starting again.
constexpr std::array kAskAgainAfter = {0ms, 500ms, 1500ms, 3000ms};
// A write sent again is answered within kCopyWaitsAtMost (its first run
// still going says so): no ask waits out a whole call's time.
constexpr int kAgainSeconds = static_cast<int>(kCopyWaitsAtMost.count()) + 10;
// A write the main device has not answered this long is told as waiting.
constexpr auto kWaitToldAfter = 2s;

// The write of this computer on its way to the main device now (its "cmd"
// and "args"), which the next waits behind; null while none is.
std::mutex g_ahead_mutex;
json::Value g_ahead;

// Tells the page, once kWaitToldAfter has passed, of the write on its way
// (one at a time: a computer's writes take turns), unless its send ended
// first. One thread for the program's life, started with the first write,
// rather than one for each write; after unwatch() returns nothing more is
// told of that write.
class WaitWatch {
 public:
  // The number that unwatch() takes.
  static std::uint64_t watch(AppHandle* app, std::string event) {
    WaitWatch& w = the();
    std::lock_guard g(w.m_);
    w.app_ = app;
    w.event_ = std::move(event);
    w.due_ = std::chrono::steady_clock::now() + kWaitToldAfter;
    if (!w.thread_.joinable())
      w.thread_ = std::jthread([&w](std::stop_token stop) { w.run(stop); });
    w.cv_.notify_all();
    return ++w.watched_;
  }
  // The write WATCH was given for has ended: not told, unless it was.
  static void unwatch(std::uint64_t watch) {
    WaitWatch& w = the();
    std::lock_guard g(w.m_);
    if (w.watched_ == watch) w.app_ = nullptr;
  }

 private:
  static WaitWatch& the() {
    static WaitWatch w;
    return w;
  }
  void run(const std::stop_token& stop) {
    std::unique_lock lock(m_);
    while (!stop.stop_requested()) {
      if (!app_) {
        cv_.wait(lock, stop, [&] { return app_ != nullptr; });
        continue;
      }
      const auto due = due_;
      if (cv_.wait_until(lock, stop, due, [&] { return !app_ || due_ != due; })) continue;
      // Told while the lock is held, so that a send that ends meanwhile
      // waits for it and is never told after it ended.
      if (app_ && due_ == due) {
        app_->emit("write-waits", event_);
        app_ = nullptr;
      }
    }
  }

  std::mutex m_;
  std::condition_variable_any cv_;
  AppHandle* app_ = nullptr;  // none: no write is watched
  std::string event_;
  std::chrono::steady_clock::time_point due_;
  std::uint64_t watched_ = 0;  // the number of the latest watch
  std::jthread thread_;        // last: stopped and joined before the rest goes
};

// Tells the page of a write that waits, by the event "write-waits": {"cmd",
// "args", "press", "why": "behind" (another write of this computer is on
// its way, named in "ahead") or "main" (the main device has not answered
// it yet)}. Each as it begins; the call's own end tells that it ended.
class WaitTeller {
 public:
  WaitTeller(AppHandle* app, const std::string& cmd, const json::Value& args,
             const std::string& press)
      : app_(app), write_(json::Value::object()) {
    write_.set("cmd", cmd);
    write_.set("args", without_secrets(args));
    if (!press.empty()) write_.set("press", press);
  }
  ~WaitTeller() { ended(); }
  WaitTeller(const WaitTeller&) = delete;
  WaitTeller& operator=(const WaitTeller&) = delete;

  // Another write of this computer is on its way: this one waits its turn.
  void behind() {
    std::lock_guard g(g_ahead_mutex);
    json::Value why = write_;
    why.set("why", "behind");
    if (!g_ahead.is_null()) why.set("ahead", g_ahead);
    tell(why);
  }
  // This write takes its turn: told as waiting on the main device unless it
  // is answered (with the asks that go before it) within kWaitToldAfter.
  void going() {
    {
      std::lock_guard g(g_ahead_mutex);
      g_ahead = write_;
      ahead_ = true;
    }
    if (!app_) return;
    json::Value why = write_;
    why.set("why", "main");
    watched_ = WaitWatch::watch(app_, json::write(why));
  }
  // Its send has ended, answered or not, or it was never sent.
  void ended() {
    if (const std::uint64_t watch = std::exchange(watched_, 0)) WaitWatch::unwatch(watch);
    std::lock_guard g(g_ahead_mutex);
    if (std::exchange(ahead_, false)) g_ahead = json::Value();
  }

 private:
  void tell(const json::Value& why) const {
    if (app_) app_->emit("write-waits", json::write(why));
  }

  AppHandle* app_;
  json::Value write_;
  bool ahead_ = false;         // this write is g_ahead
  std::uint64_t watched_ = 0;  // WaitWatch's number for it; 0: not watched
};

// What the main device's answer ANSWER for one id says became of it; none
// while it cannot say yet (the write still runs there).
std::optional<WriteOutcome> outcome_of(const json::Value& answer) {
  if (const json::Value* u = answer.find("unknown"); u && u->is_bool() && u->as_bool())
    return WriteOutcome{"unknown", std::nullopt, std::nullopt};
  const json::Value* landed = answer.find("landed");
  if (!landed || !landed->is_bool()) return std::nullopt;
  std::optional<json::Value> reply;
  if (const json::Value* kept = answer.find("reply"); kept && kept->is_string()) {
    if (auto parsed = json::parse(kept->as_string()); parsed && parsed->is_object())
      reply = std::move(*parsed);
  }
  const json::Value* ok = reply ? reply->find("ok") : nullptr;
  const json::Value* e = reply ? reply->find("err") : nullptr;
  std::optional<std::string> err;
  if (e && e->is_string()) err = e->as_string();
  if (landed->as_bool()) {
    if (ok) return WriteOutcome{"landed", *ok, std::nullopt};
    // A reply not kept, or kept without the secret it carried; else a
    // refusal after its change was stored.
    if (!err || *err == kReplyNotKept)
      return WriteOutcome{"landed", std::nullopt, std::string(kReplyNotKept)};
    if (kept_in_place_of_secret(*err)) return WriteOutcome{"landed", std::nullopt, err};
    return WriteOutcome{"refused", std::nullopt, err};
  }
  if (err && *err != kRequestClosed) return WriteOutcome{"refused", std::nullopt, err};
  return WriteOutcome{"not_run", std::nullopt, std::nullopt};
}

// Asks the main device what became of the writes of unknown outcome, all of
// them whoever made them; one asks at a time.
void ask_outcomes() {
  static std::mutex one_at_a_time;
  std::unique_lock turn(one_at_a_time, std::try_to_lock);
  if (!turn) return;
  std::optional<std::string> device;
  if (auto link = client_link().lock()) device = (*link)->device;
  const std::vector<PendingAsk> asks = writes_to_ask(device);
  if (asks.empty()) return;
  json::Value list = json::Value::array();
  for (const PendingAsk& a : asks) {
    json::Value ask = json::Value::object();
    ask.set("rid", a.rid);
    ask.set("seq", a.seq);
    list.push_back(std::move(ask));
  }
  json::Value body = json::Value::object();
  body.set("asks", std::move(list));
  auto reply = call_sealed_json("/rpc/outcome", std::nullopt, body, kOutcomeSeconds);
  const json::Value* answers = reply ? reply->second.find("ok") : nullptr;
  if (!answers || !answers->is_object()) return;
  for (const PendingAsk& a : asks) {
    const json::Value* answer = answers->find(a.rid);
    if (!answer) continue;
    if (std::optional<WriteOutcome> outcome = outcome_of(*answer)) settle_write(a.rid, *outcome);
  }
}

// After an answer of the main device: asks what became of the writes of
// unknown outcome, and tells the user signed in here of each of his that is
// settled (the event "write-outcomes"). Another user's wait for him.
void ask_and_tell(AppHandle* app) {
  ask_outcomes();
  const std::optional<User> user = client_session_user();
  if (!user || !app) return;
  json::Value told = take_told(user->id);
  if (!told.as_array().empty()) app->emit("write-outcomes", json::write(told));
}

// Whether a write that went out as far as DELIVERY says is still of unknown
// outcome: nothing came back that the main device sealed. A clear refusal
// may be a relay's, sent after the main device ran the write.
bool unanswered(Delivery delivery) {
  return delivery == Delivery::kNoReply || delivery == Delivery::kClearRefusal;
}

// Sends the call BODY. A write (RID given) whose reply was lost is asked
// about again, under the same id, until the main device answers or the
// asks run out; it runs there once whatever the number of asks. DELIVERY
// tells how far the last ask got.
Result<std::pair<long, json::Value>> send_call(const std::optional<std::string>& token,
                                               const json::Value& body, const std::string* rid,
                                               Delivery& delivery) {
  auto reply = call_sealed_json("/rpc/call", token, body, kCallSeconds, &delivery);
  if (reply || !rid || !unanswered(delivery)) return reply;
  for (const auto pause : kAskAgainAfter) {
    std::this_thread::sleep_for(pause);
    reply = call_sealed_json("/rpc/call", token, body, kAgainSeconds, &delivery);
    // A sealed refusal answers for the write too (a session over, say): the
    // main device did not run it under this id.
    if (reply || delivery == Delivery::kAnswered) return reply;
  }
  delivery = Delivery::kNoReply;
  return fail(std::string(kWriteUnknown));
}

bool flag(const json::Value* v, std::string_view key) {
  const json::Value* m = v ? v->find(key) : nullptr;
  return m && m->is_bool() && m->as_bool();
}

// How often a write refused as out of its order is numbered past the floor
// and sent again: once is enough but when another computer sends under this
// one's pairing meanwhile.
constexpr int kSendsPastFloor = 3;

std::optional<std::uint64_t> count_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m && m->type() == json::Type::UInt) return m->as_uint();
  if (m && m->type() == json::Type::Int && m->as_int() >= 0)
    return static_cast<std::uint64_t>(m->as_int());
  return std::nullopt;
}

// The main device's sealed refusal of a write as out of its order: its
// floor, its reach, and whether the number is among those it let go.
struct OutOfOrder {
  std::uint64_t floor = 0;
  std::uint64_t reach = 0;
  bool forgotten = false;
};
std::optional<OutOfOrder> out_of_order(const Result<std::pair<long, json::Value>>& answered,
                                       Delivery delivery) {
  if (!answered || delivery != Delivery::kAnswered) return std::nullopt;
  const json::Value& v = answered->second;
  const std::optional<std::uint64_t> floor = count_member(v, "floor");
  const std::optional<std::uint64_t> reach = count_member(v, "reach");
  if (!floor || !reach || !v.find("err")) return std::nullopt;
  return OutOfOrder{*floor, *reach, flag(&v, "unknown")};
}

// Sends the write SENT (BODY) once more under a number past the main
// device's floor each time its sealed reply refuses it as out of its order
// (a folder restored from an older copy, a record started under a clock
// that is behind, a copy of the folder in use elsewhere): it ran nowhere,
// and goes under its own id, so that it is stored once. ANSWERED and
// DELIVERY are those of the last send.
void send_past_floor(const std::optional<std::string>& token, json::Value& body, WriteSend& sent,
                     Result<std::pair<long, json::Value>>& answered, Delivery& delivery) {
  for (int sends = 0;; ++sends) {
    const std::optional<OutOfOrder> refused = out_of_order(answered, delivery);
    if (!refused) {
      // An earlier main device says only that the number is closed.
      const json::Value* e = answered ? answered->second.find("err") : nullptr;
      if (!sent.again && sends == 0 && e && e->is_string() && e->as_string() == kRequestClosed)
        answered = fail(std::string(kMainDeviceCannotReorder));
      return;
    }
    // Pressed again, its number among those let go: an earlier send of it
    // may have run, and nothing can tell now.
    if (refused->forgotten && sent.again) {
      answered = fail(std::string(kOrderForgotten));
      return;
    }
    if (sends == kSendsPastFloor) {
      answered = fail(std::string(kPairingCopied));
      return;
    }
    auto next = renumber_write(sent.rid, refused->floor, refused->reach);
    if (!next) {
      answered = fail(std::move(next).error());
      return;
    }
    sent.seq = *next;
    body.set("seq", sent.seq);
    answered = send_call(token, body, &sent.rid, delivery);
  }
}

}  // namespace

Result<User> net_login(std::string username, std::string password) {
  json::Value body = json::Value::object();
  body.set("username", std::move(username));
  body.set("password", std::move(password));
  ORVEL_ASSIGN(auto reply, call_sealed_json("/rpc/login", std::nullopt, body, kLoginSeconds));
  const json::Value& value = reply.second;
  if (const json::Value* e = value.find("err"); e && e->is_string()) return fail(e->as_string());
  const json::Value* token = value.find("token");
  if (!token || !token->is_string()) return fail(std::string(kOddReply));
  static const json::Value kNull;
  const json::Value* user_member = value.find("user");
  ORVEL_ASSIGN(User user, json::from_value<User>(user_member ? *user_member : kNull));
  ORVEL_ASSIGN(auto link, client_link().lock());
  link->token = token->as_string();
  link->user = user;
  return user;
}

Status net_logout() {
  std::optional<std::string> token;
  {
    ORVEL_ASSIGN(auto link, client_link().lock());
    token = std::exchange(link->token, std::nullopt);
    link->user.reset();
  }
  if (token) (void)call_sealed_json("/rpc/logout", token, json::Value::object(), kLogoutSeconds);
  return ok();
}

Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args, AppHandle* app,
                             const std::string& press) {
  std::optional<std::string> token;
  std::string device;
  std::int64_t user_id = 0;
  {
    ORVEL_ASSIGN(auto link, client_link().lock());
    token = link->token;
    device = link->device.value_or("");
    if (link->user) user_id = link->user->id;
  }
  if (!token) {
    if (cmd == "session_user") return json::Value();
    if (cmd != "setup_status") return fail(std::string(kSignInFirst));
  }
  json::Value body = json::Value::object();
  body.set("cmd", cmd);
  body.set("args", args ? std::move(*args) : json::Value());
  const bool write = token && runs_once(cmd);
  // One write of this computer at a time, numbered in the order sent: the
  // next waits until the send of the one before has ended, answered or of
  // unknown outcome. Reads go beside them.
  static std::mutex write_turn;
  std::unique_lock turn(write_turn, std::defer_lock);
  std::optional<WaitTeller> waits;
  if (write) {
    waits.emplace(app, cmd, *body.find("args"), press);
    if (!turn.try_lock()) {
      waits->behind();
      turn.lock();
    }
    waits->going();
  }
  std::optional<WriteSend> sent;
  if (write) {
    // At the record's bound the main device is asked first: what it
    // answers makes room, and nothing is told it did not say.
    if (writes_at_bound(device)) ask_and_tell(app);
    auto begun = begin_write(device, user_id, cmd, *body.find("args"), press);
    // A write that cannot be put down first is not sent.
    if (!begun) return fail(std::move(begun).error());
    sent = std::move(*begun);
    // A new press: the writes whose outcome is unknown are asked about
    // first, which closes those that never reached the main device, so that
    // no copy of one still on its way can land after this one.
    if (!sent->again && writes_wait_for_outcome()) ask_and_tell(app);
    body.set("rid", sent->rid);
    body.set("seq", sent->seq);
  }
  Delivery delivery = Delivery::kNotSent;
  auto answered = send_call(token, body, sent ? &sent->rid : nullptr, delivery);
  if (sent) send_past_floor(token, body, *sent, answered, delivery);
  if (waits) waits->ended();
  const json::Value* value = answered ? &answered->second : nullptr;
  const bool session_refused = answered && (answered->first == 401 || flag(value, "relogin"));
  // A copy that found its first run still going says nothing of the write.
  const bool running = flag(value, "running");
  if (sent) {
    SendEnd end = SendEnd::kNotAnswered;
    if (unanswered(delivery) || running)
      end = SendEnd::kNoReply;
    else if (delivery == Delivery::kAnswered && !session_refused)
      end = SendEnd::kAnswered;
    end_write(sent->rid, end);
  }
  if (turn.owns_lock()) turn.unlock();
  // The session is over: what is learnt now waits for its user's sign-in.
  if (session_refused) forget_remote_session();
  // The main device answers: the writes whose outcome was unknown can be
  // asked about now.
  if (delivery == Delivery::kAnswered) ask_and_tell(app);
  // Never sent (the main device refused the connection, say): nothing of
  // it can have landed, and the user hears so at once.
  if (sent && !answered && delivery == Delivery::kNotSent && answered.error() == kMainUnreachable)
    return fail(std::string(kMainUnreachable) + " — " + std::string(kWriteNotSent));
  ORVEL_ASSIGN(auto reply, std::move(answered));
  if (session_refused && cmd == "session_user") return json::Value();
  if (running) return fail(std::string(kWriteUnknown));
  if (const json::Value* e = reply.second.find("err"); e && e->is_string())
    return fail(e->as_string());
  const json::Value* result = reply.second.find("ok");
  return result ? *result : json::Value();
}

Result<std::string> client_session_token() {
  ORVEL_ASSIGN(auto link, client_link().lock());
  if (!link->token) return fail(std::string(kSignInFirst));
  return *link->token;
}

}  // namespace orvel::net
