#include "platform/headless.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/request_limit.h"
#include "platform/task_pool.h"

namespace orvel::platform {
namespace {

// Whether a request taken from the input still waits for its reply line.
struct Unanswered {
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
};

Unanswered& unanswered() {
  static Unanswered u;
  return u;
}

void note_unanswered(bool waiting) {
  Unanswered& u = unanswered();
  {
    std::lock_guard g(u.mutex);
    u.waiting = waiting;
  }
  u.changed.notify_all();
}

// Appends JSON text without its line breaks: valid JSON holds them only as
// white space, so dropping them keeps the value and keeps one message to one
// line. An empty text is written as null.
void append_one_line(std::string& out, std::string_view json) {
  if (json.empty()) {
    out += "null";
    return;
  }
  // Each break is looked for on its own (a search for one character is a
  // fast scan, where a search for either of two tests every character in
  // turn), and looked for again only once passed.
  std::size_t cr = json.find('\r'), lf = json.find('\n');
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min({cr, lf, json.size()});
    out.append(json.substr(at, end - at));
    if (end == json.size()) return;
    at = end + 1;
    if (cr < at) cr = json.find('\r', at);
    if (lf < at) lf = json.find('\n', at);
  }
}

// A reply line as its head and its value, the closing brace left to the
// writing: a result without line breaks (what the commands write) goes out
// as the command handed it over, never copied (a project list at 5,000
// projects is a few megabytes).
struct ReplyLine {
  std::string head;  // {"id":ID,"ok":  or  {"id":ID,"err":
  std::string value;
};

ReplyLine reply_of(std::string_view id_json, bool ok, std::string json_or_error) {
  ReplyLine r;
  r.head.reserve(id_json.size() + 12);
  r.head += "{\"id\":";
  r.head += id_json;
  r.head += ok ? ",\"ok\":" : ",\"err\":";
  if (!ok) {
    json::append_string(r.value, json_or_error);
  } else if (!json_or_error.empty() && json_or_error.find('\n') == std::string::npos &&
             json_or_error.find('\r') == std::string::npos) {
    r.value = std::move(json_or_error);
  } else {
    append_one_line(r.value, json_or_error);
  }
  return r;
}

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(std::ostream& out, Dialogs& dialogs) : out_(out), dialogs_(dialogs) {}

  void write_line(std::string_view line) {
    std::lock_guard g(out_mutex_);
    out_ << line << '\n';
    out_.flush();
  }
  void write_reply(const ReplyLine& reply) {
    std::lock_guard g(out_mutex_);
    out_ << reply.head << reply.value << "}\n";
    out_.flush();
  }

  void emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_string(line, name);
    line += ",\"payload\":";
    append_one_line(line, payload_json);
    line += '}';
    write_line(line);
  }
  void present() override {}
  void post(std::function<void()> task) override {
    std::lock_guard g(main_mutex_);
    task();
  }
  std::optional<std::string> file_dialog(const FileDialogRequest& request) override {
    return dialogs_.file_dialog(request);
  }
  void error_box(std::string_view text) override { dialogs_.error_box(text); }

 private:
  std::ostream& out_;
  Dialogs& dialogs_;
  std::mutex out_mutex_;
  std::mutex main_mutex_;
};

struct Request {
  std::string id = "null";
  std::string cmd;
  std::string args = "{}";
};

// How much of an over-long line is kept to look for its id.
constexpr std::size_t kKeptHead = 64 * 1024;
// The size of one read; a line is read in pieces of this size.
constexpr std::size_t kChunk = 64 * 1024;

enum class LineRead { Line, TooLong, End };

// Reads one line without its line break into LINE, never holding more than
// LIMIT bytes of it: the rest of a longer line is read and dropped, and only
// its first kKeptHead bytes stay in LINE.
LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  bool any = false, too_long = false;
  char buf[kChunk];
  for (;;) {
    in.getline(buf, sizeof buf);
    const auto got = static_cast<std::size_t>(in.gcount());
    const bool filled = in.fail() && !in.eof() && got == sizeof buf - 1;
    const bool ended = !in.fail() && !in.eof();  // the line break was read
    const std::size_t kept = ended ? got - 1 : got;
    any = any || got > 0;
    // Once the line is too long, the rest of it is read and dropped.
    if (!too_long && line.size() + kept > limit) {
      too_long = true;
      line.resize(std::min(line.size(), kKeptHead));
      line.append(buf, std::min(kept, kKeptHead - line.size()));
      line.shrink_to_fit();
    } else if (!too_long) {
      if (line.size() + kept > line.capacity())
        line.reserve(std::min(limit, std::max(2 * line.capacity(), line.size() + kept)));
      line.append(buf, kept);
    }
    if (filled) {
      in.clear();
      continue;
    }
    if (!any) return LineRead::End;
    if (!ended) in.clear(in.rdstate() & ~std::ios::failbit);  // last line without a break
    return too_long ? LineRead::TooLong : LineRead::Line;
  }
}

