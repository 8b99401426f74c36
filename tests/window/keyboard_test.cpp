// The page from the keyboard alone, with the window's own key events: a
// project opened from the list (Enter in the search, a row reached with Tab
// and opened with Enter) and Enter on a list of choices sending its form.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace window_testing;

// Each step hands focus to an element and returns, its `then` sends a real key, and the next
// step's script waits for what that key did. The effect of a key therefore shows up one answer
// later than the step that sent it: Enter sent after v[1] is judged in v[2], and Enter sent after
// v[3] in v[4]. A step put between two others must keep that pairing.
TEST_F(ShellWindow, ProjectOpensFromTheKeyboard) {
  // Put in front of every script because each runs as a function body of its own, so a const from
  // one step is gone in the next; what must last, such as the __sent counter, hangs on window
  // instead. The helper names the focused element by tag, then id, then data-code: the search box
  // gives "input#project-search", the row of Q-3 gives "tr:Q-3", and no active element gives an
  // empty string.
  const std::string at = R"JS(
    const focused = () => {
      const e = document.activeElement;
      return e ? `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}${e.dataset?.code ? ':' + e.dataset.code : ''}` : '';
    };
  )JS";
  // Only Q-3 matches "q-", so Enter in the search has a single project to open. The last two steps
  // count both submit and invalid, since a form with a required field left empty fires invalid on
  // that field and never submit. Invalid does not bubble, hence the capturing listener on the
  // form.
  std::vector<PageStep> steps = {
      {"", at + R"JS(
        await signInFirstAdmin();
        const road = await import('/lib/call.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        for (const [code, name] of [['V-1', 'فيلا الأولى'], ['V-2', 'فيلا الثانية'], ['Q-3', 'فيلا القرين']])
          await road.call('create_project', { input: { code, name, client: null, model_idx: 13, start: days.today(),
            target: null, footing: null, start_phase: null, end_phase: null, plot } });
        (await import('/router.js')).navigate('/projects');
        await waitFor(() => $$('tr.project-row').length === 3, 'the list');
        // Where the keyboard starts: the search box, as a click there would leave it.
        $('#project-search').focus();
        return JSON.stringify({ focused: focused() });
      )JS",
       false, [](const std::string&) { type_keys("q-"); }},
      {"70-search", at + R"JS(
        // "q" alone already leaves one project: the "-" must have come too.
        await waitFor(() => $('#project-search').value === 'q-' && $$('tr.project-row').length === 1, 'the search to leave one project');
        await frames();
        return JSON.stringify({ count: $('#project-count').textContent, value: $('#project-search').value });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Return); }},
      {"", at + R"JS(
        await screenOf('/projects/:id/schedule');
        const opened = $('#project-head')?.textContent.includes('Q-3') ?? false;
        location.hash = '#/projects';
        await waitFor(() => $$('tr.project-row').length === 3, 'the list again');
        // From the last control before the table, Tab goes to the first row.
        const controls = $$('#projects .toolbar button, #projects .toolbar input');
        controls.at(-1).focus();
        return JSON.stringify({ opened, hash: location.hash });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Tab); }},
      {"71-row-focused", at + R"JS(
        await waitFor(() => document.activeElement?.classList.contains('project-row'), 'a row to take focus');
        await frames();
        return JSON.stringify({ focused: focused() });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Return); }},
      {"", at + R"JS(
        await screenOf('/projects/:id/schedule');
        const hash = location.hash;
        // Enter on a focused list of choices sends the form.
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        window.__sent = 0;
        f.addEventListener('submit', () => window.__sent++);
        f.addEventListener('invalid', () => window.__sent++, true);
        f.elements.model.focus();
        return JSON.stringify({ hash, focused: focused() });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Return); }},
      {"72-select-enter", at + R"JS(
        await waitFor(() => window.__sent > 0, 'the form to be sent');
        await frames();
        return JSON.stringify({ sent: window.__sent > 0, focused: focused() });
      )JS"},
  };
  // The picture names may be empty but the answers still come one for each step, so v is indexed
  // by a step's place in the list.
  auto v = answers_of(run_page_steps("keyboard", steps), steps.size());
  // Stops the test here when an answer is lacking, before the fixed indexes below could read past
  // the end of v.
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[0], "focused"), "input#project-search");
  EXPECT_EQ(text_of(v[1], "count"), "1 من 3 مشروع") << "the count follows the search";
  EXPECT_EQ(text_of(v[1], "value"), "q-") << "typed with the window's keys";
  EXPECT_TRUE(flag_of(v[2], "opened")) << "Enter opened the project found: " << json::write(v[2]);
  // The projects are created in the order V-1, V-2, Q-3, so the last one made heads the list and
  // takes the Tab.
  EXPECT_EQ(text_of(v[3], "focused"), "tr:Q-3") << "the first row, the latest changed";
  // The hash was read before the script moved on to the new-project form, so it still tells where
  // Enter on the row led.
  EXPECT_NE(text_of(v[4], "hash").find("/schedule"), std::string::npos) << json::write(v[4]);
  EXPECT_TRUE(flag_of(v[5], "sent"));
  // The match is exact: a bare "input" is a field with neither id nor data-code, so focus has left
  // the list of choices where Enter was pressed.
  EXPECT_EQ(text_of(v[5], "focused"), "input") << "sent: the first empty field asks to be filled";
}

}  // namespace
}  // namespace orvel
