#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/cmd/net.h"
#include "app/cmd/qa.h"
#include "app/dispatch/router.h"
#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_link.h"
#include "app/net/client/client_transport.h"
#include "app/net/client/pending_writes.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_server_testing.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/crypto.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "store/office_requests.h"
#include "store/users.h"

namespace orvel::net {
namespace {

// A write sent again under its request id, as a linked computer sends it
// after its reply was lost, runs once and gets the reply it had, whatever
// came between: a new sign-in, the server started again. The same id with
// another write is refused; a write without an id or a number in its
// computer's order is not run, and a read runs as ever.
TEST_F(OfficeServerTest, AWriteSentAgainUnderItsIdRunsOnceWhateverComesBetween) {
  set_client_session_source(&client_session_user);
  pair_and_link();
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  NewProjectInput in;
  in.code = "V-1";
  in.name = "فيلا";
  in.model_idx = 13;
  in.start = 20000;
  ASSERT_TRUE(create_project(*state_, in));
  ASSERT_TRUE(logout(*state_));
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token = client_session_token().value();
  auto duration = [&] {
    auto db = state_->db.lock();
    return *sql::query_i64(**db,
                           "SELECT CAST(manual_dur AS INTEGER) FROM prj_activities WHERE "
                           "project_id=1 AND act_id='A'");
  };
  auto entries = [&](std::string_view where) {
    auto db = state_->db.lock();
    return *sql::query_i64(**db,
                           "SELECT count(*) FROM office_requests WHERE " + std::string(where));
  };
  auto send = [&](const std::string& session, const std::string& body) {
    auto reply = call_sealed_json("/rpc/call", session, json::parse(body).value(), 5);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? json::write(reply->second) : std::string();
  };
  auto err = [](std::string_view text) {
    return std::string(R"({"err":")") + std::string(text) + "\"}";
  };
  auto write = [](int dur, std::string_view rid, int seq) {
    return R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":)" +
           std::to_string(dur) + R"(},"rid":")" + std::string(rid) + R"(","seq":)" +
           std::to_string(seq) + "}";
  };
  const std::string first = send(token, write(7, "id-1", 1));
  EXPECT_TRUE(first.starts_with(R"({"ok":)")) << first;
  EXPECT_EQ(duration(), 7);
  EXPECT_EQ(entries("rid='id-1' AND landed=1 AND reply IS NOT NULL"), 1);
  // Between two sends of id-1 the duration moves on: a second run would
  // set it back to 7.
  send(token, write(8, "id-2", 2));
  EXPECT_EQ(send(token, write(7, "id-1", 1)), first);
  EXPECT_EQ(duration(), 8);
  EXPECT_EQ(send(token, write(9, "id-1", 9)), err(kRequestIdTaken)) << "another write, one id";
  EXPECT_EQ(duration(), 8);

  // A new session of the computer, then the server started again: the
  // record of the id stays.
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string again = client_session_token().value();
  ASSERT_NE(again, token);
  // The session a later sign-in of the same computer ended, used again, is
  // another computer's under the same pairing: it is told so.
  EXPECT_EQ(send(token, write(7, "id-1", 1)), err(kSessionTakenElsewhere));
  EXPECT_EQ(send(again, write(7, "id-1", 1)), first);
  stop_office_server();
  start_server();
  (*client_link().lock())->server = base();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  EXPECT_EQ(send(client_session_token().value(), write(7, "id-1", 1)), first);
  EXPECT_EQ(duration(), 8);

  // The write landed, and the program ended before its reply was kept.
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(sql::execute(**db, "UPDATE office_requests SET reply=NULL WHERE rid='id-2'"));
  }
  EXPECT_EQ(send(client_session_token().value(), write(8, "id-2", 2)), err(kReplyNotKept));

  // A refusal is kept as the id's answer; a read is not recorded, and a
  // write without an id or a number is not run.
  const std::string token3 = client_session_token().value();
  const std::string missing = R"({"cmd":"set_duration","args":{"projectId":1,"actId":"NONE",)"
                              R"("dur":3},"rid":"id-3","seq":3})";
  const std::string refused = send(token3, missing);
  EXPECT_TRUE(refused.starts_with(R"({"err":)")) << refused;
  EXPECT_EQ(send(token3, missing), refused);
  send(token3, R"({"cmd":"list_projects","args":{},"rid":"id-4"})");
  for (const char* unordered :
       {R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":5}})",
        R"({"cmd":"set_duration","args":{"projectId":1,"actId":"A","dur":5},"rid":"id-5"})"})
    EXPECT_EQ(send(token3, unordered), err(kWriteWithoutOrder));
  EXPECT_EQ(duration(), 8);
  send(token3, write(5, "id-5", 5));
  EXPECT_EQ(duration(), 5);
  EXPECT_EQ(entries("1"), 4) << "id-1, id-2, id-3 and id-5 alone";

