// «تراجع» and «إعادة» take back the step their button names: the window, a
// computer linked to the main device, and the main device itself, with the
// same user signed in on both.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/undo.h"
#include "app/dispatch/router.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace window_testing;

// The window's program and a headless main device on a free port of
// 127.0.0.1 alone while this lives; ROOT holds the main device's home.
class LoopbackOffice {
 public:
  explicit LoopbackOffice(const std::string& name)
      : port(testing_support::free_port_pair()), root(platform::fresh_test_dir(name)) {
    for (const auto& [key, value] :
         {std::pair<const char*, std::string>{"ORVEL_NET_PORT", std::to_string(port)},
          {"ORVEL_BIND_ADDR", "127.0.0.1"},
          {"ORVEL_DISCOVERY_ADDR", "127.0.0.1"},
          {"COMPUTERNAME", "undo-window"}}) {
      const char* was = std::getenv(key);
      saved_.emplace_back(key, was ? std::optional<std::string>(was) : std::nullopt);
      ::setenv(key, value.c_str(), 1);
    }
  }
  ~LoopbackOffice() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    fs::remove_all(root);
  }

  const std::uint16_t port;
  const fs::path root;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The page's polls of the change revision (forwarded to the main device as
// "net_call"), held back on the page's word: "test_hold_polls" holds every
// poll asked from then on, "test_polls_in_flight" counts those asked before
// that the main device has not answered yet, and "test_release_polls" sends
// the held ones on. While they are held the page cannot hear of a change
// made elsewhere, so a click then is a click within one poll of it.
class PollHold {
 public:
  PageIntercept intercept() {
    return [this](const RouteContext& ctx, std::string_view cmd, std::string_view args,
                  platform::Reply& reply) {
      if (cmd == "test_hold_polls") {
        holding_ = true;
        reply(true, "null");
        return true;
      }
      if (cmd == "test_polls_in_flight") {
        reply(true, std::to_string(in_flight_->load()));
        return true;
      }
      if (cmd == "test_release_polls") {
        holding_ = false;
        for (Held& h : std::exchange(held_, {})) send(h.ctx, h.args, std::move(h.reply));
        reply(true, "null");
        return true;
      }
      if (cmd != "net_call" || args.find(R"("cmd":"sync_rev")") == std::string_view::npos)
        return false;
      if (holding_)
        held_.push_back({ctx, std::string(args), std::move(reply)});
      else
        send(ctx, args, std::move(reply));
      return true;
    };
  }

 private:
  struct Held {
    RouteContext ctx;
    std::string args;
    platform::Reply reply;
  };
  void send(const RouteContext& ctx, std::string_view args, platform::Reply reply) {
    ++*in_flight_;
    invoke_from_shell(ctx, "net_call", args,
                      [count = in_flight_, reply = std::move(reply)](bool ok, std::string text) {
                        --*count;
                        reply(ok, std::move(text));
                      });
  }

  bool holding_ = false;  // the window's main thread alone reads and writes these two
  std::vector<Held> held_;
  std::shared_ptr<std::atomic<int>> in_flight_ = std::make_shared<std::atomic<int>>(0);
};

// Page helpers: the road to the program, a duration set through the
// activity's panel as the user does, a wait for the undo (redo) button's
// tooltip to say TITLE, the buttons' tooltips, the polls held back.
const std::string kSteps = R"JS(
    const { invoke } = await import('/shell.js');
    const setDuration = async (id, dur) => {
      const search = $('#activity-search');
      search.value = id;
      search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
      const input = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the panel of ' + id);
      await changed(() => {
        input.value = String(dur);
        $('#duration-form button[type="submit"]').click();
      });
    };
    const says = (id, title) => waitFor(() => $(id)?.title === title, `${id} to say ${title}`);
    const buttons = () => ({ undo: $('#undo').title, redo: $('#redo').title });
    const holdPolls = async () => {
      await invoke('test_hold_polls');
      await waitFor(async () => (await invoke('test_polls_in_flight')) === 0, 'the polls under way');
    };
  )JS";

