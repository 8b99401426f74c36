#include "app/net/server/write_once.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "app/cmd/commands_testing.h"
#include "app/net/wire/secret_args.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/lock.h"
#include "core/wait_testing.h"
#include "store/backup.h"
#include "store/db.h"
#include "store/office_requests.h"
#include "store/settings.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

// A main device's state over a database file, and the gate of its ids.
struct Office {
  Office() { open(file.path); }
  // Over the database at PATH, brought up to date.
  explicit Office(const std::string& path) { open(path); }
  void open(const std::string& path) {
    auto writer = open_database(path);
    EXPECT_TRUE(writer) << writer.error();
    state = std::make_unique<AppState>(path, std::move(*writer), std::nullopt);
  }
  std::int64_t count(const std::string& sql) {
    auto db = state->db.lock();
    return *sql::query_i64(**db, sql);
  }
  void exec(const std::string& sql) {
    auto db = state->db.lock();
    ASSERT_TRUE((*db)->exec(sql));
  }
  // A write that stores KEY=VALUE in one transaction, as a command does.
  std::string store(const std::string& key, const std::string& value) {
    auto db = state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    if (!tx || !set_setting(**db, key, value) || !tx->commit()) return R"({"err":"x"})";
    return R"({"ok":")" + value + "\"}";
  }
  std::string send(const WriteRequest& request, const std::function<std::string()>& run,
                   std::chrono::milliseconds waits = kCopyWaitsAtMost,
                   std::optional<std::string_view> secret_kept = std::nullopt) {
    return run_write_once(
        *state, gate, request, [&] { return json::parse(run()).value(); }, waits, secret_kept);
  }
  json::Value ask(const std::string& device, const std::vector<OutcomeAsk>& asks) {
    auto outcomes = write_outcomes(*state, gate, device, asks);
    EXPECT_TRUE(outcomes) << outcomes.error();
    return outcomes ? *outcomes : json::Value();
  }
  testing_support::TestDatabaseFile file;
  std::unique_ptr<AppState> state;
  RequestGate gate;
};

const WriteRequest kFirst{"dev-a", "id-1", 1, "hash-1"};

std::string err_text(std::string_view text) { return R"({"err":")" + std::string(text) + "\"}"; }

// The floor a sealed refusal of a new id as out of its computer's order
// names; -1 for any other reply.
std::int64_t refused_floor(const std::string& reply) {
  auto v = json::parse(reply);
  const json::Value* e = v ? v->find("err") : nullptr;
  const json::Value* floor = v ? v->find("floor") : nullptr;
  if (!e || !e->is_string() || e->as_string() != kOutOfOrder || !floor || !v->find("reach"))
    return -1;
  return static_cast<std::int64_t>(floor->to_double());
}

// The entry of a write is stored by the write's own transaction: the moment
// the change is committed, the id is recorded with it; its reply follows.
// A copy that comes while the first runs waits, then reads the record; one
// whose wait runs out is told the write still runs, and nothing of it.
TEST(WriteRecord, AWriteIsRecordedWithItsChangeAndACopyMeanwhileWaitsForIt) {
  Office office;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs = 0;
  std::atomic<std::int64_t> recorded_at_commit = -1;
  auto first = std::async(std::launch::async, [&] {
    return office.send(kFirst, [&] {
      ++runs;
      std::string reply = office.store("k", "v1");
      recorded_at_commit = office.count(
          "SELECT count(*) FROM office_requests WHERE rid='id-1' "
          "AND landed=1 AND reply IS NULL");
      released.wait();
      return reply;
    });
  });
  ASSERT_TRUE(testing_support::wait_until([&] { return runs == 1; }));
  EXPECT_EQ(office.send(
                kFirst, [&] { return office.store("k", "ran twice"); }, 1ms),
            R"({"err":")" + std::string(kRequestStillRunning) + R"(","running":true})");
  const json::Value asked = office.ask("dev-a", {{"id-1", 1}});
  EXPECT_EQ(json::write(asked), R"({"id-1":{"running":true}})");
  auto again = std::async(std::launch::async, [&] {
    return office.send(kFirst, [&] { return office.store("k", "ran twice"); });
  });
  EXPECT_TRUE(testing_support::wait_until([&] { return office.gate.waiting() == 1; }));
  release.set_value();
  EXPECT_EQ(first.get(), R"({"ok":"v1"})");
  EXPECT_EQ(again.get(), R"({"ok":"v1"})");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(recorded_at_commit, 1);
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value='v1'"), 1);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE reply IS NOT NULL"), 1);
}