  // Asked what became of its ids, the computer hears each; an id that never
  // ran is closed, and a late copy of it, or of any write numbered before
  // it, runs nothing.
  auto outcomes =
      call_sealed_json("/rpc/outcome", std::nullopt,
                       json::parse(R"({"asks":[{"rid":"id-1","seq":1},{"rid":"id-3","seq":3},)"
                                   R"({"rid":"id-9","seq":9}]})")
                           .value(),
                       5);
  ASSERT_TRUE(outcomes) << outcomes.error();
  const json::Value* ok = outcomes->second.find("ok");
  ASSERT_TRUE(ok) << json::write(outcomes->second);
  json::Value landed = json::Value::object();
  landed.set("landed", true);
  landed.set("reply", first);
  EXPECT_EQ(json::write(*ok->find("id-1")), json::write(landed));
  json::Value told_refused = json::Value::object();
  told_refused.set("landed", false);
  told_refused.set("reply", refused);
  EXPECT_EQ(json::write(*ok->find("id-3")), json::write(told_refused));
  EXPECT_EQ(json::write(*ok->find("id-9")), R"({"landed":false})");
  for (const auto& [rid, seq] : {std::pair("id-9", 9), std::pair("id-6", 6)}) {
    const std::string refused = send(token3, write(4, rid, seq));
    EXPECT_TRUE(refused.starts_with(R"({"err":")" + std::string(kOutOfOrder) + R"(","floor":9,)"))
        << refused;
  }
  EXPECT_EQ(duration(), 5);
  for (const char* bad :
       {R"({"asks":"id-1"})", R"({"asks":[1]})", R"({"rids":["id-1"]})", R"({})"}) {
    auto refused = call_sealed_json("/rpc/outcome", std::nullopt, json::parse(bad).value(), 5);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->second.find("err")) << bad;
  }
}

// One ask of a computer at a time: while one is answered (its hold taken
// here), another of the same computer is told at once to ask again later,
// and waits for nothing; another computer's ask is answered; once the first
// ends, the next is answered.
TEST_F(OfficeServerTest, AComputerHasOneAskAnsweredAtATime) {
  auto ask = [](int seq) {
    json::Value one = json::Value::object();
    one.set("rid", "never-" + std::to_string(seq));
    one.set("seq", seq);
    json::Value asks = json::Value::array();
    asks.push_back(std::move(one));
    json::Value body = json::Value::object();
    body.set("asks", std::move(asks));
    auto answered = call_sealed_json("/rpc/outcome", std::nullopt, body, 20);
    return answered ? json::write(answered->second) : answered.error();
  };
  pair_and_link("جهاز تاني");
  const ClientLink other_link = **client_link().lock();
  const std::string device = pair_and_link("سائل");
  {
    RequestGate::Hold answering(office_state().requests, ask_gate_key(device),
                                std::chrono::steady_clock::now());
    ASSERT_TRUE(answering.held());
    EXPECT_EQ(ask(1), R"({"err":")" + std::string(kAskBusy) + "\"}");
    const ClientLink asking = **client_link().lock();
    **client_link().lock() = other_link;
    EXPECT_EQ(ask(1), R"({"ok":{"never-1":{"landed":false}}})") << "another computer";
    **client_link().lock() = asking;
  }
  EXPECT_EQ(ask(1), R"({"ok":{"never-1":{"landed":false}}})");
}

// A paired computer asks about ids it never sent, by the thousand, with no
// session: the ids it closes leave no entry, only its order; each ask is
// answered at once; a write of another computer meanwhile lands as ever;
// revoked, the computer's entries and order go with it.
TEST_F(OfficeServerTest, AComputerAskingAboutIdsItNeverSentStaysWithinItsBound) {
  const std::string greedy = pair_and_link("كتير الأسئلة");
  const ClientLink asking = **client_link().lock();
  auto rows = [&](const std::string& device) {
    auto db = state_->db.lock();
    return *sql::query_i64(**db, "SELECT count(*) FROM office_requests WHERE device=?", device);
  };
  for (int ask = 0; ask < 200; ++ask) {
    json::Value asks = json::Value::array();
    for (int i = 0; i < 256; ++i) {
      json::Value one = json::Value::object();
      one.set("rid", "made-up-" + std::to_string(ask * 256 + i));
      one.set("seq", ask * 256 + i + 1);
      asks.push_back(std::move(one));
    }
    json::Value body = json::Value::object();
    body.set("asks", std::move(asks));
    auto answered = call_sealed_json("/rpc/outcome", std::nullopt, body, 20);
    ASSERT_TRUE(answered) << answered.error();
    ASSERT_TRUE(answered->second.find("ok")) << json::write(answered->second);
  }
  EXPECT_EQ(rows(greedy), 0);
  {
    auto db = state_->db.lock();
    EXPECT_EQ(office_order(**db, greedy)->floor, 200 * 256);
  }

  // Another computer's write lands, and is recorded, beside it.
  const std::string other = pair_and_link("جهاز تاني");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  ASSERT_TRUE(net_call("qa_gate_set", json::parse(R"({"on":true})").value()));
  EXPECT_EQ(rows(other), 1);

  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  ASSERT_TRUE(net_device_revoke(*state_, *asking.device));
  EXPECT_EQ(rows(greedy), 0);
  EXPECT_EQ(rows(other), 1);
  auto db = state_->db.lock();
  EXPECT_EQ(office_order(**db, greedy)->floor, 0);
}