// The id of a request whose line was too long, when it stands before the
// long part: the first member "id" of the object, read from the kept head.
std::string id_from_head(std::string_view head) {
  json::TextReader r(head);
  std::string id = "null";
  if (r.peek() != '{') return id;
  r.each_member([&](const std::string& key) {
    if (!r.colon()) return false;
    if (key != "id") return r.skip_value();
    json::Value v;
    if (r.parse_value(v)) id = json::write(v);
    return false;  // found (or cut off): either way reading stops here
  });
  return id;
}

Result<Request> read_request(std::string_view line, std::string& id_out,
                             const RequestLimits& limits) {
  if (auto sized = check_request(line, limits); !sized) {
    id_out = id_from_head(line.substr(0, kKeptHead));
    return fail(std::move(sized).error());
  }
  auto v = json::parse(line);
  if (!v) {
    // A request the parser refuses (bad UTF-8 in its arguments, a syntax
    // error after the id) is still answered under its id when that reads.
    id_out = id_from_head(line.substr(0, kKeptHead));
    return fail("invalid request: " + v.error());
  }
  if (!v->is_object()) return fail("invalid request: expected an object");
  Request r;
  if (const json::Value* id = v->find("id")) r.id = id_out = json::write(*id);
  const json::Value* cmd = v->find("cmd");
  if (!cmd || !cmd->is_string()) return fail("invalid request: \"cmd\" must be a text");
  r.cmd = cmd->as_string();
  if (const json::Value* args = v->find("args"); args && !args->is_null()) {
    if (!args->is_object()) return fail("invalid request: \"args\" must be an object");
    r.args = json::write(*args);
  }
  return r;
}

}  // namespace

bool wait_for_replies(std::chrono::milliseconds limit) {
  Unanswered& u = unanswered();
  std::unique_lock g(u.mutex);
  return u.changed.wait_for(g, limit, [&] { return !u.waiting; });
}

std::string reply_line(std::string_view id_json, bool ok, std::string_view json_or_error) {
  const ReplyLine r = reply_of(id_json, ok, std::string(json_or_error));
  return r.head + r.value + '}';
}

int run_headless(std::istream& in, std::ostream& out, Dialogs& dialogs, const ShellHooks& hooks,
                 const RequestLimits& limits) {
  HeadlessShell shell(out, dialogs);
  if (hooks.setup) {
    Status s = hooks.setup(shell);
    if (!s) {
      if (hooks.stop) hooks.stop();
      return 1;
    }
  }
  TaskPool pool(2);
  std::string line;
  for (;;) {
    const LineRead got = read_bounded_line(in, line, limits.bytes);
    if (got == LineRead::End) break;
    if (got == LineRead::TooLong) {
      shell.write_reply(reply_of(id_from_head(line), false, request_too_long_text(limits)));
      release_request_memory(limits.bytes);
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::size_t request_bytes = line.size();
    std::string id = "null";
    auto req = read_request(line, id, limits);
    if (request_bytes > kKeptHead) std::string().swap(line);  // a large line's buffer goes back
    if (!req) {
      shell.write_reply(reply_of(id, false, req.error()));
      release_request_memory(request_bytes);
      continue;
    }
    auto done = std::make_shared<std::promise<ReplyLine>>();
    auto answered = done->get_future();
    // The request moves to its task (a large one is never copied); the
    // reply keeps only the id.
    auto r = std::make_shared<Request>(std::move(*req));
    note_unanswered(true);
    pool.submit([&hooks, r, done] {
      auto once = std::make_shared<std::once_flag>();
      hooks.invoke(r->cmd, r->args, [id = r->id, done, once](bool ok, std::string text) {
        std::call_once(*once, [&] { done->set_value(reply_of(id, ok, std::move(text))); });
      });
      std::string().swap(r->args);  // read by now: its memory goes back before the reply
    });
    shell.write_reply(answered.get());
    note_unanswered(false);
    release_request_memory(request_bytes);
  }
  if (hooks.stop) hooks.stop();
  return 0;
}

}  // namespace orvel::platform
