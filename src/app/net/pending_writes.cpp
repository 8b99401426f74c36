#include "app/net/pending_writes.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app/net/file_commands.h"
#include "app/net/secret_args.h"
#include "core/crypto.h"
#include "core/file_io.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "platform/folders.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

// A file of at most this size is read; the record holds kPendingMax writes.
constexpr std::size_t kPendingFileMax = 64 << 20;

struct PendingEntry {
  std::string rid;
  std::string device;
  std::int64_t user_id = 0;
  std::string cmd;
  json::Value args;       // as told back: a secret among them left out
  std::string args_hash;  // of the arguments as sent
  std::string press;
  std::uint64_t seq = 0;
  std::uint64_t sent_seq = 0;       // the answers counted when it was last sent
  bool unknown = false;             // a send of it ended with no word of it
  std::optional<json::Value> told;  // what became of it, for its user
  // In memory only: a send of it is on its way, and the arguments as sent.
  bool sending = false;
  json::Value sent_args;
};

struct PendingRecord {
  bool loaded = false;
  std::uint64_t answered = 0;  // writes answered so far, counted through restarts
  std::uint64_t next_seq = 1;
  std::vector<PendingEntry> entries;
};

std::mutex g_pending_mutex;
PendingRecord g_pending;

std::string args_hash_of(const json::Value& args) {
  return hex_lower(crypto::sha256(json::write_sorted(args)));
}

std::optional<fs::path> pending_file() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kPendingFile;
}

std::int64_t member_number(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? static_cast<std::int64_t>(m->to_double()) : 0;
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Reads the record once. A record that cannot be read is an empty one: the
// worst it costs is a write told as unknown that could have been told.
void load_pending(PendingRecord& r) {
  if (r.loaded) return;
  r.loaded = true;
  auto file = pending_file();
  if (!file) return;
  auto read = read_file_limited(file->string(), kPendingFileMax);
  const std::string* bytes = read ? std::get_if<std::string>(&*read) : nullptr;
  if (!bytes) return;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return;
  r.answered = static_cast<std::uint64_t>(member_number(*doc, "answered"));
  r.next_seq = std::max<std::uint64_t>(1, member_number(*doc, "next_seq"));
  const json::Value* writes = doc->find("writes");
  if (!writes || !writes->is_array()) return;
  for (const json::Value& w : writes->as_array()) {
    PendingEntry e;
    e.rid = member_text(w, "rid");
    e.device = member_text(w, "device");
    e.user_id = member_number(w, "user");
    e.cmd = member_text(w, "cmd");
    if (const json::Value* a = w.find("args")) e.args = *a;
    e.sent_args = e.args;
    e.args_hash = member_text(w, "args_hash");
    e.press = member_text(w, "press");
    e.seq = static_cast<std::uint64_t>(member_number(w, "order"));
    e.sent_seq = static_cast<std::uint64_t>(member_number(w, "seq"));
    // One on its way when the program ended may have landed: unknown.
    e.unknown = true;
    if (const json::Value* t = w.find("told"); t && t->is_object()) e.told = *t;
    if (!e.rid.empty()) r.entries.push_back(std::move(e));
  }
}

// Writes the record down whole. A record that cannot be written leaves the
// last one on disk; the writes stay in memory.
void save_pending(const PendingRecord& r) {
  auto file = pending_file();
  if (!file) return;
  json::Value writes = json::Value::array();
  for (const PendingEntry& e : r.entries) {
    json::Value w = json::Value::object();
    w.set("rid", e.rid);
    w.set("device", e.device);
    w.set("user", e.user_id);
    w.set("cmd", e.cmd);
    w.set("args", e.args);
    w.set("args_hash", e.args_hash);
    w.set("press", e.press);
    w.set("order", e.seq);
    w.set("seq", e.sent_seq);
    if (e.told) w.set("told", *e.told);
    writes.push_back(std::move(w));
  }
  json::Value doc = json::Value::object();
  doc.set("answered", r.answered);
  doc.set("next_seq", r.next_seq);
  doc.set("writes", std::move(writes));
  (void)replace_file(file->string(), json::write(doc), 0600);
}

PendingEntry* find_pending(PendingRecord& r, const std::string& rid) {
  auto it = std::ranges::find(r.entries, rid, &PendingEntry::rid);
  return it == r.entries.end() ? nullptr : &*it;
}

bool waits_unsettled(const PendingEntry& e) { return e.unknown && !e.told; }

json::Value told_item(const PendingEntry& e, const WriteOutcome& o) {
  json::Value v = json::Value::object();
  v.set("cmd", e.cmd);
  v.set("args", e.args);
  if (!e.press.empty()) v.set("press", e.press);
  v.set("outcome", o.outcome);
  // A file the main device made for a write is not here: the write is told,
  // not its reply, which names a file of the main device's.
  if (o.outcome == "landed" && file_command_entry(e.cmd)) {
    v.set("file", true);
  } else if (o.ok) {
    v.set("ok", *o.ok);
  } else if (o.err) {
    v.set("err", *o.err);
  }
  return v;
}

// Past kPendingMax writes waiting, the oldest is told as unknown.
void bound_pending(PendingRecord& r) {
  for (;;) {
    std::vector<PendingEntry*> waiting;
    for (PendingEntry& e : r.entries)
      if (waits_unsettled(e)) waiting.push_back(&e);
    if (waiting.size() <= kPendingMax) return;
    PendingEntry* oldest = *std::ranges::min_element(waiting, {}, &PendingEntry::seq);
    oldest->told = told_item(*oldest, {"unknown", std::nullopt, std::nullopt});
  }
}

}  // namespace