// What each kind of run leaves under its id.
TEST(WriteRecord, EachRunLeavesTheRecordItsOutcomeCallsFor) {
  Office office;
  // A refusal that says nothing of the write (the session is over, the
  // program closes) leaves the id free: the next copy runs.
  EXPECT_EQ(office.send(kFirst, [] { return std::string(R"({"err":"x","relogin":true})"); }),
            R"({"err":"x","relogin":true})");
  EXPECT_EQ(office.send(kFirst, [] { return err_text(kClosingText); }), err_text(kClosingText));
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests"), 0);
  EXPECT_EQ(office.send(kFirst, [&] { return office.store("k", "v1"); }), R"({"ok":"v1"})");
  // Another write under the id is refused and runs nothing.
  EXPECT_EQ(office.send({"dev-a", "id-1", 2, "hash-2"}, [&] { return office.store("k", "v2"); }),
            err_text(kRequestIdTaken));
  // Another computer's id of the same text is its own.
  EXPECT_EQ(office.send({"dev-b", "id-1", 1, "hash-1"}, [&] { return office.store("k", "v3"); }),
            R"({"ok":"v3"})");
  // A success that wrote nothing (or wrote outside a transaction) is
  // recorded after it, with its reply.
  EXPECT_EQ(office.send({"dev-a", "id-2", 2, "hash-1"}, [] { return std::string(R"({"ok":1})"); }),
            R"({"ok":1})");
  EXPECT_EQ(office.send({"dev-a", "id-2", 2, "hash-1"}, [] { return std::string(R"({"ok":2})"); }),
            R"({"ok":1})");
  // A refusal after a change was stored keeps that refusal as its reply.
  EXPECT_EQ(office.send({"dev-a", "id-3", 3, "hash-1"},
                        [&] {
                          office.store("k", "v4");
                          return std::string(R"({"err":"late"})");
                        }),
            R"({"err":"late"})");
  EXPECT_EQ(office.send({"dev-a", "id-3", 3, "hash-1"}, [&] { return office.store("k", "v5"); }),
            R"({"err":"late"})");
  // The command's own refusal is the id's answer: a copy is refused alike,
  // and runs nothing.
  EXPECT_EQ(office.send({"dev-a", "id-4", 4, "hash-1"}, [] { return err_text("missing"); }),
            err_text("missing"));
  EXPECT_EQ(office.send({"dev-a", "id-4", 4, "hash-1"}, [&] { return office.store("k", "v7"); }),
            err_text("missing"));
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value IN ('v2','v5','v7')"), 0);

  // Asked about, an id that ran is told with its reply, a refused one with
  // its refusal, one asked twice once; one that never ran is told so and
  // closed, with every number up to its own, so that a copy of it, or of
  // any earlier write, runs nothing when it comes. An id of no number is
  // not known.
  const json::Value told = office.ask(
      "dev-a", {{"id-1", 1}, {"id-4", 4}, {"id-7", 7}, {"id-4", 4}, {"id-7", 7}, {"id-10", 0}});
  EXPECT_EQ(json::write(told),
            R"({"id-1":{"landed":true,"reply":"{\"ok\":\"v1\"}"},)"
            R"("id-4":{"landed":false,"reply":"{\"err\":\"missing\"}"},"id-7":{"landed":false},)"
            R"("id-10":{"unknown":true}})");
  for (const WriteRequest& late :
       {WriteRequest{"dev-a", "id-7", 7, "hash-1"}, WriteRequest{"dev-a", "id-6", 6, "hash-1"}})
    EXPECT_EQ(refused_floor(office.send(late, [&] { return office.store("k", "v6"); })), 7);
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE value='v6'"), 0);
  // Closing writes no entry; the next number runs.
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid IN ('id-6','id-7')"), 0);
  EXPECT_EQ(office.send({"dev-a", "id-8", 8, "hash-1"}, [&] { return office.store("k", "v8"); }),
            R"({"ok":"v8"})");
}

