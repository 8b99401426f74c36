// The office network in the window, with a headless program as the other
// computer on the loopback network: what the window tests of the office
// share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office_instance.h"
#include "platform/test_dir.h"
#include "window/harness.h"

namespace orvel::office_window {

namespace fs = std::filesystem;
using namespace window_testing;

// The window's program serves and discovers on a free port of 127.0.0.1
// alone while this lives; ROOT holds the other computer's home.
class OfficeEnvironment {
 public:
  explicit OfficeEnvironment(const std::string& name)
      : port(testing_support::free_port_pair()),
        root(platform::fresh_test_dir(name)),
        addr("127.0.0.1:" + std::to_string(port)) {
    set("ORVEL_NET_PORT", std::to_string(port));
    set("ORVEL_BIND_ADDR", "127.0.0.1");
    set("ORVEL_DISCOVERY_ADDR", "127.0.0.1");
    set("COMPUTERNAME", "office-window");
  }
  ~OfficeEnvironment() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    fs::remove_all(root);
  }

  const std::uint16_t port;
  const fs::path root;
  const std::string addr;  // the main device's address as the other computer types it

  // Links CLIENT, another computer, to the window's main device with the
  // pairing code CODE; its answer.
  json::Value link(testing_support::Instance& client, const std::string& code) const {
    return client.ok("net_client_set",
                     R"({"server":")" + addr + R"(","code":")" + code + R"(","name":null})");
  }

 private:
  void set(const std::string& name, const std::string& value) {
    const char* was = std::getenv(name.c_str());
    saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline const std::string kChangedBy = "🔄 فيه تعديلات جديدة من «";
inline const std::string kUnpaired =
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← اربطه "
    "تاني "
    "بكود جديد";

inline std::string project_args(const std::string& code, const std::string& name) {
  return R"({"input":{"code":")" + code + R"(","name":")" + name +
         R"(","client":null,"model_idx":13,"start":46400,"target":null,"footing":null,)"
         R"("start_phase":null,"end_phase":null,)"
         R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})";
}

// The page's reads of the shared change revision (on a linked computer
// forwarded to the main device), counted as they come; the page asks for the
// count with a command of the test's own, "test_rev_reads".
class RevisionReads {
 public:
  PageIntercept intercept() {
    return [this](const RouteContext&, std::string_view cmd, std::string_view args,
                  platform::Reply& reply) {
      if (cmd == "sync_rev" ||
          (cmd == "net_call" && args.find(R"("cmd":"sync_rev")") != std::string_view::npos))
        ++reads_;
      if (cmd != "test_rev_reads") return false;
      reply(true, std::to_string(reads_.load()));
      return true;
    };
  }

 private:
  std::atomic<int> reads_ = 0;
};

// Waits in the page for two polls of the change notice from now on: a third
// read has begun only once the second's answer has been taken in.
inline const std::string kTwoPolls = R"JS(
    const { invoke } = await import('/shell.js');
    const from = await invoke('test_rev_reads');
    await waitFor(async () => (await invoke('test_rev_reads')) >= from + 3, 'two polls of the revision');
  )JS";

// Page helpers: the page's road to the program, and the office's villa V-1
// made from the page, starting today.
inline const std::string kOfficeVilla = R"JS(
    const road = await import('/lib/call.js');
    const days = await import('/lib/days.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const newVilla = () => road.call('create_project', { input: { code: 'V-1', name: 'فيلا المكتب', client: null,
      model_idx: 13, start: days.today(), target: null, footing: null, start_phase: null, end_phase: null, plot } });
  )JS";

// Page helpers of a linked computer: signs in on its sign-in form and waits
// for the project list; opens a project's schedule and waits for its bars.
inline const std::string kLinkedPage = R"JS(
    const signIn = async (username, password) => {
      fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username, password });
      $('#login-form').requestSubmit();
      await waitFor(() => $('#projects'), 'the project list');
    };
    const openSchedule = async (project) => {
      location.hash = `#/projects/${project}/schedule`;
      await screenOf('/projects/:id/schedule');
      await waitFor(() => $('#schedule .g-bar'), 'the schedule');
    };
  )JS";

// The window's last step where it serves: the server stops with the test,
// and the next test serves on a port of its own.
inline PageStep stop_serving() {
  return {"", R"JS(
    const road = await import('/lib/call.js');
    await road.call('net_server_enable', { on: false });
    return JSON.stringify({});
  )JS"};
}

// A headless main device serving on the office's port: its administrator,
// an engineer and one project, and a pairing code made for the window.
struct ServingMain {
  testing_support::Instance program;
  std::int64_t project = 0;
  std::string code;

  // EXTRA adds to the program's environment (its site server's port, say).
  explicit ServingMain(const OfficeEnvironment& office,
                       const std::map<std::string, std::string>& extra = {})
      : program(office.root / "main", office.port, extra) {
    program.start();
    EXPECT_TRUE(program
                    .call("create_admin",
                          R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                    .find("ok"));
    program.ok("add_user",
               R"({"username":"eng","displayName":"مهندس الموقع","password":"password2",)"
               R"("role":"engineer"})");
    project =
        static_cast<std::int64_t>(program.ok("create_project", project_args("V-1", "فيلا المكتب"))
                                      .find("project_id")
                                      ->to_double());
    program.ok("net_server_enable", R"({"on":true})");
    code = program.ok("net_pair_code").find("code")->as_string();
  }

  // The program starts again and serves: every session it had is gone.
  void restart() {
    program.stop();
    program.start();
    program.ok("login", R"({"username":"admin","password":"secret-pass"})");
    program.ok("net_server_enable", R"({"on":false})");
    program.ok("net_server_enable", R"({"on":true})");
  }
};

// The window's first step on a new computer: it links with the main device
// at ADDR by CODE from the first-administrator form; the page loads again.
inline PageStep link_step(const std::string& addr, const std::string& code) {
  return {"",
          R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        $('#open-link').click();
        await waitFor(() => $('#link-form'), 'the link form');
        fill($('#link-form'), { server: ')JS" +
              addr + "', code: '" + code + R"JS(' });
        $('#link-form').requestSubmit();
        return JSON.stringify({});
      )JS",
          true};
}

}  // namespace orvel::office_window
