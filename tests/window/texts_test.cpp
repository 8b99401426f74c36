// What the window says: Arabic sentences, left-to-right runs isolated inside
// them, and the failures that carry outside words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace window_testing;

// Left-to-right text that no element isolates inside Arabic: every text
// node with a Latin letter is either inside an element that sets its own
// direction (a <bdi>, an element with dir, a text field) or alone in its
// line; a text node that mixes Arabic with Latin letters is right only
// inside a left-to-right isolate (a path with an Arabic file name). And one
// run cut in two: a Latin isolate with its number, arrow or next word left
// outside it ("Duration" | "0%", "A1" | "→" | "A2") reads backwards in an
// Arabic line. SVG labels and a select's options are left out (they take
// plain text).
constexpr const char* kBidiCheck = R"JS(
  const unisolated = () => {
    const bad = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const arabic = /[\u0600-\u06ff]/;
    const latin = /[A-Za-z]/;
    const ltrIsolate = (e) => e.tagName === 'BDI' || e.getAttribute('dir') === 'ltr';
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.data;
      const el = n.parentElement;
      if (!latin.test(t) || !el || el.closest('svg, script, style, textarea, option, select')) continue;
      if (arabic.test(t)) {
        if (!ltrIsolate(el)) bad.push(t.trim());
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
    const isolate = (n) => n?.nodeType === Node.ELEMENT_NODE && ltrIsolate(n);
    for (const run of document.querySelectorAll('bdi')) {
      if (!latin.test(run.textContent) || run.closest('svg')) continue;
      const next = run.nextSibling;
      const after = next?.nodeType === Node.TEXT_NODE ? next.data : '';
      const prev = run.previousSibling;
      const before = prev?.nodeType === Node.TEXT_NODE ? prev.data : '';
      if (
        /^ +[\d→←]/.test(after) ||
        /[\d→←] +$/.test(before) ||
        (/^[ →←([]*$/.test(after) && isolate(after ? next.nextSibling : next)) ||
        (/^[ →←)\]]*$/.test(before) && isolate(before ? prev.previousSibling : prev))
      )
        bad.push(`split: ${run.parentElement.textContent.trim()}`);
    }
    return bad;
  };
  // Whether the pieces PARTS of a text under ROOT stand left to right in
  // this order on the screen, as a left-to-right run reads.
  const readsInOrder = (root, ...parts) => {
    const xs = parts.map((part) => textBox(root, part)?.left ?? null);
    return xs.every((x, i) => x !== null && (i === 0 || xs[i - 1] < x));
  };
)JS";