// A new id at or below its computer's floor is refused with the floor, so
// that its sender numbers it past and sends it again; among the numbers let
// go, with the word that an earlier send cannot be vouched for. No number
// beyond what a sender's counter reaches (this device's clock in
// microseconds, or the floor, plus a day) runs or moves the floor, written
// or asked; one within it does, and the next past a floor that far on too.
TEST(WriteRecord, AnOutOfOrderIdIsRefusedWithTheFloorAndHugeNumbersMoveNothing) {
  Office office;
  auto store = [&](const std::string& v) { return [&office, v] { return office.store("k", v); }; };
  EXPECT_EQ(office.send({"dev-a", "ten", 10, "h"}, store("10")), R"({"ok":"10"})");
  office.exec("UPDATE office_order SET pruned_through = 4");
  const struct {
    const char* rid;
    std::int64_t seq;
    bool unknown;
  } kBelow[] = {{"nine", 9, false}, {"ten-b", 10, false}, {"four", 4, true}, {"one", 1, true}};
  for (const auto& below : kBelow) {
    SCOPED_TRACE(below.rid);
    const std::string reply = office.send({"dev-a", below.rid, below.seq, "h"}, store("x"));
    EXPECT_EQ(refused_floor(reply), 10) << reply;
    EXPECT_EQ(json::parse(reply)->find("unknown") != nullptr, below.unknown) << reply;
  }
  const std::int64_t reach = order_reach(10);
  const std::int64_t hour = 3600LL * 1000 * 1000;
  EXPECT_GT(reach, 10);
  EXPECT_EQ(refused_floor(office.send({"dev-a", "huge", std::int64_t(1) << 62, "h"}, store("h"))),
            10);
  EXPECT_EQ(refused_floor(office.send({"dev-a", "past", reach + hour, "h"}, store("p"))), 10);
  EXPECT_EQ(json::write(office.ask("dev-a", {{"asked", INT64_MAX}, {"asked-b", reach + hour}})),
            R"({"asked":{"landed":false},"asked-b":{"landed":false}})");
  EXPECT_EQ(office.count("SELECT floor FROM office_order WHERE device='dev-a'"), 10);
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE key='k' AND value<>'10'"), 0);
  EXPECT_EQ(office.send({"dev-a", "near", reach - 1000, "h"}, store("n")), R"({"ok":"n"})");
  EXPECT_EQ(office.send({"dev-a", "next", reach - 1000 + kOrderReachMarginMicros, "h"}, store("m")),
            R"({"ok":"m"})");
}

// One order per computer, whatever the clocks: a write runs only when its
// number is above every one that ran or was closed. A late copy of an
// earlier write never lands after a later one, also when it started to run
// first and the later one committed while it ran; its change goes back.
TEST(WriteRecord, ALateCopyNeverLandsAfterALaterWrite) {
  Office office;
  EXPECT_EQ(office.send({"dev-a", "five", 5, "h"}, [&] { return office.store("k", "5"); }),
            R"({"ok":"5"})");
  EXPECT_EQ(refused_floor(
                office.send({"dev-a", "three", 3, "h"}, [&] { return office.store("k", "3"); })),
            5);
  EXPECT_EQ(refused_floor(
                office.send({"dev-a", "five-b", 5, "h"}, [&] { return office.store("k", "5b"); })),
            5);
  // Another computer's numbers are its own.
  EXPECT_EQ(office.send({"dev-b", "three", 3, "h"}, [&] { return office.store("j", "3"); }),
            R"({"ok":"3"})");

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  auto held = std::async(std::launch::async, [&] {
    return office.send({"dev-a", "six", 6, "h"}, [&] {
      started = true;
      released.wait();
      return office.store("k", "6");
    });
  });
  ASSERT_TRUE(testing_support::wait_until([&] { return started.load(); }));
  EXPECT_EQ(office.send({"dev-a", "seven", 7, "h"}, [&] { return office.store("k", "7"); }),
            R"({"ok":"7"})");
  release.set_value();
  EXPECT_EQ(refused_floor(held.get()), 7);
  EXPECT_EQ(office.count("SELECT count(*) FROM settings WHERE key='k' AND value='7'"), 1);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid='six'"), 0);
}

