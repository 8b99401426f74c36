// The rows of a project's tracking table clicked in the window: the
// dialog a row opens, its tooltip, and the keys pressed on a busy page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "window/harness.h"
#include "window/tracking_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace tracking_window;

// The text of the tooltip the toolkit shows now (its window mapped), or "".
std::string text_in(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (!GTK_IS_CONTAINER(w)) return "";
  std::string out;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k && out.empty(); k = k->next) out = text_in(GTK_WIDGET(k->data));
  g_list_free(kids);
  return out;
}
std::string tooltip_shown() {
  std::string out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GtkTooltipWindow") == 0 &&
        gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      out = text_in(GTK_WIDGET(l->data));
  g_list_free(tops);
  return out;
}

// The tooltip the page's view would give if the toolkit asked it now (as
// it does once the pointer rests), or "".
std::string tooltip_offered() {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(program_window()));
  if (!view || !gtk_widget_get_has_tooltip(view)) return "";
  GtkTooltip* tooltip = GTK_TOOLTIP(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
  gboolean offered = FALSE;
  int x = 0, y = 0;
  GdkWindow* window = gtk_widget_get_window(view);
  gdk_window_get_device_position(
      window, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))),
      &x, &y, nullptr);
  g_signal_emit_by_name(view, "query-tooltip", x, y, FALSE, tooltip, &offered);
  g_object_unref(tooltip);
  if (!offered) return "";
  gchar* text = gtk_widget_get_tooltip_text(view);
  std::string out = text ? text : "(a tooltip)";
  g_free(text);
  return out;
}

// Runs xdotool with ARGS on the program's display and waits for it.
void xdotool(std::vector<std::string> args) {
  const auto program = find_on_path("xdotool");
  ASSERT_TRUE(program) << "scripts/setup installs xdotool";
  args.insert(args.begin(), *program);
  testing_support::Child run(args, {});
  run.close_input();
  ASSERT_TRUE(spin_until([&] { return run.ended(); }, 60)) << "xdotool never ended";
}

// A row clicked as the pointer arrives on it opens the progress dialog with
// no tooltip over it: the row's tooltip, named by the page as it handles the
// pointer's arrival after the press, stays back while the pointer rests;
// once the pointer moves on, the rows give their tooltips again.
TEST_F(ShellWindow, AClickedRowLeavesNoTooltipOverItsDialog) {
  struct Point {
    int x = 0, y = 0;
  };
  Point clicked, next;
  std::string next_name, shown, offered, offered_after;
  auto on_screen = [](const json::Value& box) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(program_window())), &ox, &oy);
    return Point{ox + int(number_of(box, "x")), oy + int(number_of(box, "y"))};
  };
  std::vector<PageStep> steps = {
      {"", open_tracking("V-4", "فيلا التلميح") + R"JS(
        await waitFor(() => $('#track-table'), 'the tracking table');
        await frames();
        const names = $$('#track-table tr.track-row .track-name');
        const middle = (el) => {
          const r = el.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        };
        // The page is busy a moment as the pointer comes and presses, as a
        // loaded page is: it names the row's tooltip only after the press.
        setTimeout(() => { const end = performance.now() + 1000; while (performance.now() < end); }, 0);
        return JSON.stringify({ clicked: middle(names[2]), next: middle(names[4]), nextName: names[4].title });
      )JS",
       false,
       [&](const std::string& answer) {
         auto v = json::parse(answer);
         ASSERT_TRUE(v);
         clicked = on_screen(*v->find("clicked"));
         next = on_screen(*v->find("next"));
         next_name = text_of(*v, "nextName");
         xdotool({"mousemove", std::to_string(clicked.x), std::to_string(clicked.y), "click", "1"});
       }},
      {"tooltip-after-click", R"JS(
        const d = await waitFor(() => $('#progress-dialog[open]'), 'the progress dialog');
        await frames();
        return JSON.stringify({ dialog: d.id });
      )JS",
       false,
       [&](const std::string&) {
         // The page has handled the pointer's arrival and the click: what it
         // said of the tooltip meanwhile has reached the window.
         shown = tooltip_shown();
         offered = tooltip_offered();
       }},
      {"", R"JS(
        $('#progress-dialog .dialog-head button').click();
        await waitFor(() => !$('#progress-dialog[open]'), 'the dialog closed');
        window.__pointerOn = '';
        document.addEventListener('mousemove', (e) => (window.__pointerOn = e.target.closest('.track-name')?.title ?? ''));
        return '{}';
      )JS",
       false,
       [&](const std::string&) {
         xdotool({"mousemove", std::to_string(next.x), std::to_string(next.y)});
       }},
      {"", R"JS(
        const on = await waitFor(() => window.__pointerOn, 'the pointer on the next row');
        return JSON.stringify({ on });
      )JS",
       false,
       [&](const std::string&) {
         // The page has handled the pointer on the next row: the tooltip it
         // named there has reached the window.
         offered_after = tooltip_offered();
       }},
  };
  auto v = answers_of(run_page_steps("tooltip-click", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[1], "dialog"), "progress-dialog");
  EXPECT_EQ(shown, "") << "a tooltip over the dialog";
  EXPECT_EQ(offered, "") << "the clicked row's tooltip waits for the pointer to rest";
  EXPECT_FALSE(next_name.empty());
  EXPECT_EQ(text_of(v[3], "on"), next_name);
  EXPECT_NE(offered_after, "") << "the rows give their tooltips again once the pointer moves";
}

