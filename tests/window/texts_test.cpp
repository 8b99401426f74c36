// What the window says: Arabic sentences, left-to-right runs isolated inside
// them, and the failures that carry outside words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "platform/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace window_testing;

// Left-to-right text that no element isolates inside Arabic: every text
// node with a Latin letter is either inside an element that sets its own
// direction (a <bdi>, an element with dir, a text field) or alone in its
// line; a text node that mixes Arabic with Latin letters is never right.
// SVG labels and a select's options are left out (they take plain text).
constexpr const char* kBidiCheck = R"JS(
  const unisolated = () => {
    const bad = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const arabic = /[\u0600-\u06ff]/;
    const latin = /[A-Za-z]/;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.data;
      const el = n.parentElement;
      if (!latin.test(t) || !el || el.closest('svg, script, style, textarea, option, select')) continue;
      if (arabic.test(t)) {
        bad.push(t.trim());
        continue;
      }
      let line = null;
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (e.tagName === 'BDI' || e.hasAttribute('dir') || /isolate|plaintext/.test(style.unicodeBidi)) break;
        if (style.display !== 'inline') {
          line = e;
          break;
        }
      }
      if (line && arabic.test(line.textContent)) bad.push(t.trim());
    }
    return bad;
  };
)JS";

// Every text the page shows is Arabic, with codes, paths and other
// left-to-right runs isolated: a walk of the screens of a project and of
// the menu finds no Latin letters loose in an Arabic line; and the errors
// that carry outside words (a bad JSON paste, the network down, a busy
// database) read as an Arabic sentence with the words folded under it.
TEST(ShellWindow, ArabicTextsEverywhere) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  // A loopback port that nothing listens on: the assistant's service is down.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(probe);
  ::setenv("ORVEL_AI_BASE_URL",
           ("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);

  // The busy database: another connection holds the write lock from the
  // end of the network step to the end of the next.
  std::optional<sql::Connection> other;
  auto hold = [&](const std::string&) {
    const fs::path db =
        fs::path(std::getenv("XDG_DATA_HOME")) / "com.corvantis.planner" / "corvantis.db";
    auto c = sql::Connection::open(db.string(), 0);
    ASSERT_TRUE(c) << c.error();
    other.emplace(std::move(*c));
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE"));
  };
  auto release = [&](const std::string&) {
    if (other) {
      EXPECT_TRUE(other->exec("ROLLBACK"));
    }
    other.reset();
  };
  const std::string check = kBidiCheck;
  const std::string error_of = R"JS(
    const errorOf = (place) => ({
      text: place?.querySelector('.error-text')?.textContent ?? '',
      detail: place?.querySelector('.error-detail small')?.textContent ?? '',
      loose: unisolated(),
    });
  )JS";
  std::vector<PageStep> steps = {
      {"50-screens-walk", check + R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-101-2', name: 'فيلا الخيران Al Khiran', client: 'Salem', model_idx: 13, start: days.today() - 30,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        const id = calc.project_id;
        window.__project = id;
        await shell.invoke('ai_key_set', { key: 'sk-ant-window-test-0123456789wxyz' });
        // Left-to-right names where the screens list them.
        await shell.invoke('save_baseline', { projectId: id, name: 'BL-1 خط الأساس' });
        await shell.invoke('dxf_template_save', { name: 'Office A مكتب', map: '{"axes":["S-GRID"],"plot":["C-PLOT"]}' });
        const paths = [
          '/projects', `/projects/${id}/schedule`, `/projects/${id}/tracking`, `/projects/${id}/crews`,
          `/projects/${id}/recovery`, `/projects/${id}/scenarios`, `/projects/${id}/milestones`, `/projects/${id}/qa`,
          `/projects/${id}/finance`, `/projects/${id}/reports`, `/projects/${id}/consultant`, `/projects/${id}/info`,
          `/projects/${id}/villa`, `/projects/${id}/changes`, '/projects/new', '/milestones', '/templates', '/calendars',
          '/phones', '/drawings', '/assistant', '/updates', '/users', '/backups', '/settings', '/settings/office',
          '/account/password',
        ];
        const router = await import('/router.js');
        const loose = {};
        for (const path of paths) {
          location.hash = `#${path}`;
          await screenOf(router.match(path).route.path);
          await sleep(400);
          await frames();
          const bad = unisolated();
          if (bad.length) loose[path] = bad;
        }
        return JSON.stringify({ loose, banner: banner() });
      )JS"},
      {"51-bad-json", check + error_of + R"JS(
        location.hash = `#/projects/${window.__project}/villa`;
        await screenOf('/projects/:id/villa');
        (await waitFor(() => $('#villa-paste'), 'the paste button')).click();
        const paste = await waitFor(() => $('#villa-paste-form'), 'the paste form');
        fill(paste, { name: 'لصق', model: '{1:2}' });
        paste.requestSubmit();
        const place = await waitFor(() => $('.dialog-error:not([hidden])'), 'the error');
        await frames();
        const seen = errorOf(place);
        $('#villa-paste-dialog').close();
        return JSON.stringify(seen);
      )JS"},
      {"52-network-down", check + error_of + R"JS(
        location.hash = '#/assistant';
        const f = await waitFor(() => $('#ai-form'), 'the chat');
        $('#ai-question').value = 'كام عمود؟';
        f.requestSubmit();
        await waitFor(() => banner(), 'the failure');
        await frames();
        return JSON.stringify(errorOf($('#banner')));
      )JS",
       false, hold},
      {"53-busy-database", check + error_of + R"JS(
        $('#banner .banner-close').click();
        location.hash = `#/projects/${window.__project}/villa`;
        await screenOf('/projects/:id/villa');
        (await waitFor(() => $('#new-layer-map'), 'the map button')).click();
        const map = await waitFor(() => $('#layer-map-form'), 'the layer-map form');
        fill(map, { name: 'مكتب مشغول', map: '{"axes":["S-GRID"]}' });
        map.requestSubmit();
        const place = await waitFor(() => $('.dialog-error:not([hidden])'), 'the busy database');
        await frames();
        return JSON.stringify(errorOf(place));
      )JS",
       false, release},
  };
  auto v = answers_of(run_page_steps("arabic-texts", steps), steps.size());
  ::unsetenv("ORVEL_AI_BASE_URL");
  release("");
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("loose")), "{}") << "Latin text loose in Arabic lines";
  EXPECT_EQ(text_of(v[0], "banner"), "");
  const std::string arabic = "\xD8";  // the first byte of every letter from U+0600 to U+063F
  for (std::size_t i = 1; i < v.size(); ++i) {
    const std::string text = text_of(v[i], "text");
    EXPECT_NE(text.find(arabic), std::string::npos) << i << ": " << text;
    EXPECT_EQ(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << i << ": " << text;
    EXPECT_EQ(json::write(*v[i].find("loose")), "[]") << i;
  }
  EXPECT_EQ(text_of(v[1], "text"), "الملف ليس JSON صحيحاً") << json::write(v[1]);
  EXPECT_NE(text_of(v[1], "detail").find("line 1"), std::string::npos) << json::write(v[1]);
  EXPECT_NE(text_of(v[2], "detail"), "") << "the network's own words, folded";
  EXPECT_EQ(text_of(v[2], "text").find("مفيش اتصال بالإنترنت أو بـ"), 0u) << json::write(v[2]);
  EXPECT_NE(text_of(v[3], "text"), "") << json::write(v[3]);
}

}  // namespace
}  // namespace orvel