// The record is bounded: entries go after kOfficeRequestKeepSeconds, a
// step at a time with the writes that land; each computer keeps the replies
// of its latest entries only, and a bounded number of ids that never ran;
// a revoked computer's entries go; an ask about many ids is one commit.
TEST(WriteRecord, TheRecordIsBoundedPerComputerAndOldEntriesGo) {
  Office office;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  {
    auto db = office.state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    // Old entries, more than one step's worth, and one just young enough.
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(record_office_request(**db, "old", "o" + std::to_string(i),
                                        {"h", 100 - i, true, std::string(2000, 'r')},
                                        now - kOfficeRequestKeepSeconds - 1 - i));
    ASSERT_TRUE(record_office_request(**db, "old", "young", {"h", 101, true, "{}"},
                                      now - kOfficeRequestKeepSeconds + 60));
    ASSERT_TRUE(tx->commit());
  }
  // The writes that land let the old entries go, without anybody asking.
  for (int i = 0; i < 3; ++i)
    office.send({"dev-a", "w" + std::to_string(i), i + 1, "h"},
                [] { return std::string(R"({"ok":1})"); });
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='old'"), 1);
  // What went can no longer be vouched for; what is above it, never run.
  EXPECT_EQ(json::write(office.ask("old", {{"o0", 100}, {"young", 101}, {"never", 102}})),
            R"({"o0":{"unknown":true},"young":{"landed":true,"reply":"{}"},)"
            R"("never":{"landed":false}})");

  // Kept replies: the latest kOfficeRepliesKept of a computer.
  {
    auto db = office.state->db.lock();
    auto tx = sql::Transaction::begin(**db);
    for (int i = 0; i < kOfficeRepliesKept + 5; ++i)
      ASSERT_TRUE(record_office_request(**db, "busy", "r" + std::to_string(i),
                                        {"h", i + 1, true, R"({"ok":1})"}, now - 1000 + i));
    ASSERT_TRUE(record_office_request(
        **db, "busy", "big", {"h", kOfficeRepliesKept + 6, true, std::string(70000, 'x')}, now));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='busy' AND reply IS "
                         "NOT NULL"),
            kOfficeRepliesKept);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid IN ('r0','r4') AND "
                         "reply IS NULL AND landed=1"),
            2);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE rid='big' AND reply IS NULL"),
            1);

  // Ids asked about that never ran, made up by the thousand: they leave no
  // entry, only the computer's floor; each ask is one commit.
  int commits = 0;
  {
    auto db = office.state->db.lock();
    sqlite3_commit_hook((*db)->raw(),
                        [](void* n) {
                          ++*static_cast<int*>(n);
                          return 0;
                        },
                        &commits);
  }
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<OutcomeAsk> asks;
    for (int i = 1; i <= 256; ++i)
      asks.push_back({"m" + std::to_string(batch * 256 + i), batch * 256 + i});
    office.ask("greedy", asks);
  }
  EXPECT_EQ(commits, 20);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='greedy'"), 0);
  EXPECT_EQ(office.count("SELECT floor FROM office_order WHERE device='greedy'"), 20 * 256);
  {
    auto db = office.state->db.lock();
    sqlite3_commit_hook((*db)->raw(), nullptr, nullptr);
  }

  // A revoked computer's entries go, all of them, and nobody else's.
  const std::int64_t others =
      office.count("SELECT count(*) FROM office_requests WHERE device<>'busy'");
  ASSERT_TRUE(forget_device_writes(*office.state, "busy"));
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE device='busy'"), 0);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests"), others);
  EXPECT_EQ(office.count("SELECT count(*) FROM office_order WHERE device='busy'"), 0);
}

// No password enters the hash that tells writes under one id apart: the
// hash is the same whatever the password, and the same as without one.
TEST(WriteRecord, APasswordNeverEntersAWritesHash) {
  const json::Value with_one =
      json::parse(R"({"username":"u","password":"Kuwait2026!","role":"viewer"})").value();
  const json::Value with_another =
      json::parse(R"({"username":"u","password":"other","role":"viewer"})").value();
  const json::Value without = json::parse(R"({"username":"u","role":"viewer"})").value();
  EXPECT_EQ(write_body_hash(1, "add_user", with_one), write_body_hash(1, "add_user", without));
  EXPECT_EQ(write_body_hash(1, "add_user", with_another), write_body_hash(1, "add_user", without));
  EXPECT_NE(write_body_hash(1, "add_user", without), write_body_hash(2, "add_user", without));
}

// A phone's pairing answered with its link (whose token is the phone's only
// credential) and the QR of it: sizes of a real one, the token and the QR's
// path each found by a mark of their own.
const std::string kPhoneToken = "5ec12e7" + std::string(41, 'b');
std::string phone_link_reply() {
  std::string path;
  for (int i = 0; i < 900; ++i) path += "M" + std::to_string(i % 37) + ",9h1v1h-1z";
  return R"({"ok":{"ips":["10.0.0.2"],"svg":"<svg>QR-PATH)" + path +
         R"(</svg>","url":"http://10.0.0.2:8765/#t=)" + kPhoneToken + "\"}}";
}