// The villa of 1,150 activities with its tracking tab whole and settled:
// the start of a step, after large_villa().
constexpr const char* kWholeTracking = R"JS(
  $$('.tabs .tab').find((t) => t.textContent === 'المتابعة').click();
  await waitFor(() => $('#track-table:not([aria-busy])'), 'the whole tracking table');
  await settled();
  await frames();
)JS";

// On a villa of 1,150 activities one click on a row opens one dialog: a
// second row clicked while the first one's dialog comes (as a user does when
// nothing seems to happen) opens none under it; Tab keeps to the dialog;
// the first Escape closes the dialog, and the first click on «رجوع» the
// next one. Real clicks and keys, through the X server.
TEST_F(ShellWindow, ARowClickOnALargeTableOpensOneDialog) {
  // A real click (or two, one after the other) where the step's answer says.
  const auto click_at = [](std::vector<const char*> keys) {
    return [keys](const std::string& answer) {
      auto v = json::parse(answer);
      ASSERT_TRUE(v) << answer;
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(program_window())), &ox, &oy);
      std::vector<std::string> args;
      for (const char* key : keys) {
        const json::Value& at = *v->find(key);
        for (std::string arg :
             {std::string("mousemove"), std::to_string(ox + int(number_of(at, "x"))),
              std::to_string(oy + int(number_of(at, "y"))), std::string("click"), std::string("1")})
          args.push_back(arg);
      }
      xdotool(args);
    };
  };
  // The dialogs open now, by the activity each is for, once every press
  // made so far has been heard and handled.
  constexpr const char* kOpen = R"JS(
    const dialogs = async (presses) => {
      await waitFor(() => window.__presses >= presses, 'the clicks heard');
      await frames();
      return $$('dialog[open]').map((d) => d.querySelector('form')?.dataset.act ?? d.id);
    };
    const middle = (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    };
    // Once the dialogs are closed, or a while after the key or the click.
    const closed = async () => {
      for (const end = performance.now() + 10000; $('dialog[open]') && performance.now() < end; ) await sleep(50);
      return $$('dialog[open]').length;
    };
  )JS";
  std::vector<PageStep> steps = {
      {"", large_villa() + kWholeTracking + kOpen + R"JS(
        // A press outside an open dialog is cancelled as it starts, which
        // leaves out the mouse events that follow: presses are counted as
        // the pointer's.
        window.__presses = 0;
        window.addEventListener('pointerup', (e) => e.isTrusted && window.__presses++, true);
        // The rows' ids, at the start side, away from where the dialog stands.
        const rows = $$('#track-table tr.track-row');
        const id = (row) => ({ ...middle(row.querySelector('td')), act: row.dataset.act });
        window.__third = rows[5].dataset.act;
        return JSON.stringify({ first: id(rows[3]), second: id(rows[8]), third: id(rows[5]) });
      )JS",
       false, click_at({"first", "second"})},
      {"one-row-one-dialog", std::string(kOpen) + R"JS(
        const open = await dialogs(2);
        window.__tabs = 0;
        window.addEventListener('keydown', (e) => e.isTrusted && e.key === 'Tab' && window.__tabs++, true);
        return JSON.stringify({ open });
      )JS",
       false,
       // Tab round the dialog's fields and buttons, and round again.
       [](const std::string&) {
         press_keys_in(GTK_WIDGET(program_window()), std::vector<std::string>(16, "Tab"));
       }},
      {"", std::string(kOpen) + R"JS(
        await waitFor(() => window.__tabs >= 16, 'the Tab keys heard');
        const stops = $$('#progress-dialog button, #progress-dialog input, #progress-dialog select, #progress-dialog textarea').length;
        await frames();
        const inside = $('#progress-dialog').contains(document.activeElement);
        window.__escapes = 0;
        window.addEventListener('keydown', (e) => e.isTrusted && e.key === 'Escape' && window.__escapes++, true);
        return JSON.stringify({ inside, stops });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"", std::string(kOpen) + R"JS(
        await waitFor(() => window.__escapes >= 1, 'Escape heard');
        const left = await closed();
        const row = $(`#track-table tr[data-act="${window.__third}"]`);
        return JSON.stringify({ left, third: middle(row.querySelector('td')) });
      )JS",
       false, click_at({"third"})},
      {"", std::string(kOpen) + R"JS(
        const open = await dialogs(3);
        const back = [...$$('#progress-dialog button')].find((b) => b.textContent === 'رجوع');
        window.__presses = 0;
        return JSON.stringify({ open, back: middle(back) });
      )JS",
       false, click_at({"back"})},
      {"", std::string(kOpen) + R"JS(
        await waitFor(() => window.__presses >= 1, 'the click on «رجوع» heard');
        return JSON.stringify({ left: await closed() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("one-dialog", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  const std::string first = text_of(*v[0].find("first"), "act");
  EXPECT_EQ(json::write(*v[1].find("open")), "[\"" + first + "\"]")
      << "the first row's dialog alone; the second click stacked none";
  EXPECT_LT(number_of(v[2], "stops"), 16) << "sixteen Tabs go round the dialog";
  EXPECT_TRUE(flag_of(v[2], "inside")) << "the keyboard went round the dialog alone";
  EXPECT_EQ(number_of(v[3], "left"), 0) << "the first Escape closed it";
  EXPECT_EQ(json::write(*v[4].find("open")), "[\"" + text_of(*v[0].find("third"), "act") + "\"]");
  EXPECT_EQ(number_of(v[5], "left"), 0) << "the first click on «رجوع» closed it";
}

// The first tracking dialog opened and closed in a window of 1024 × 683
// leaves the page where it was: the document is never scrolled as a whole,
// so the window's title bar stays whole at the top and the table, its
// scrollbar with it, where it stood. A real click on a row, a real Escape.
TEST_F(ShellWindow, ADialogClosedLeavesThePageWhereItWas) {
  // Where the page's parts stand, and how far each box that can scroll
  // without a scrollbar (the document, its body, the frame) is scrolled.
  constexpr const char* kWhere = R"JS(
    const where = () => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom].map(Math.round);
      };
      return { scrolled: [document.scrollingElement, document.body, $('#app'), $('.body'), $('.main')].map((e) => e.scrollTop + e.scrollLeft),
               bar: box($('#titlebar')), close: box($('#titlebar .tb-close')), table: box($('#project-tracking')),
               head: box($('#project-head')) };
    };
  )JS";
  platform::WindowConfig window;
  window.width = 1024;
  window.height = 683;
  std::vector<PageStep> steps = {
      {"", large_villa() + kWholeTracking + kWhere + R"JS(
        const row = $$('#track-table tr.track-row')[4];
        return JSON.stringify({ before: where(), at: middleOf(row.querySelector('td')), act: row.dataset.act });
      )JS",
       false, click_answer},
      {"", R"JS(
        const d = await waitFor(() => $('#progress-dialog[open]'), 'the progress dialog');
        await frames();
        return JSON.stringify({ act: d.querySelector('form').dataset.act });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"83-dialog-closed-1024x683", std::string(kWhere) + R"JS(
        await waitFor(() => !$('dialog[open]'), 'the dialog closed');
        await frames();
        return JSON.stringify({ after: where(), inner: [innerWidth, innerHeight] });
      )JS"},
  };
  auto v = answers_of(run_page_steps("dialog-closed", steps, nullptr, {}, window), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[1], "act"), text_of(v[0], "act")) << "the clicked row's dialog";
  const json::Value &before = *v[0].find("before"), &after = *v[2].find("after");
  EXPECT_EQ(json::write(*after.find("scrolled")), "[0,0,0,0,0]") << json::write(v[2]);
  for (const char* part : {"bar", "close", "head", "table"})
    EXPECT_EQ(json::write(*after.find(part)), json::write(*before.find(part)))
        << part << " moved: " << json::write(before) << " → " << json::write(after);
}