// The events "write-waits" told so far, as {"press", "why", "ahead" cmd}.
std::vector<json::Value> waits_told(platform::FakeShell& shell) {
  std::lock_guard g(shell.mutex);
  std::vector<json::Value> out;
  for (const auto& [name, payload] : shell.events)
    if (name == "write-waits") out.push_back(json::parse(payload).value());
  return out;
}
bool told_waiting(platform::FakeShell& shell, const std::string& press, const std::string& why) {
  for (const json::Value& w : waits_told(shell))
    if (w.find("press") && w.find("press")->as_string() == press &&
        w.find("why")->as_string() == why)
      return true;
  return false;
}

// One write of a computer at a time: while the main device is busy with
// the first (its database held here), the second is not sent, and the page
// is told within seconds which waits and why — the first on the main
// device, the second behind the first, named. Both land, in the order
// pressed.
TEST_F(OfficeServerTest, AComputersWritesGoOneAtATimeAndAWriteThatWaitsIsTold) {
  pair_and_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  auto gate = [&](bool on, const std::string& press) {
    return net_call("qa_gate_set", json::parse(on ? R"({"on":true})" : R"({"on":false})").value(),
                    app_.get(), press);
  };
  std::optional<Result<json::Value>> first, second;
  std::thread a, b;
  {
    auto busy = state_->db.lock();
    ASSERT_TRUE(busy);
    a = std::thread([&] { first = gate(true, "p-1"); });
    EXPECT_TRUE(testing_support::wait_until([&] { return told_waiting(shell_, "p-1", "main"); }))
        << "the first write waits on the main device, untold";
    b = std::thread([&] { second = gate(false, "p-2"); });
    EXPECT_TRUE(testing_support::wait_until([&] { return told_waiting(shell_, "p-2", "behind"); }))
        << "the second write did not wait for the first";
    for (const json::Value& w : waits_told(shell_))
      if (w.find("why")->as_string() == "behind") {
        ASSERT_TRUE(w.find("ahead")) << json::write(w);
        EXPECT_EQ(json::write(*w.find("ahead")),
                  R"({"cmd":"qa_gate_set","args":{"on":true},"press":"p-1"})");
      }
  }
  a.join();
  b.join();
  ASSERT_TRUE(first && *first) << (first ? first->error() : "no answer");
  ASSERT_TRUE(second && *second) << (second ? second->error() : "no answer");
  ASSERT_TRUE(login(*state_, "admin", "secret-pass"));
  EXPECT_FALSE(*qa_gate_get(*state_)) << "the second write ran first";
}

// At the bound of the record (kPendingMax writes of unknown outcome) the
// main device is asked about them before a new write is refused: those
// that never reached it are told "not run", and the new write goes.
TEST_F(OfficeServerTest, AtTheRecordsBoundTheMainDeviceIsAskedBeforeAWriteIsRefused) {
  const std::string device = pair_and_link();
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::int64_t user = client_session_user()->id;
  for (std::size_t i = 0; i < kPendingMax; ++i) {
    auto w = begin_write(device, user, "qa_gate_set",
                         json::parse(i % 2 ? R"({"on":true})" : R"({"on":false})").value(), "");
    ASSERT_TRUE(w) << w.error();
    end_write(w->rid, SendEnd::kNoReply);
  }
  ASSERT_TRUE(writes_at_bound(device));
  auto pressed = net_call("qa_gate_set", json::parse(R"({"on":true})").value(), app_.get(), "p");
  ASSERT_TRUE(pressed) << pressed.error();
  std::size_t not_run = 0;
  {
    std::lock_guard g(shell_.mutex);
    for (const auto& [name, payload] : shell_.events)
      if (name == "write-outcomes") {
        const json::Value list = json::parse(payload).value();
        for (const json::Value& told : list.as_array())
          if (told.find("outcome")->as_string() == "not_run") ++not_run;
      }
  }
  EXPECT_EQ(not_run, kPendingMax);
  EXPECT_FALSE(writes_at_bound(device));
}

}  // namespace
}  // namespace orvel::net