// Whether the file at PATH holds TEXT anywhere in its bytes.
bool file_holds(const std::string& path, std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

// A reply that carries a live secret goes to the one who asked, and nowhere
// else: the record keeps in its place the text that tells a copy, or an ask,
// that the write landed and what to do — whether the write's own
// transaction or the record after it stored the entry. No byte of the
// secret reaches the database, its log or a backup.
TEST(WriteRecord, NoReplyThatCarriesASecretIsKept) {
  Office office;
  const std::string secret = phone_link_reply();
  const std::string kept = err_text(*secret_reply_kept("mobile_pair"));
  const std::optional<std::string_view> secret_kept = secret_reply_kept("mobile_pair");
  for (const WriteRequest& pair :
       {WriteRequest{"dev-a", "id-1", 1, "hash-1"}, WriteRequest{"dev-a", "id-2", 2, "hash-1"}}) {
    const bool with_change = pair.rid == "id-1";
    auto pairing = [&] {
      if (with_change) office.store("k", pair.rid);
      return secret;
    };
    EXPECT_EQ(office.send(pair, pairing, kCopyWaitsAtMost, secret_kept), secret)
        << "the sender gets its link";
    EXPECT_EQ(office.send(
                  pair, [&] { return office.store("k", "again"); }, kCopyWaitsAtMost, secret_kept),
              kept)
        << pair.rid;
  }
  EXPECT_EQ(json::write(office.ask("dev-a", {{"id-1", 1}, {"id-2", 2}})),
            R"({"id-1":{"landed":true,"reply":)" + json::write(json::Value(kept)) +
                R"(},"id-2":{"landed":true,"reply":)" + json::write(json::Value(kept)) + "}}");
  // A refusal holds no secret: it is kept as ever.
  const WriteRequest refused{"dev-a", "id-3", 3, "hash-1"};
  EXPECT_EQ(office.send(
                refused, [] { return err_text("اسم؟"); }, kCopyWaitsAtMost, secret_kept),
            err_text("اسم؟"));
  EXPECT_EQ(office.send(refused, [] { return std::string(R"({"ok":1})"); }), err_text("اسم؟"));

  const std::string backup = office.file.path + ".backup";
  {
    auto db = office.state->db.lock();
    ASSERT_TRUE(write_backup(**db, backup, BackupTarget::kReplace));
  }
  for (const std::string& file : {office.file.path, office.file.path + "-wal", backup})
    for (std::string_view mark : {std::string_view(kPhoneToken), std::string_view("QR-PATH")})
      EXPECT_FALSE(file_holds(file, mark)) << file << " holds " << mark;
  std::filesystem::remove(backup);
}

// Entries kept by earlier versions with a phone's link lose it at the step
// that brings the database up to date, the bytes overwritten: a copy of the
// write, an ask and a backup taken after find only the text kept in its
// place. Other replies stay as they were.
TEST(WriteRecord, AnOldEntryLosesTheSecretItsReplyCarried) {
  testing_support::TestDatabaseFile file;
  const std::string secret = phone_link_reply();
  {
    auto old = sql::Connection::open(file.path, 5000);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec("PRAGMA journal_mode = WAL;"));
    ASSERT_TRUE(migrate_to(*old, 18));
    for (const auto& [rid, reply] : {std::pair<std::string, std::string>{"id-1", secret},
                                     {"id-3", R"({"ok":"v1"})"},
                                     {"id-4", "not json"}})
      ASSERT_TRUE(sql::execute(*old,
                               "INSERT INTO office_requests(device, rid, body_hash, landed, reply, "
                               "at, seq) VALUES ('dev-a', ?, '', 1, ?, 0, ?)",
                               rid, reply, std::int64_t{std::stoi(rid.substr(3))}));
  }
  Office office(file.path);
  const std::string kept = err_text(*secret_reply_kept("mobile_pair"));
  const WriteRequest copy{"dev-a", "id-1", 1, "hash-1"};
  EXPECT_EQ(office.send(copy, [&] { return office.store("k", "again"); }), kept);
  EXPECT_EQ(json::write(office.ask("dev-a", {{"id-1", 1}, {"id-3", 3}})),
            R"({"id-1":{"landed":true,"reply":)" + json::write(json::Value(kept)) +
                R"(},"id-3":{"landed":true,"reply":"{\"ok\":\"v1\"}"}})");
  EXPECT_EQ(office.count("SELECT count(*) FROM office_requests WHERE reply='not json'"), 1);
  const std::string backup = file.path + ".backup";
  {
    auto db = office.state->db.lock();
    ASSERT_TRUE(write_backup(**db, backup, BackupTarget::kReplace));
  }
  for (std::string_view mark : {std::string_view(kPhoneToken), std::string_view("QR-PATH")})
    EXPECT_FALSE(file_holds(backup, mark)) << "a backup holds " << mark;
  std::filesystem::remove(backup);
}

}  // namespace
}  // namespace orvel::net
