#include "platform/headless.h"

#include <future>
#include <istream>
#include <mutex>
#include <ostream>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/task_pool.h"

namespace orvel::platform {
namespace {

// Valid JSON holds line breaks only as white space: dropping them keeps the
// value and keeps one reply to one line.
std::string one_line(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(std::ostream& out, Dialogs& dialogs) : out_(out), dialogs_(dialogs) {}

  void write_line(std::string_view line) {
    std::lock_guard g(out_mutex_);
    out_ << line << '\n';
    out_.flush();
  }

  void emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_string(line, name);
    line += ",\"payload\":";
    line += payload_json.empty() ? std::string("null") : one_line(payload_json);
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

Result<Request> read_request(std::string_view line, std::string& id_out) {
  auto v = json::parse(line);
  if (!v) return fail("invalid request: " + v.error());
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

std::string reply_line(std::string_view id_json, bool ok, std::string_view json_or_error) {
  std::string line = "{\"id\":";
  line += id_json;
  if (ok) {
    line += ",\"ok\":";
    line += json_or_error.empty() ? std::string("null") : one_line(json_or_error);
  } else {
    line += ",\"err\":";
    json::append_string(line, json_or_error);
  }
  line += '}';
  return line;
}

int run_headless(std::istream& in, std::ostream& out, Dialogs& dialogs, const ShellHooks& hooks) {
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
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string id = "null";
    auto req = read_request(line, id);
    if (!req) {
      shell.write_line(reply_line(id, false, req.error()));
      continue;
    }
    auto done = std::make_shared<std::promise<std::string>>();
    auto answered = done->get_future();
    pool.submit([&hooks, r = *req, done] {
      auto once = std::make_shared<std::once_flag>();
      hooks.invoke(r.cmd, r.args, [r, done, once](bool ok, std::string text) {
        std::call_once(*once, [&] { done->set_value(reply_line(r.id, ok, text)); });
      });
    });
    shell.write_line(answered.get());
  }
  if (hooks.stop) hooks.stop();
  return 0;
}

}  // namespace orvel::platform