// The same user, the administrator, on the window (a linked computer) and on
// the main device. The button names the window's step; the main device puts
// a step of its own on top just before the click (the window's polls held,
// so that it cannot have heard): the click takes back nothing, the button
// reads its step again and the user is told why; the next click takes back
// the step it now names. The same for «إعادة» by Ctrl+Y after an undo on
// the main device. Each call goes to the main device through the office
// road, the step it names with it.
TEST_F(ShellWindow, UndoTakesBackOnlyTheStepItsButtonNames) {
  LoopbackOffice office("undo-step");
  ASSERT_NE(office.port, 0);
  testing_support::Instance main(office.root / "main", office.port);
  main.start();
  main.ok("create_admin",
          R"({"username":"admin","displayName":"المدير","password":"secret-pass"})");
  const json::Value made =
      main.ok("create_project",
              R"({"input":{"code":"V-1","name":"فيلا المكتب","client":null,"model_idx":13,)"
              R"("start":46400,"target":null,"footing":null,"start_phase":null,"end_phase":null,)"
              R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})");
  const std::string project = json::write(*made.find("project_id"));
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();
  const std::string schedule = R"({"projectId":)" + project + "}";
  // The activity the window changes and the one the main device changes.
  auto durations = [&] {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const json::Value& row : main.ok("project_schedule", schedule).find("rows")->as_array())
      out.emplace_back(row.find("act_id")->as_string(),
                       static_cast<std::int64_t>(row.find("dur")->to_double()));
    return out;
  };
  auto duration = [&](const std::string& act) {
    for (const auto& [id, dur] : durations())
      if (id == act) return dur;
    return std::int64_t{-1};
  };
  std::vector<std::pair<std::string, std::int64_t>> acts;
  for (const auto& row : durations())
    if (row.second >= 2 && acts.size() < 2) acts.push_back(row);
  ASSERT_EQ(acts.size(), 2u);
  const auto [here, here_dur] = acts[0];
  const auto [on_main, main_dur] = acts[1];
  std::int64_t here_refused = -1, main_refused = -1, here_redo_refused = -1, main_redo_refused = -1;

  PollHold polls;
  const std::string begin =
      kSteps + "const ids = { main: '" + on_main + "', here: '" + here + "' };\n";
  std::vector<PageStep> steps = {
      {"",
       R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        $('#open-link').click();
        await waitFor(() => $('#link-form'), 'the link form');
        fill($('#link-form'), { server: '127.0.0.1:)JS" +
           std::to_string(office.port) + "', code: '" + code + R"JS(' });
        $('#link-form').requestSubmit();
        return JSON.stringify({});
      )JS",
       true},
      {"",
       begin + R"JS(
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'admin', password: 'secret-pass' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects'), 'the project list');
        location.hash = '#/projects/)JS" +
           project + R"JS(/schedule';
        await screenOf('/projects/:id/schedule');
        await waitFor(() => $('#schedule .g-bar'), 'the schedule');
        await setDuration(ids.here, )JS" +
           std::to_string(here_dur + 1) + R"JS();
        await says('#undo', `تراجع: مدة ${ids.here}`);
        await holdPolls();
        return JSON.stringify({ at: middleOf($('#undo')), ...buttons() });
      )JS",
       false,
       [&](const std::string& answer) {
         // The same user's change on the main device, told to the revision
         // as the main device's page tells it; then the click.
         main.ok("set_duration", R"({"projectId":)" + project + R"(,"actId":")" + on_main +
                                     R"(","dur":)" + std::to_string(main_dur + 2) + "}");
         main.ok("sync_touch", R"({"cmd":"set_duration"})");
         click_answer(answer);
       }},
      {"85-undo-step-refused", begin + R"JS(
        await waitFor(() => banner(), 'the refusal');
        await says('#undo', `تراجع: مدة ${ids.main}`);
        await frames();
        const seen = { banner: banner(), toast: toast(), ...buttons() };
        await invoke('test_release_polls');
        return JSON.stringify(seen);
      )JS",
       false,
       [&](const std::string&) {
         here_refused = duration(here);
         main_refused = duration(on_main);
       }},
      {"", begin + R"JS(
        const notices = noticesFrom();
        $('#undo').click();
        await says('#undo', `تراجع: مدة ${ids.here}`);
        await says('#redo', `إعادة: مدة ${ids.main}`);
        const notice = notices.last();
        await holdPolls();
        return JSON.stringify({ notice, banner: banner(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         // The main device takes back the window's step: its redo comes first.
         main.ok("undo_redo", R"({"projectId":)" + project + R"(,"redo":false})");
         main.ok("sync_touch", R"({"cmd":"undo_redo"})");
         press_keys_in(GTK_WIDGET(program_window()), {"ctrl+y"});
       }},
      {"86-redo-step-refused", begin + R"JS(
        await waitFor(() => banner(), 'the refusal');
        await says('#redo', `إعادة: مدة ${ids.here}`);
        await frames();
        const seen = { banner: banner(), toast: toast(), ...buttons() };
        await invoke('test_release_polls');
        return JSON.stringify(seen);
      )JS",
       false,
       [&](const std::string&) {
         here_redo_refused = duration(here);
         main_redo_refused = duration(on_main);
       }},
  };
  auto v = answers_of(run_page_steps("undo-step", steps, nullptr, polls.intercept()), steps.size());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[1], "undo"), "تراجع: مدة " + here) << "the step the click names";
  EXPECT_EQ(text_of(v[2], "banner"), step_not_last(false, "مدة " + on_main));
  EXPECT_EQ(text_of(v[2], "toast"), "") << "nothing was taken back";
  EXPECT_EQ(text_of(v[2], "undo"), "تراجع: مدة " + on_main);
  EXPECT_EQ(here_refused, here_dur + 1);
  EXPECT_EQ(main_refused, main_dur + 2);

  EXPECT_EQ(text_of(v[3], "notice"), "↶ تم التراجع عن: مدة " + on_main);
  EXPECT_EQ(text_of(v[3], "banner"), "");

  EXPECT_EQ(text_of(v[4], "banner"), step_not_last(true, "مدة " + here));
  EXPECT_EQ(text_of(v[4], "toast"), "") << "nothing was done again";
  EXPECT_EQ(text_of(v[4], "redo"), "إعادة: مدة " + here);
  EXPECT_EQ(here_redo_refused, here_dur);
  EXPECT_EQ(main_redo_refused, main_dur);
}

}  // namespace
}  // namespace orvel