// A row clicked on a busy page and Escape pressed 20 ms after the click:
// the window hands the page the key at once, and the pointer's move, press
// and release each only once the page has answered the one before, so the
// page hears the Escape before the click opens the row's dialog. The
// Escape is for that dialog: none stays open. An Escape pressed a while
// before a click leaves the click's dialog alone. Real clicks and keys,
// through the X server.
TEST_F(ShellWindow, AnEscapeJustAfterARowClickClosesItsDialog) {
  // Counts what the page heard of the user: releases of the pointer, clicks
  // on rows, Escapes.
  constexpr const char* kHeard = R"JS(
    const heard = (window.__heard ??= (() => {
      const h = { ups: 0, rows: 0, escapes: 0 };
      window.addEventListener('pointerup', (e) => e.isTrusted && h.ups++, true);
      window.addEventListener('click', (e) => e.isTrusted && e.target.closest?.('tr.track-row') && h.rows++, true);
      window.addEventListener('keydown', (e) => e.isTrusted && e.key === 'Escape' && h.escapes++, true);
      return h;
    })());
  )JS";
  // Where the step's answer says: the pointer goes and clicks, and Escape
  // follows 20 ms later.
  const auto click_then_escape = [](const std::string& answer) {
    auto v = json::parse(answer);
    ASSERT_TRUE(v) << answer;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(program_window())), &ox, &oy);
    const json::Value& at = *v->find("at");
    xdotool({"mousemove", std::to_string(ox + int(number_of(at, "x"))),
             std::to_string(oy + int(number_of(at, "y"))), "click", "1", "sleep", "0.02", "key",
             "Escape"});
  };
  std::vector<PageStep> steps = {
      {"", large_villa() + kWholeTracking + kHeard + "return '{}';", false,
       // The page has the keyboard before it gets busy.
       [](const std::string&) { press_keys_in(GTK_WIDGET(program_window()), {"shift"}); }},
      {"", std::string(kHeard) + R"JS(
        // Busy a moment as the pointer comes, presses and the key follows,
        // as a page laying out a long table is.
        setTimeout(() => { const end = performance.now() + 1500; while (performance.now() < end); }, 0);
        return JSON.stringify({ at: middleOf($$('#track-table tr.track-row')[3].querySelector('td')) });
      )JS",
       false, click_then_escape},
      {"", std::string(kHeard) + R"JS(
        // The click's dialog opens (and closes) as the click is handled.
        await waitFor(() => heard.ups >= 1 && heard.escapes >= 1, 'the click and Escape heard');
        await frames();
        const open = $$('dialog[open]').length;
        const rows = heard.rows;
        return JSON.stringify({ open, rows });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"", std::string(kHeard) + R"JS(
        await waitFor(() => heard.escapes >= 2, 'the lone Escape heard');
        return JSON.stringify({ at: middleOf($$('#track-table tr.track-row')[5].querySelector('td')) });
      )JS",
       false, click_answer},
      {"escape-before-click", std::string(kHeard) + R"JS(
        await waitFor(() => heard.ups >= 2, 'the second click heard');
        await frames();
        return JSON.stringify({ open: $$('dialog[open]').length, rows: heard.rows });
      )JS"},
  };
  auto v = answers_of(run_page_steps("escape-after-click", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[2], "rows"), 1) << "the row was clicked";
  EXPECT_EQ(number_of(v[2], "open"), 0) << "the Escape after the click left its dialog";
  EXPECT_EQ(number_of(v[4], "rows"), 2);
  EXPECT_EQ(number_of(v[4], "open"), 1) << "an Escape before the click leaves its dialog alone";
}

}  // namespace
}  // namespace orvel
