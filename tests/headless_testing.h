// For the end-to-end tests: `orvel --headless` over a folder of its own, fed
// all its requests at once or one request at a time, and the database file
// prepared with the store tests' company template.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel::testing {

namespace fs = std::filesystem;

// The first administrator a road test makes, and its sign-in.
inline constexpr const char* kAdmin =
    R"({"username":"admin","displayName":"المدير","password":"secret-pass"})";
inline constexpr const char* kSignIn = R"({"username":"admin","password":"secret-pass"})";

// TEXT as a JSON string, quotes and escapes included.
inline std::string json_quoted(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The whole content of a file.
inline std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The arguments of create_project for a villa of model 13 starting on day 46000.
inline std::string villa_project_args(const std::string& code) {
  return R"({"input":{"code":")" + code +
         R"(","name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,)"
         R"("footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,)"
         R"("area":null,"suburb":null,"block":null,"plot_no":null}}})";
}

// What a shell command writes on standard output, without its last line break.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The value of one SQL query (or dot command) through Debian's sqlite3, as text.
inline std::string sqlite3_value(const fs::path& db, const std::string& sql) {
  return command_output("sqlite3 '" + db.string() + "' \"" + sql + "\"");
}

// Every status text a tracking line may carry.
inline const std::set<std::string> kTrackingStatuses = {
    "✖ النهاية قبل البداية",
    "✔ خلص متأخر",
    "✔ خلص بدري",
    "✔ خلص",
    "✔ خلص (اكتب تاريخ النهاية)",
    "● متأخر — كان مفروض يخلص",
    "● متأخر عن الخطة",
    "● متقدم عن الخطة",
    "● شغال في الموعد",
    "⚠ مش متسجل (اتحسب خلص)",
    "● متأخر — ما بدأش",
    "○ لسه",
    "○ يبدأ قريب",
};

// HOME, data and run folders under `root`, as `env` arguments.
inline std::vector<std::string> headless_env(const fs::path& root) {
  return {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_RUNTIME_DIR=" + (root / "run").string()};
}

// The program's database file under `root`.
inline fs::path headless_db_path(const fs::path& root) {
  return root / "data" / "com.corvantis.planner" / "corvantis.db";
}

// Runs `orvel --headless` on the request lines; answers the replies by id.
inline std::map<std::string, json::Value> run_program(const fs::path& root,
                                                      const std::vector<std::string>& requests) {
  const fs::path in = root / "requests.jsonl";
  const fs::path out = root / "replies.jsonl";
  {
    std::ofstream f(in);
    for (const std::string& r : requests) f << r << '\n';
  }
  std::string cmd = "env";
  for (const std::string& e : headless_env(root)) cmd += " " + e;
  cmd += std::string(" ") + ORVEL_BINARY + " --headless < " + in.string() + " > " + out.string() +
         " 2>" + (root / "stderr.txt").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<std::string, json::Value> replies;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    auto v = json::parse(line);
    if (!v || !v->find("id")) continue;
    replies[v->find("id")->as_string()] = *v;
  }
  return replies;
}

// One running `orvel --headless`: a request is written, its reply read
// before the next one goes, so that the test can look at the database in
// between. The program ends when the session is dropped.
class HeadlessSession {
 public:
  // BEFORE: a command the program runs under ("unshare" and its words);
  // IN_CHILD: what the program's process does first (system calls only).
  explicit HeadlessSession(const fs::path& root, std::vector<std::string> before = {},
                           const std::function<void()>& in_child = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<std::string> args = std::move(before);
    args.push_back("env");
    for (const std::string& e : headless_env(root)) args.push_back(e);
    args.push_back(ORVEL_BINARY);
    args.push_back("--headless");
    const std::string errors = (root / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      if (FILE* e = std::fopen(errors.c_str(), "w")) ::dup2(::fileno(e), 2);
      ::close(to_child[1]);
      ::close(from_child[0]);
      if (in_child) in_child();
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~HeadlessSession() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // The reply object to one command ({"ok":...} or {"err":...}); events met
  // on the way are passed over.
  json::Value call(const std::string& cmd, const std::string& args_json) {
    const std::string id = std::to_string(++next_id_);
    const std::string line =
        R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args_json + "}\n";
    if (!in_ || !out_ || std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0) {
      ADD_FAILURE() << "the program is not running";
      return json::Value();
    }
    std::string reply;
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c != '\n') {
        reply += static_cast<char>(c);
        continue;
      }
      auto v = json::parse(reply);
      reply.clear();
      const json::Value* got = v ? v->find("id") : nullptr;
      if (got && got->is_string() && got->as_string() == id) return *v;
    }
    ADD_FAILURE() << "no reply to " << cmd;
    return json::Value();
  }

