// The phone screen: the site server, a paired phone and its updates.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mobile/site_server.h"
#include "app/net/wire/http_client.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "platform/window/window_shell.h"
#include "store/mobile.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// The phone screen: the site server switched on (loopback, a port of the
// system's choice), a phone paired by its QR code, an update with a photo
// sent by that phone arriving with its notice (the phone's «آخر ظهور» then
// shows), and taken back.
TEST_F(ShellWindow, PhoneScreen) {
  ::setenv("ORVEL_SITE_PORT", "0", 1);
  ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
  // The phone: once the server runs and the screen shows a paired phone, a
  // phone of its own (stored straight in the database) sends one update.
  std::atomic<bool> done{false};
  // Written by the phone's thread and read only after join(), so it needs no lock. It holds the
  // server's reply, which is printed when a check fails.
  std::string sent;
  // Runs beside the page steps and is paced by what they do: it waits for the port that the first
  // step opens, then for the pairing made in the second, and then sends the update that the third
  // is waiting for.
  std::thread phone([&] {
    // The database gets only a digest of this token, while the request carries the token itself.
    const std::string token = "0123456789abcdef0123456789abcdef";
    while (!done && !mobile::site_server_port()) std::this_thread::sleep_for(100ms);
    // The wait also ends when done is set, so the port may still be missing here; the thread then
    // leaves without sending.
    const auto port = mobile::site_server_port();
    if (!port) return;
    const fs::path db =
        fs::path(std::getenv("XDG_DATA_HOME")) / "com.corvantis.planner/corvantis.db";
    // At most 600 tries with 100 ms between them, about a minute, cut short by done.
    for (int i = 0; i < 600 && !done; ++i) {
      // Opens a new connection on each try; a failed open or query leaves paired at 0 and counts
      // as not paired yet.
      auto conn = sql::Connection::open(db.string());
      std::int64_t paired = 0;
      if (conn) {
        auto n = sql::query(*conn, "SELECT count(*) FROM mobile_devices");
        if (n && n->step().value_or(false)) paired = n->i64(0).value_or(0);
      }
      // The page's own pairing comes first, so this row is added as a further phone beside it.
      if (paired > 0) {
        (void)sql::execute(*conn, "INSERT INTO mobile_devices(name,token,user_id) VALUES (?,?,1)",
                           "موبايل م. سامي", token_digest(token));
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    std::ifstream in(fs::path(ORVEL_FIXTURES) / "site_photo.jpg", std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    // The base64 alphabet has no quotes or backslashes, so the photo can be joined into the JSON
    // without escaping. The note carries a tag on purpose, for the markup check below.
    const std::string body =
        R"({"updates":[{"uid":"w-1","project_id":1,"act_id":"A1000","at":"2026-01-02 10:00",)"
        R"("pct":0.5,"note":"صب <b>السقف</b>","photos":["data:image/jpeg;base64,)" +
        base64_encode(photo) + R"("]}]})";
    net::HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(*port) + "/api/updates";
    call.headers = {{"X-Orvel-Token", token}};
    call.body = body;
    sent = net::http_call(call).body;
  });
  // The order matters: the update names project 1, so the project is created before any phone is
  // paired. In the third step the notice is read as soon as the row appears, before the wait for
  // the photo, as it may be gone later. Pictures are checked by naturalWidth too, because complete
  // is also true for an image that failed to load.
  std::vector<PageStep> steps = {
      {"01-server", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا صباح السالم', client: null, model_idx: 13, start: days.today() - 20,
          target: null, footing: null, start_phase: null, end_phase: null,
          plot: { company: null, area: null, suburb: null, block: null, plot_no: null } } });
        $('#menu-phones').click();
        await screenOf('/phones');
        (await waitFor(() => $('#site-switch'), 'the server switch')).click();
        await waitFor(() => $('#site-urls'), 'the running server');
        await frames();
        return JSON.stringify({ state: $('#site-state').textContent, urls: $$('#site-urls li').map((l) => l.textContent) });
      )JS"},
      {"02-pair", R"JS(
        $('#pair-phone').click();
        const form = await waitFor(() => $('#pair-form'), 'the pairing form');
        fill(form, { name: 'موبايل م. سامي' });
        form.requestSubmit();
        const qr = await waitFor(() => $('#pair-qr'), 'the QR code');
        await waitFor(() => qr.complete && qr.naturalWidth > 0, 'the QR picture');
        await frames();
        return JSON.stringify({ url: $('#pair-url').textContent, qr: qr.naturalWidth });
      )JS"},
      {"03-updates", R"JS(
        $('#pair-dialog').close();
        await waitFor(() => $('tr.update-row'), 'the update from site');
        const notice = toast();
        await waitFor(() => $('tr.update-row img.thumb')?.naturalWidth > 0, 'the photo');
        // The phone that sent it was seen just now.
        const seen = () => $$('tr.phone-row').filter((r) => r.cells[3].textContent !== '—').length;
        await waitFor(() => seen(), 'the phone seen');
        await frames();
        return JSON.stringify({
          notice, seen: seen(),
          note: $('tr.update-row td:nth-child(4)').textContent,
          bold: Boolean($('tr.update-row b')),
          thumbs: $$('tr.update-row img.thumb').length,
        });
      )JS"},
      {"04-reverted", R"JS(
        $('tr.update-row .revert-update').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('tr.update-row.reverted'), 'the reverted update');
        await frames();
        return JSON.stringify({ mark: $('tr.update-row .reverted-mark').textContent, notice: toast() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("phones", steps), steps.size());
  // Tells the thread to stop polling if the steps ended early, so join() does not sit through the
  // remaining tries. Joining has to come before the first ASSERT, which returns from the test:
  // destroying a thread that is still joinable ends the program.
  done = true;
  phone.join();
  ASSERT_EQ(v.size(), steps.size()) << sent;
  EXPECT_EQ(text_of(v[0], "state").find("شغال على البورت "), 0u) << json::write(v[0]);
  EXPECT_EQ(v[0].find("urls")->as_array().size(), 1u);
  EXPECT_EQ(text_of(v[1], "url").find("http://127.0.0.1:"), 0u) << json::write(v[1]);
  EXPECT_GT(number_of(v[1], "qr"), 0);
  EXPECT_EQ(text_of(v[2], "notice"), "📱 وصل 1 تحديث من الموقع — دخل المتابعة") << sent;
  // Had the tags been taken as markup, textContent would have dropped them and the row would hold
  // a b element, which the next check rules out.
  EXPECT_EQ(text_of(v[2], "note"), "صب <b>السقف</b>") << "a phone's note is text, never markup";
  EXPECT_FALSE(flag_of(v[2], "bold"));
  EXPECT_EQ(number_of(v[2], "thumbs"), 1);
  // Only one row has a time: the phone paired on the screen sent nothing and still shows a dash.
  EXPECT_EQ(number_of(v[2], "seen"), 1) << "«آخر ظهور» of the phone that sent the update";
  EXPECT_EQ(text_of(v[3], "mark"), "اترجع");
  EXPECT_EQ(text_of(v[3], "notice"), "✔ اترجع التحديث");
}

}  // namespace
}  // namespace orvel