Result<WriteSend> begin_write(const std::string& device, std::int64_t user_id,
                              const std::string& cmd, const json::Value& args,
                              const std::string& press) {
  std::lock_guard g(g_pending_mutex);
  PendingRecord& r = g_pending;
  load_pending(r);
  const std::string hash = args_hash_of(args);
  for (PendingEntry& e : r.entries) {
    // One whose outcome is learnt but not told yet is pressed again too: the
    // main device answers the press again from its record, and that answer
    // tells it.
    if (!e.unknown || e.sending || e.device != device || e.user_id != user_id || e.cmd != cmd ||
        e.args_hash != hash)
      continue;
    const bool same =
        press.empty() ? e.press.empty() && e.sent_seq == r.answered : e.press == press;
    // Not one the main device can no longer vouch for: it may run again.
    if (!same || (e.told && member_text(*e.told, "outcome") == "unknown")) continue;
    e.told.reset();
    e.sending = true;
    save_pending(r);
    return WriteSend{e.rid, e.seq, true};
  }
  PendingEntry e;
  e.rid = hex_lower(crypto::random_bytes(16));
  e.device = device;
  e.user_id = user_id;
  e.cmd = cmd;
  e.args = without_secrets(args);
  e.sent_args = args;
  e.args_hash = hash;
  e.press = press;
  e.seq = r.next_seq++;
  e.sent_seq = r.answered;
  e.sending = true;
  r.entries.push_back(std::move(e));
  save_pending(r);
  return WriteSend{r.entries.back().rid, r.entries.back().seq, false};
}

void end_write(const std::string& rid, SendEnd end) {
  std::lock_guard g(g_pending_mutex);
  PendingRecord& r = g_pending;
  load_pending(r);
  PendingEntry* e = find_pending(r, rid);
  if (!e) return;
  e->sending = false;
  switch (end) {
    case SendEnd::kAnswered:
      ++r.answered;
      std::erase_if(r.entries, [&](const PendingEntry& x) { return x.rid == rid; });
      break;
    case SendEnd::kNotAnswered:
      // Sent only this once and not run: nothing to learn of it. Sent
      // before, with no word: still unknown.
      if (!e->unknown)
        std::erase_if(r.entries, [&](const PendingEntry& x) { return x.rid == rid; });
      break;
    case SendEnd::kNoReply:
      e->unknown = true;
      bound_pending(r);
      break;
  }
  save_pending(r);
}

std::optional<json::Value> pending_args(const std::string& press, const std::string& cmd) {
  if (press.empty()) return std::nullopt;
  std::lock_guard g(g_pending_mutex);
  load_pending(g_pending);
  for (const PendingEntry& e : g_pending.entries)
    if (waits_unsettled(e) && !e.sending && e.press == press && e.cmd == cmd) return e.sent_args;
  return std::nullopt;
}

std::vector<PendingAsk> writes_to_ask(const std::optional<std::string>& device) {
  std::lock_guard g(g_pending_mutex);
  PendingRecord& r = g_pending;
  load_pending(r);
  std::vector<PendingAsk> asks;
  bool changed = false;
  for (PendingEntry& e : r.entries) {
    if (!waits_unsettled(e) || e.sending) continue;
    // Another main device's.
    if (e.device != device) {
      e.told = told_item(e, {"unknown", std::nullopt, std::nullopt});
      changed = true;
      continue;
    }
    asks.push_back({e.rid, e.seq});
  }
  if (changed) save_pending(r);
  return asks;
}

bool writes_wait_for_outcome() {
  std::lock_guard g(g_pending_mutex);
  load_pending(g_pending);
  return std::ranges::any_of(g_pending.entries,
                             [](const PendingEntry& e) { return waits_unsettled(e); });
}

void settle_write(const std::string& rid, const WriteOutcome& outcome) {
  std::lock_guard g(g_pending_mutex);
  load_pending(g_pending);
  PendingEntry* e = find_pending(g_pending, rid);
  // A write whose copy is on its way is answered by that copy.
  if (!e || !waits_unsettled(*e) || e->sending) return;
  e->told = told_item(*e, outcome);
  save_pending(g_pending);
}

json::Value take_told(std::int64_t user_id) {
  std::lock_guard g(g_pending_mutex);
  PendingRecord& r = g_pending;
  load_pending(r);
  json::Value out = json::Value::array();
  const auto before = r.entries.size();
  std::erase_if(r.entries, [&](PendingEntry& e) {
    if (!e.told || e.user_id != user_id) return false;
    out.push_back(std::move(*e.told));
    return true;
  });
  if (r.entries.size() != before) save_pending(r);
  return out;
}

void forget_pending_in_memory() {
  std::lock_guard g(g_pending_mutex);
  g_pending = PendingRecord{};
}

}  // namespace orvel::net