  // The next line the program writes (a reply or an event), parsed; none
  // once its output has ended.
  std::optional<json::Value> next_line() {
    std::string line;
    for (int c; out_ && (c = std::fgetc(out_)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (auto v = json::parse(line)) return std::move(*v);
      line.clear();
    }
    return std::nullopt;
  }

  // Sends one command without waiting for its reply.
  void send(const std::string& cmd, const std::string& args_json) {
    if (!offer(cmd, args_json)) ADD_FAILURE() << "the program is not running";
  }

  // Sends one command without waiting for its reply: its id, or none when
  // the program no longer takes input (it has ended; SIGPIPE is ignored
  // by the caller).
  std::optional<std::string> offer(const std::string& cmd, const std::string& args_json) {
    const std::string id = std::to_string(++next_id_);
    const std::string line =
        R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args_json + "}\n";
    if (!in_ || std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0) return std::nullopt;
    return id;
  }

  // Sends SIG to the program.
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Waits for the program to end: its exit code, or -1 when a signal ended it.
  int wait_exit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the program at once, as a power cut or a kill would.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The error text of a call, or "ok" when it succeeded.
  std::string error_of(const std::string& cmd, const std::string& args_json) {
    json::Value reply = call(cmd, args_json);
    const json::Value* err = reply.find("err");
    if (err && err->is_string()) return err->as_string();
    return reply.find("ok") ? "ok" : "no reply";
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int next_id_ = 0;
};

// `sqlite3 FILE .dump`: every table's definition and rows as SQL text, as
// Debian's sqlite3 reads the file.
inline std::string sqlite3_dump(const fs::path& db) {
  const std::string cmd = "sqlite3 '" + db.string() + "' .dump";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run sqlite3";
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  return out;
}

// Runs one SQL text on the file through Debian's sqlite3.
inline void sqlite3_run(const fs::path& db, const std::string& sql) {
  const std::string cmd = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << sql;
}

// The company template of the store tests in the program's database file.
inline void prepare_database(const fs::path& root) {
  fs::create_directories(headless_db_path(root).parent_path());
  fs::create_directories(root / "run");
  auto db = open_database(headless_db_path(root).string());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(testing_support::insert_catalogue(*db));
  auto tpl = insert_template(*db, "القالب", testing_support::small_template());
  ASSERT_TRUE(tpl) << tpl.error();
  ASSERT_TRUE(sql::execute(*db, "INSERT INTO calendars(name) VALUES ('التقويم')"));
}

inline const json::Value* ok_of(const std::map<std::string, json::Value>& replies,
                                const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) {
    ADD_FAILURE() << "no reply to " << id;
    return nullptr;
  }
  const json::Value* ok = it->second.find("ok");
  const json::Value* err = it->second.find("err");
  EXPECT_TRUE(ok) << id << ": " << (err && err->is_string() ? err->as_string() : "?");
  return ok;
}

inline std::string err_of(const std::map<std::string, json::Value>& replies,
                          const std::string& id) {
  auto it = replies.find(id);
  if (it == replies.end()) return "no reply";
  const json::Value* err = it->second.find("err");
  return err && err->is_string() ? err->as_string() : "no error";
}

}  // namespace orvel::testing