// Every text the page shows is Arabic, with codes, paths and other
// left-to-right runs isolated: a walk of the screens of a project and of
// the menu finds no Latin letters loose in an Arabic line; and the errors
// that carry outside words (a bad JSON paste, the network down, a busy
// database) read as an Arabic sentence with the words folded under it.
TEST_F(ShellWindow, ArabicTextsEverywhere) {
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
          // Loaded, and what it asked for once it was up drawn too.
          await waitFor(() => !$('#screen[aria-busy]'), 'the screen loaded');
          await settled();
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

// Latin names from files and the program's toasts read in their own order
// inside the Arabic page: a consultant's MS Project programme whose names are
// Latin ("Duration 0%", "Task 1", "Plastering (Zone B) – Task 3") and match
// nothing of the project (the comparison says so, not that the dates
// agree), the relation toast "A1000 → A1010 (SS +1)", a save toast whose
// path ends in an Arabic file name, and an empty date field's example,
// which the window draws as the same words typed in the field would be:
// the day at the left, where a typed date has it; laid out on its own, as
// a paragraph whose first letter sets its direction (as some engines draw
// a field's example), it reads so too.
TEST_F(ShellWindow, LatinNamesReadInOrder) {
  const fs::path dir = platform::fresh_test_dir("latin-names");
  const fs::path xml = dir / "programme.xml";
  {
    std::ofstream out(xml, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Project xmlns=\"http://schemas.microsoft.com/project\"><Name>programme.xml</Name>"
           "<Title>Villa programme</Title><StatusDate>2027-01-31T08:00:00</StatusDate><Tasks>"
           "<Task><UID>1</UID><ID>1</ID><Name>Duration 0%</Name><WBS>9.1</WBS>"
           "<Start>2027-02-01T08:00:00</Start><Finish>2027-02-01T17:00:00</Finish></Task>"
           "<Task><UID>2</UID><ID>2</ID><Name>Task 1</Name><WBS>9.2</WBS>"
           "<Start>2027-02-02T08:00:00</Start><Finish>2027-02-09T17:00:00</Finish></Task>"
           "<Task><UID>3</UID><ID>3</ID><Name>Plastering (Zone B) – Task 3</Name><WBS>9.3</WBS>"
           "<Start>2027-02-10T08:00:00</Start><Finish>2027-02-11T17:00:00</Finish></Task>"
           "</Tasks></Project>";
  }
  std::vector<PageStep> steps = {
      {"60-consultant-latin", std::string(kBidiCheck) + R"JS(
        await signInFirstAdmin();
        const road = await import('/lib/call.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await road.call('create_project', { input: { code: 'V-7', name: 'فيلا الاستشاري', client: null,
          model_idx: 13, start: days.today(), target: null, footing: null, start_phase: null, end_phase: null, plot } });
        window.__project = calc.project_id;
        const opened = await road.call('consultant_open', { projectId: calc.project_id, path: ')JS" +
                                  xml.string() + R"JS(' });
        location.hash = `#/projects/${calc.project_id}/consultant`;
        await waitFor(() => $('#consultant-pairs-title') && !$('#screen[aria-busy]'), 'the comparison');
        await settled();
        const theirs = $$('#consultant-theirs-only tbody tr');
        const source = $$('#consultant-file dd')[1];
        return JSON.stringify({
          acts: opened?.acts?.length, banner: banner(),
          title: $('#consultant-pairs-title').textContent,
          none: $('#consultant-pairs-none')?.textContent ?? '',
          table: Boolean($('#consultant-pairs')),
          names: theirs.map((r) => r.cells[1].textContent),
          duration: readsInOrder(theirs[0].cells[1], 'Duration', '0%'),
          task: readsInOrder(theirs[1].cells[1], 'Task', '1'),
          plastering: readsInOrder(theirs[2].cells[1], 'Plastering', '(Zone', 'B)', '–', 'Task', '3'),
          source: source.textContent, sourceOrder: readsInOrder(source, 'MS', 'Project', 'XML'),
          loose: unisolated(),
        });
      )JS"},
      {"61-relation-toast", std::string(kBidiCheck) + R"JS(
        const road = await import('/lib/call.js');
        const id = window.__project;
        location.hash = `#/projects/${id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        const r = await road.call('set_relation', { projectId: id, pred: 'A1000', succ: 'A1010', kind: 'SS', lag: 1 });
        road.showNotice(r.message);
        await frames();
        const lag = { text: toast(), order: readsInOrder($('#toast'), 'A1000', '→', 'A1010', 'SS', '+1'), loose: unisolated() };
        const f = await road.call('set_relation', { projectId: id, pred: 'A1000', succ: 'A1010', kind: 'FS', lag: 0 });
        road.showNotice(f.message);
        await frames();
        const plain = { text: toast(), order: readsInOrder($('#toast'), 'A1000', '→', 'A1010', 'FS'), loose: unisolated() };
        return JSON.stringify({ lag, plain });
      )JS"},
      {"62-save-toast", std::string(kBidiCheck) + R"JS(
        const road = await import('/lib/call.js');
        const { pathNotice } = await import('/screens/exchange/facts.js');
        road.showNotice(pathNotice('✔ حُفظ ملف حصر في', '/home/office/Documents/حصر فيلا V-7.ohx'));
        await frames();
        return JSON.stringify({
          order: readsInOrder($('#toast'), '/home/', 'Documents/', 'حصر فيلا', 'V-7', '.ohx'), loose: unisolated(),
        });
      )JS"},
  };
  // The example of an empty date field and the same words typed into one,
  // as the window draws them: their dark pixels, and how many of those one
  // has where the other has none.
  int example_ink = 0, typed_ink = 0, apart = 0;
  steps.push_back({"63-date-example", std::string(kBidiCheck) + R"JS(
    const ui = await import('/lib/ui.js');
    const style = document.createElement('style');
    // One colour for both, so that their pixels compare.
    style.textContent = '#example-shown::placeholder, #example-typed { color: #111827; opacity: 1; }';
    document.head.append(style);
    const holder = document.createElement('div');
    holder.style.cssText = 'position: fixed; top: 120px; left: 40px; z-index: 1000; background: #fff; padding: 12px; display: grid; gap: 12px;';
    const example = ui.dateInput('shown', null, { id: 'example-shown' });
    const typed = ui.dateInput('typed', null, { id: 'example-typed' });
    typed.value = example.placeholder;
    const words = document.createElement('span');
    words.dir = 'ltr';
    words.textContent = example.placeholder;
    // The example as a paragraph of its own whose first letter sets its
    // direction, as some engines draw a field's example.
    const alone = document.createElement('div');
    alone.style.unicodeBidi = 'plaintext';
    alone.textContent = example.placeholder;
    // The example as an engine draws it that heeds no direction marks in
    // it, in a line of either direction.
    const bare = ['ltr', 'rtl'].map((dir) => {
      const line = document.createElement('div');
      line.dir = dir;
      line.textContent = example.placeholder.replace(/[\u200e\u200f\u2066-\u2069]/g, '');
      return line;
    });
    holder.append(example, typed, words, alone, ...bare);
    document.body.append(holder);
    document.activeElement?.blur();
    await frames();
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return [r.left + 2, r.top + 2, r.width - 4, r.height - 4].map(Math.round);
    };
    return JSON.stringify({ example: box(example), typed: box(typed), dayFirst: readsInOrder(words, 'يوم', 'شهر', 'سنة'),
                            aloneDayFirst: readsInOrder(alone, 'يوم', 'شهر', 'سنة'),
                            bareDayFirst: bare.map((line) => readsInOrder(line, 'يوم', 'شهر', 'سنة')) });
  )JS",
                   false, [&](const std::string& answer) {
                     auto v = json::parse(answer);
                     ASSERT_TRUE(v) << answer;
                     const auto dark = [](const std::array<unsigned char, 3>& p) {
                       return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2] < 140;
                     };
                     // Read until the window shows both (it draws a moment after the page).
                     spin_until(
                         [&] {
                           const Pixels a = pixels_in(*v->find("example")),
                                        b = pixels_in(*v->find("typed"));
                           if (a.rgb.size() != b.rgb.size()) return false;
                           example_ink = typed_ink = apart = 0;
                           for (std::size_t i = 0; i < a.rgb.size(); ++i) {
                             example_ink += dark(a.rgb[i]);
                             typed_ink += dark(b.rgb[i]);
                             apart += dark(a.rgb[i]) != dark(b.rgb[i]);
                           }
                           return example_ink > 50 && typed_ink > 50;
                         },
                         30);
                   }});
  auto v = answers_of(run_page_steps("latin-names", steps), steps.size());
  fs::remove_all(dir);
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& c = v[0];
  EXPECT_EQ(number_of(c, "acts"), 3) << json::write(c);
  EXPECT_EQ(text_of(c, "banner"), "");
  EXPECT_EQ(text_of(c, "title"), "الأنشطة المتقابلة (0)");
  EXPECT_EQ(text_of(c, "none").find("لم يتقابل أي نشاط"), 0u) << "not «no differences»";
  EXPECT_FALSE(flag_of(c, "table"));
  EXPECT_EQ(json::write(*c.find("names")),
            "[\"Duration 0%\",\"Task 1\",\"Plastering (Zone B) – Task 3\"]");
  EXPECT_TRUE(flag_of(c, "duration")) << "«Duration 0%» reads in order";
  EXPECT_TRUE(flag_of(c, "task")) << "«Task 1» reads in order";
  EXPECT_TRUE(flag_of(c, "plastering"))
      << "«Plastering (Zone B) – Task 3» reads in order, on one line";
  EXPECT_EQ(text_of(c, "source"), "MS Project (XML)");
  EXPECT_TRUE(flag_of(c, "sourceOrder"));
  EXPECT_EQ(json::write(*c.find("loose")), "[]");

  for (const char* key : {"lag", "plain"}) {
    const json::Value& t = *v[1].find(key);
    SCOPED_TRACE(key);
    EXPECT_TRUE(flag_of(t, "order")) << json::write(t);
    EXPECT_EQ(json::write(*t.find("loose")), "[]");
  }
  EXPECT_NE(text_of(*v[1].find("lag"), "text").find("A1000 → A1010 (SS +1)"), std::string::npos)
      << json::write(v[1]);
  EXPECT_NE(text_of(*v[1].find("plain"), "text").find("A1000 → A1010 (FS)"), std::string::npos)
      << json::write(v[1]);
  EXPECT_TRUE(flag_of(v[2], "order")) << "the folder, the Arabic name and the extension in place";
  EXPECT_EQ(json::write(*v[2].find("loose")), "[]");

  EXPECT_TRUE(flag_of(v[3], "dayFirst")) << "typed, the words read day, month, year from the left";
  EXPECT_TRUE(flag_of(v[3], "aloneDayFirst")) << "and so does the example on its own";
  EXPECT_EQ(json::write(*v[3].find("bareDayFirst")), "[true,true]")
      << "and without marks, in a line of either direction";
  EXPECT_GT(example_ink, 50) << "the example is drawn";
  EXPECT_GT(typed_ink, 50) << "and the typed words";
  EXPECT_LE(apart, typed_ink / 10)
      << "the example is drawn as its words typed in the field: " << example_ink << " and "
      << typed_ink << " dark pixels";
}

// The widgets under ROOT (ROOT too), each before its children.
std::vector<GtkWidget*> widgets_under(GtkWidget* root) {
  std::vector<GtkWidget*> out, todo = {root};
  while (!todo.empty()) {
    GtkWidget* w = todo.back();
    todo.pop_back();
    out.push_back(w);
    if (!GTK_IS_CONTAINER(w)) continue;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) todo.push_back(GTK_WIDGET(k->data));
    g_list_free(kids);
  }
  return out;
}

// The texts of the size column of the file list in CHOOSER, row by row
// (each as the column draws it); empty while the list is not shown.
std::vector<std::string> size_column(GtkWidget* chooser) {
  std::vector<std::string> out;
  for (GtkWidget* w : widgets_under(chooser)) {
    if (!GTK_IS_TREE_VIEW(w) || !gtk_widget_get_mapped(w)) continue;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(w));
    for (GList* c = columns; c && model; c = c->next) {
      auto* column = GTK_TREE_VIEW_COLUMN(c->data);
      const char* title = gtk_tree_view_column_get_title(column);
      if (!title || std::string_view(title) != g_dgettext("gtk30", "Size")) continue;
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
      GtkTreeIter row;
      for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
           more = gtk_tree_model_iter_next(model, &row)) {
        gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
        for (GList* r = cells; r; r = r->next) {
          if (!GTK_IS_CELL_RENDERER_TEXT(r->data)) continue;
          gchar* text = nullptr;
          g_object_get(r->data, "text", &text, nullptr);
          if (text && *text) out.push_back(text);
          g_free(text);
        }
      }
      g_list_free(cells);
    }
    g_list_free(columns);
  }
  return out;
}

// The headings of the shown columns of CHOOSER's file lists that their
// column cuts ("معدّل" with its last letters under the next column).
std::vector<std::string> cut_headings(GtkWidget* chooser) {
  std::vector<std::string> out;
  for (GtkWidget* w : widgets_under(chooser)) {
    if (!GTK_IS_TREE_VIEW(w) || !gtk_widget_get_mapped(w)) continue;
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(w));
    for (GList* c = columns; c; c = c->next) {
      auto* column = GTK_TREE_VIEW_COLUMN(c->data);
      GtkWidget* button = gtk_tree_view_column_get_button(column);
      if (!gtk_tree_view_column_get_visible(column) || !button || !gtk_widget_get_mapped(button))
        continue;
      // The heading's words as they are laid out, against the button's box.
      for (GtkWidget* label : widgets_under(button)) {
        if (!GTK_IS_LABEL(label) || !*gtk_label_get_text(GTK_LABEL(label))) continue;
        PangoRectangle words;
        pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &words);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(label, button, 0, 0, &x, &y);
        const int room = std::min(gtk_widget_get_allocated_width(label),
                                  gtk_widget_get_allocated_width(button) - x);
        if (words.width > room || x < 0)
          out.push_back(std::string(gtk_label_get_text(GTK_LABEL(label))) + " (" +
                        std::to_string(words.width) + " px in " + std::to_string(room) + ")");
      }
    }
    g_list_free(columns);
  }
  return out;
}

// The file chooser the program opens lists the sizes of files in Arabic
// words ("3 بايت", "1.2 ميجابايت"), as the rest of its texts, not in the
// toolkit's English, and shows its columns' headings whole.
TEST_F(ShellWindow, TheChoosersSizesReadInArabic) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "sizes";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "small.cvproj") << "{}\n";
  std::ofstream(folder / "large.cvproj") << std::string(1234567, ' ');
  // Once the dialog shows (this timer runs inside its own loop too): the
  // user goes to the folder of the files, the list shows them, and the
  // dialog is cancelled.
  struct Watch {
    std::vector<std::string> sizes, cut;
    int looks = 0;
    bool moved = false, cancelled = false;
  } watch;
  Every watcher(100, [&] {
    GtkWidget* chooser = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        chooser = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (!chooser) return true;
    if (!std::exchange(watch.moved, true))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    watch.sizes = size_column(chooser);
    if (watch.sizes.size() < 2 && ++watch.looks < 600) return true;
    watch.cut = cut_headings(chooser);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    watch.cancelled = true;
    return false;
  });
  std::vector<PageStep> steps = {
      {"", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        // As «فتح ملف مشروع» asks: the program's own open dialog.
        const opened = await shell.invoke('open_project_file', { path: null });
        return JSON.stringify({ opened: JSON.stringify(opened) });
      )JS"},
  };
  auto v = answers_of(run_page_steps("chooser-sizes", steps), steps.size());
  fs::remove_all(folder);
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(watch.cancelled) << "the dialog never showed";
  EXPECT_EQ(text_of(v[0], "opened"), "null") << "the dialog was cancelled";
  std::sort(watch.sizes.begin(), watch.sizes.end());
  EXPECT_EQ(watch.sizes, (std::vector<std::string>{"1.2 ميجابايت", "3 بايت"}));
  EXPECT_EQ(watch.cut, std::vector<std::string>{}) << "a column's heading cut";
}

}  // namespace
}  // namespace orvel
