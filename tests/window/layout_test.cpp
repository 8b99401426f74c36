// The layout of every screen as a site office meets it, on a laptop's
// 1366 x 768 screen (a window maximised there has that size: the page draws
// its own frame), on a small one at 1024 x 700 with the side menu open and
// folded, and at 1920 x 1080: a picture of each screen (kept under the
// build folder's artifacts/page/), and on each the frame never overflows
// sideways, a project's tabs keep to one line with no label cut at its
// ends, no emoji is in the page (it would draw as an empty box where no
// emoji font is installed), every select shows its whole value, no table
// column is under 40 px, no cell's text is cut or its code broken, a table
// wider than its place shows its scroll bar, no field of the activity panel
// or example text of a dialog is cut, and the panel shows «الفائض الكلي»
// unscrolled after each «تطبيق». Then the texts that mix directions read in order (the save
// message's path, a Latin run with brackets, the report sheet's date, the holiday list), a select's
// list keeps its options to the right, and a tab that is not open is never drawn in the accent
// colour.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/scripted_dialogs.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"
#include "window/layout_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace layout_window;

// The screens a walk visits: a route and the address that opens it ("P" is
// the project built on the template, "S" the one built from scratch).
const std::vector<std::pair<std::string, std::string>> kScreens = {
    {"/projects", "#/projects"},
    {"/projects/new", "#/projects/new"},
    {"/projects/new-scratch", "#/projects/new-scratch"},
    {"/projects/:id/schedule", "#/projects/P/schedule"},
    {"/projects/:id/changes", "#/projects/P/changes"},
    {"/projects/:id/tracking", "#/projects/P/tracking"},
    {"/projects/:id/crews", "#/projects/P/crews"},
    {"/projects/:id/recovery", "#/projects/P/recovery"},
    {"/projects/:id/scenarios", "#/projects/P/scenarios"},
    {"/projects/:id/milestones", "#/projects/P/milestones"},
    {"/projects/:id/qa", "#/projects/P/qa"},
    {"/projects/:id/finance", "#/projects/P/finance"},
    {"/projects/:id/reports", "#/projects/P/reports"},
    {"/projects/:id/consultant", "#/projects/P/consultant"},
    {"/projects/:id/info", "#/projects/P/info"},
    {"/projects/:id/villa", "#/projects/P/villa"},
    {"/projects/:id/scratch", "#/projects/S/scratch"},
    {"/milestones", "#/milestones"},
    {"/templates", "#/templates"},
    {"/calendars", "#/calendars"},
    {"/calendars/:id", "#/calendars/1"},
    {"/phones", "#/phones"},
    {"/drawings", "#/drawings"},
    {"/assistant", "#/assistant"},
    {"/updates", "#/updates"},
    {"/users", "#/users"},
    {"/backups", "#/backups"},
    {"/settings", "#/settings"},
    {"/settings/office", "#/settings/office"},
    {"/account/password", "#/account/password"},
};

std::string picture_name(const std::string& route) {
  std::string out;
  for (char c : route.substr(1)) out += (c == '/' || c == ':') ? '-' : c;
  return out;
}

// What the walk's last steps saw of the window itself: a select's list as
// the toolkit draws it, and the pointer left over a tab.
struct WindowSeen {
  int items = 0;                   // options in the list opened
  std::vector<std::string> loose;  // options whose text does not keep to the right edge
  std::string failed;
};

// Whether a tab is in sight: its middle lies neither under another part of
// the window nor scrolled out of its strip.
constexpr const char* kInSight = R"JS(
  const inSight = (t) => {
    const r = t.getBoundingClientRect();
    return t.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  };
)JS";

// The program's window, the one showing the page.
GtkWindow* page_window() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL)
      found = GTK_WINDOW(l->data);
  g_list_free(tops);
  return found;
}

// Moves the pointer to the page's point (X, Y) and, with CLICK, presses there.
void pointer_at(int x, int y, bool click) {
  const auto xdotool = find_on_path("xdotool");
  GtkWindow* window = page_window();
  if (!xdotool || !window) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
  std::vector<std::string> args = {*xdotool, "mousemove", std::to_string(ox + x),
                                   std::to_string(oy + y)};
  if (click) args.insert(args.end(), {"sleep", "0.3", "click", "1"});
  testing_support::Child run(args, {});
  run.close_input();
  spin_until([&] { return run.ended(); }, 10);
}

// Opens the select at the page's point (X, Y) as a user does and reads how
// the toolkit lays out its options: each option's text ends at the list's
// right edge, as Arabic reads. The list is closed again.
void read_select_list(int x, int y, WindowSeen& seen) {
  pointer_at(x, y, true);
  GtkWidget* menu = opened_menu();
  if (!menu) {
    seen.failed = "no list opened";
    return;
  }
  // Shown is laid out: the list has its size before its options are read.
  spin_until([&] { return gtk_widget_get_allocated_width(menu) > 1; }, 30);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (!label || !GTK_IS_LABEL(label)) continue;
    ++seen.items;
    GtkAllocation box;
    gtk_widget_get_allocation(label, &box);
    int lx = 0, ly = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &lx, &ly);
    PangoRectangle text;
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &text);
    const int right_gap = (box.x + box.width) - (lx + text.x + text.width);
    if (right_gap > 4)
      seen.loose.push_back(std::string(gtk_label_get_text(GTK_LABEL(label))) + " (" +
                           std::to_string(right_gap) + "px from the right)");
  }
  g_list_free(items);
  g_object_ref(menu);  // the page may let the list go as it closes
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  // Closed, and the display has let go of the list's hold on the pointer
  // before anything moves the pointer again.
  spin_until([&] { return !gtk_widget_get_mapped(menu); }, 30);
  gdk_display_sync(gtk_widget_get_display(menu));
  g_object_unref(menu);
}

std::vector<PageStep> walk_steps(bool fold, WindowSeen* window) {
  std::vector<PageStep> steps = {{"", std::string(kLayoutChecks) + R"JS(
    await signInFirstAdmin();
    if ()JS" + std::string(fold ? "true" : "false") +
                                          R"JS() $('#menu-fold').click();
    const shell = await import('/shell.js');
    const p = await templateProject();
    const s = await shell.invoke('create_scratch_project', { input: {
      code: 'S-1', name: 'ملحق من الصفر', client: null, start: 46390, target: null } });
    sessionStorage.setItem('layout-ids', JSON.stringify({ P: p.project_id, S: s.project_id }));
    await visit('#/milestones', '/milestones');
    await visit('#/projects', '/projects');
    const row = await waitFor(() => $$('.project-row').find((r) => r.dataset.code === 'S-1'), 'the scratch project');
    return JSON.stringify({ scratchModel: row ? row.cells[3].textContent : '(no row)' });
  )JS"}};
  for (const auto& [route, hash] : kScreens) {
    steps.push_back({picture_name(route),
                     std::string(kLayoutChecks) + R"JS(
      const hash = ')JS" +
                         hash +
                         R"JS('.replace('/P/', `/${ids().P}/`).replace('/S/', `/${ids().S}/`);
      await visit(hash, ')JS" +
                         route + R"JS(');
      return await layout(')JS" +
                         route + R"JS(');
    )JS"});
  }
  // The schedule with an activity's panel open: the panel scrolls inside
  // itself down to its last field, before and after a duration edit, and
  // its lists are wide enough for their longest entry.
  steps.push_back({"schedule-panel", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/schedule`, '/projects/:id/schedule');
    const row = await waitFor(() => $$('.sched-row.critical')[3], 'a critical row');
    row.click();
    await waitFor(() => $('#activity-panel[data-act]'), 'the activity panel');
    // «الفائض الكلي» and its value as the panel shows them, unscrolled:
    // whole inside the panel's visible box and the window.
    const floatInView = () => {
      const panel = $('#activity-panel');
      const dt = [...panel.querySelectorAll('dt')].find((d) => d.textContent === 'الفائض الكلي');
      if (!dt) return false;
      const top = panel.getBoundingClientRect().top + panel.clientTop;
      const bottom = Math.min(top + panel.clientHeight, window.innerHeight);
      return [dt, dt.nextElementSibling].every((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= top - 1 && r.bottom <= bottom + 1;
      });
    };
    // Three rounds of «تطبيق» on the duration, as a planner tries lengths.
    const floatSeen = [floatInView()];
    for (let i = 0; i < 3; i++) {
      const dur = $('#act-dur');
      dur.value = String(Number(dur.value) + 1);
      await changed(async () => $('#duration-form').requestSubmit());
      await waitFor(() => $('#activity-panel[data-act] #act-dur'), 'the panel again');
      await frames();
      floatSeen.push(floatInView());
    }
    const lastSeen = async () => {
      const panel = $('#activity-panel');
      const scroller = [panel, ...$$('#activity-panel *')].find((e) => e.scrollHeight > e.clientHeight + 1 &&
        ['auto', 'scroll'].includes(getComputedStyle(e).overflowY)) ?? panel;
      scroller.scrollTop = scroller.scrollHeight;
      await frames();
      const last = [...panel.querySelectorAll('*')].filter((e) => e.childElementCount === 0 && e.textContent.includes('الفائض الكلي')).at(-1);
      const r = last ? last.getBoundingClientRect() : null;
      return Boolean(r && r.bottom <= Math.min(window.innerHeight, scroller.getBoundingClientRect().bottom) + 1 && r.top >= 0);
    };
    // Each list's longest entry measured in the list's font against its room.
    const cutOptions = () => {
      const ctx = document.createElement('canvas').getContext('2d');
      return $$('#activity-panel select').flatMap((sel) => {
        const cs = getComputedStyle(sel);
        ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 18;
        return [...sel.options].filter((o) => ctx.measureText(o.textContent).width > room + 1)
          .map((o) => `${sel.name}: «${o.textContent}»`);
      });
    };
    // The department field against the project's longest department.
    const shell = await import('/shell.js');
    const schedule = await shell.invoke('project_schedule', { projectId: ids().P });
    const dept = $('#activity-form [name="department"]');
    const ctx = document.createElement('canvas').getContext('2d');
    const cs = getComputedStyle(dept);
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const widest = Math.max(...schedule.rows.map((r) => ctx.measureText(r.department ?? '').width));
    const deptRoom = { need: Math.round(widest), has: Math.round(dept.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)) };
    const seen = await lastSeen();
    const options = cutOptions();
    const checks = JSON.parse(await layout('schedule with its panel'));
    const clipped = clippedFields('#activity-panel');
    const dur = $('#act-dur');
    dur.value = String(Number(dur.value) + 2);
    await changed(async () => $('#duration-form').requestSubmit());
    await waitFor(() => $('#activity-panel[data-act] #act-dur'), 'the panel again');
    return JSON.stringify({ ...checks, lastFieldSeen: seen, lastFieldSeenAfterEdit: await lastSeen(), options,
                            deptRoom, panelClipped: clipped, floatSeen });
  )JS"});
  // The schedule's dialogs: the baselines (with an active one, the
  // tracking table's every column keeps its room) and the XER export.
  steps.push_back({"dialogs", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/schedule`, '/projects/:id/schedule');
    $('#baselines').click();
    const form = await waitFor(() => $('#save-baseline-form'), 'the baselines dialog');
    const baselines = { selects: cutSelects(), placeholders: cutPlaceholders() };
    fill(form, { name: 'العقد الأصلي' });
    form.requestSubmit();
    const active = await waitFor(() => $$('input[name="active-baseline"]').find((r) => r.id !== 'no-baseline'), 'the saved baseline');
    active.click();
    await waitFor(() => toast().includes('✔'), 'the baseline made active');
    $('#baselines-dialog').close();
    $('#export-menu').click();
    $('#export-xer').click();
    await waitFor(() => $('#xer-form'), 'the XER form');
    const xer = { selects: cutSelects(), placeholders: cutPlaceholders() };
    $('#xer-form').closest('dialog').close();
    await visit(`#/projects/${ids().P}/tracking`, '/projects/:id/tracking');
    await waitFor(() => $('#track-table'), 'the tracking table');
    return JSON.stringify({ what: 'dialogs', baselines, xer, columns: narrowColumns(), banner: banner() });
  )JS"});
  // The tracking table in a holder narrower than itself, scrolled to its
  // far end: the activity's id and name stay in view.
  steps.push_back({"", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/tracking`, '/projects/:id/tracking');
    const holder = await waitFor(() => $('.wide-table'), 'the tracking table');
    holder.style.width = '700px';
    holder.scrollLeft = -holder.scrollWidth;
    await frames();
    const box = holder.getBoundingClientRect();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.left >= box.left - 1 && r.right <= box.right + 1;
    };
    const row = $('#track-table tbody tr');
    const answer = { scrolled: holder.scrollWidth > holder.clientWidth && holder.scrollLeft !== 0,
                     idSeen: inView(row.cells[0]), nameSeen: inView(row.cells[1]), what: 'tracking table' };
    holder.style.width = '';
    return JSON.stringify(answer);
  )JS"});
  // Texts in their order: the save message's path, a Latin run with its
  // brackets, the report sheet's date, the holiday list; the inspection's
  // buttons in sight; no tooltip repeating what a button or entry says.
  steps.push_back({"texts", std::string(kLayoutChecks) + R"JS(
    const road = await import('/lib/call.js');
    // PARTS of a text under ROOT as they stand on the screen: on one line
    // left to right, or on the next lines down; a path that takes more than
    // one line starts on a line of its own, away from the sentence.
    const reads = (root, sentence, ...parts) => {
      const boxes = parts.map((part) => textBox(root, part));
      if (boxes.some((b) => !b)) return `missing: ${parts[boxes.findIndex((b) => !b)]}`;
      for (let i = 1; i < boxes.length; i++) {
        const same = Math.abs(boxes[i].top - boxes[i - 1].top) < 4;
        if (same ? boxes[i].left <= boxes[i - 1].left : boxes[i].top < boxes[i - 1].top)
          return `«${parts[i]}» before «${parts[i - 1]}»`;
      }
      const lines = new Set(boxes.map((b) => Math.round(b.top / 4))).size;
      if (sentence && lines > 1) {
        const words = textBox(root, sentence);
        if (words && Math.abs(words.top - boxes[0].top) < 4) return 'the path begins on the sentence\'s line';
      }
      return 'in order';
    };
    const out = { what: 'texts' };
    // The project saved as a file: the message names the path.
    await visit(`#/projects/${ids().P}/schedule`, '/projects/:id/schedule');
    out.filesTitle = $('#export-menu').title;
    $('#export-menu').click();
    $('#save-project-file').click();
    await waitFor(() => toast().startsWith('✔ حُفظ المشروع') || banner(), 'the save message');
    await frames();
    out.save = { text: toast(), order: reads($('#toast'), 'المشروع في', '/Documents/', 'Orvel/', 'V-501', 'فيلا الخيران الكبيرة', '.cvproj') };
    // A Latin run that a bracket closes inside it.
    road.showNotice('✔ المصدر MS Project (XML) Task 1');
    await frames();
    out.latin = reads($('#toast'), '', 'MS', 'Project', 'XML', 'Task', '1');
    // An issued report's date.
    await visit(`#/projects/${ids().P}/reports`, '/projects/:id/reports');
    $('#issue-report').click();
    const issue = await waitFor(() => $('#issue-report-form'), 'the issue form');
    await frames();
    const overBar = (id) => $(`#${id}`).getBoundingClientRect().top < $('#titlebar').getBoundingClientRect().bottom;
    out.overTitleBar = overBar('issue-report-dialog') ? ['issue-report-dialog'] : [];
    issue.requestSubmit();
    await waitFor(() => $('#report-dialog #report-sheet'), 'the issued report');
    await frames();
    const issued = $$('#report-sheet .rs-meta div').find((d) => d.querySelector('dt').textContent === 'تاريخ الإصدار').querySelector('dd');
    const day = issued.textContent.match(/\d\d\/\d\d\/\d{4}/)?.[0] ?? '(no day)';
    const hours = issued.textContent.match(/\d\d:\d\d/)?.[0] ?? '(no hours)';
    out.issued = reads(issued, '', day, hours);
    $('#report-dialog .dialog-head button').click();
    await waitFor(() => !$('#report-dialog'), 'the report closed');
    // The holidays: a name said once, no bracket split over two lines.
    await visit('#/calendars/1', '/calendars/:id');
    const holidays = await waitFor(() => $$('#holiday-list li').length && $$('#holiday-list li'), 'the holidays');
    out.holidays = holidays.length;
    out.repeated = holidays.map((li) => li.textContent.trim()).filter((t) => /(\S+ \S+).*\1/.test(t));
    out.splitBrackets = holidays.flatMap((li) => {
      const split = [];
      const walker = document.createTreeWalker(li, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode())
        for (const m of n.data.matchAll(/\([^)]*\)/g)) {
          const range = document.createRange();
          range.setStart(n, m.index);
          range.setEnd(n, m.index + m[0].length);
          if (new Set([...range.getClientRects()].map((r) => Math.round(r.top / 4))).size > 1) split.push(li.textContent.trim());
        }
      return split;
    });
    // A new inspection: its buttons in sight without scrolling.
    await visit(`#/projects/${ids().P}/qa`, '/projects/:id/qa');
    $('#new-inspection').click();
    await waitFor(() => $('#qa-form'), 'the inspection form');
    await frames();
    const dialog = $('#qa-dialog').getBoundingClientRect();
    out.qaButtons = $$('#qa-form .actions button').filter((b) => {
      const r = b.getBoundingClientRect();
      return !(r.top >= dialog.top && r.bottom <= Math.min(dialog.bottom, window.innerHeight) + 1);
    }).map((b) => b.textContent);
    out.qaHeight = Math.round(dialog.height);
    if (overBar('qa-dialog')) out.overTitleBar.push('qa-dialog');
    $('#qa-dialog .dialog-head button').click();
    await waitFor(() => !$('#qa-dialog'), 'the inspection closed');
    // Tooltips: none on an open menu's entries; the folded menu's icons say their names.
    out.menuTitles = $$('#side-menu .menu-entry[title]').length;
    out.menuEntries = $$('#side-menu .menu-entry').length;
    out.folded = $('#side').classList.contains('narrow');
    out.banner = banner();
    return JSON.stringify(out);
  )JS"});
  // A select's list as the toolkit draws it, and the pointer left over a
  // tab that is not open.
  steps.push_back({"", std::string(kLayoutChecks) + kInSight + R"JS(
    await visit(`#/projects/${ids().P}/reports`, '/projects/:id/reports');
    const sel = $('#report-kind').getBoundingClientRect();
    const tab = $$('.tabs .tab:not(.active)').find(inSight);
    tab.id = 'pointed-tab';
    const r = tab.getBoundingClientRect();
    return JSON.stringify({ select: [Math.round(sel.left + sel.width / 2), Math.round(sel.top + sel.height / 2)],
                            tab: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
  )JS",
                   false, [window](const std::string& answer) {
                     auto v = json::parse(answer);
                     if (!v) return;
                     const auto& sel = v->find("select")->as_array();
                     read_select_list(int(sel[0].to_double()), int(sel[1].to_double()), *window);
                     // Over the tab from beside it: the page hears the pointer come in.
                     const auto& tab = v->find("tab")->as_array();
                     pointer_at(int(tab[0].to_double()), int(tab[1].to_double()) + 40, false);
                     pointer_at(int(tab[0].to_double()), int(tab[1].to_double()), false);
                   }});
  // A list just closed may still have held the pointer as it came in: a tab
  // not hovered in a while is pointed at again, as a user moves the mouse
  // once more. On a loaded machine the strip may have scrolled meanwhile
  // (the screen's header drawn again with its open tab brought into view),
  // taking that tab out of sight: the user then points at one in sight.
  steps.push_back({"", std::string(kInSight) + R"JS(
    let tab = $('#pointed-tab');
    for (let i = 0; i < 200 && !tab.matches(':hover'); i++) await sleep(50);
    if (!tab.matches(':hover') && !inSight(tab)) {
      tab.removeAttribute('id');
      tab = $$('.tabs .tab:not(.active)').find(inSight);
      tab.id = 'pointed-tab';
    }
    const r = tab.getBoundingClientRect();
    return JSON.stringify({ hovered: tab.matches(':hover'),
                            tab: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
  )JS",
                   false, [](const std::string& answer) {
                     auto v = json::parse(answer);
                     if (!v || flag_of(*v, "hovered")) return;
                     const auto& tab = v->find("tab")->as_array();
                     pointer_at(int(tab[0].to_double()), int(tab[1].to_double()) + 40, false);
                     pointer_at(int(tab[0].to_double()), int(tab[1].to_double()), false);
                   }});
  steps.push_back({"", R"JS(
    const tab = $('#pointed-tab');
    for (let i = 0; i < 1200 && !tab.matches(':hover'); i++) await sleep(50);
    await frames();
    const accent = getComputedStyle($('.tabs .tab.active')).color;
    return JSON.stringify({ hovered: tab.matches(':hover'), color: getComputedStyle(tab).color, accent });
  )JS"});
  // A required field left empty far up a long form: the error shows at the
  // screen's foot and the field comes into sight with its label, clear of it.
  steps.push_back({"required-field", std::string(kLayoutChecks) + R"JS(
    await visit('#/projects/new', '/projects/new');
    const f = $('#create-project-form');
    $('#screen').scrollTop = $('#screen').scrollHeight;
    await frames();
    f.requestSubmit();
    await waitFor(() => banner(), 'the error');
    await frames();
    const field = f.elements.code.closest('.field').getBoundingClientRect();
    const place = $('#screen').getBoundingClientRect();
    const bar = $('#banner').getBoundingClientRect();
    return JSON.stringify({ error: banner(), inSight: field.top >= place.top - 1 && field.bottom <= Math.min(place.bottom, bar.top) + 1 });
  )JS"});
  return steps;
}

void walk_at(const std::string& name, int width, int height, bool fold = false) {
  const platform::WindowConfig window = sized(width, height);
  WindowSeen seen;
  const std::vector<PageStep> steps = walk_steps(fold, &seen);
  platform::ScriptedDialogs dialogs({saved_project_path()});
  PageRun run = run_page_steps("layout-" + name, steps, &dialogs, {}, window);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  const std::size_t screens = kScreens.size();
  const json::Value& panel = v[screens + 1];
  const json::Value& dialogs_seen = v[screens + 2];
  const json::Value& table = v[screens + 3];
  const json::Value& texts = v[screens + 4];
  const json::Value& hover = v[screens + 7];
  const json::Value& required = v[screens + 8];
  EXPECT_EQ(text_of(v[0], "scratchModel"), "—") << "a scratch project has no villa model";
  for (std::size_t i = 1; i <= screens + 1; ++i) {
    const std::string what = text_of(v[i], "what") + " at " + name;
    EXPECT_EQ(text_of(v[i], "banner"), "") << what;
    EXPECT_EQ(number_of(v[i], "overflow"), 0) << what << ": the frame overflows sideways";
    EXPECT_EQ(number_of(v[i], "tabLines"), 1) << what << ": the tabs take more than one line";
    EXPECT_TRUE(flag_of(v[i], "tabsFit")) << what << ": tabs beyond the window cannot be reached";
    EXPECT_EQ(json::write(*v[i].find("cutTabs")), "[]")
        << what << ": a tab's label cut at the strip's end";
    EXPECT_EQ(json::write(*v[i].find("emoji")), "[]") << what;
    EXPECT_EQ(number_of(v[i], "emptyCards"), 0) << what << ": an empty card";
    EXPECT_EQ(json::write(*v[i].find("selects")), "[]") << what << ": a select without its value";
    EXPECT_EQ(json::write(*v[i].find("columns")), "[]") << what << ": a table column too narrow";
    EXPECT_EQ(json::write(*v[i].find("cells")), "[]") << what << ": a cell's text cut";
    EXPECT_EQ(json::write(*v[i].find("hiddenScroll")), "[]")
        << what << ": a table wider than its place without a scroll bar";
    EXPECT_EQ(json::write(*v[i].find("placeholders")), "[]") << what << ": an example text cut";
    EXPECT_EQ(json::write(*v[i].find("heads")), "[]") << what << ": a chart heading cut";
  }
  EXPECT_EQ(text_of(dialogs_seen, "banner"), "") << name;
  EXPECT_EQ(json::write(*dialogs_seen.find("baselines")), R"({"selects":[],"placeholders":[]})")
      << name;
  EXPECT_EQ(json::write(*dialogs_seen.find("xer")), R"({"selects":[],"placeholders":[]})") << name;
  EXPECT_EQ(json::write(*dialogs_seen.find("columns")), "[]")
      << "tracking with a baseline at " << name;
  EXPECT_TRUE(flag_of(panel, "lastFieldSeen")) << "the activity panel's last field at " << name;
  EXPECT_TRUE(flag_of(panel, "lastFieldSeenAfterEdit"))
      << "the activity panel's last field after a duration edit at " << name;
  EXPECT_EQ(json::write(*panel.find("floatSeen")), "[true,true,true,true]")
      << "«الفائض الكلي» in the panel as it opens and after each «تطبيق» at " << name;
  EXPECT_EQ(json::write(*panel.find("options")), "[]")
      << "the activity panel's lists keep their longest entry at " << name;
  EXPECT_LE(number_of(*panel.find("deptRoom"), "need"), number_of(*panel.find("deptRoom"), "has"))
      << "«القسم» holds the project's longest department at " << name;
  EXPECT_EQ(json::write(*panel.find("panelClipped")), "[]")
      << "the activity panel's fields at " << name;
  EXPECT_TRUE(flag_of(table, "scrolled")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "idSeen")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "nameSeen")) << json::write(table);

  SCOPED_TRACE(name + ": " + json::write(texts));
  EXPECT_EQ(text_of(texts, "banner"), "");
  EXPECT_EQ(text_of(texts, "filesTitle"), "") << "no tooltip over the open list of files";
  EXPECT_TRUE(text_of(*texts.find("save"), "text").starts_with("✔ حُفظ المشروع في "));
  EXPECT_EQ(text_of(*texts.find("save"), "order"), "in order") << "the save message's path";
  EXPECT_EQ(text_of(texts, "latin"), "in order") << "«MS Project (XML) Task 1»";
  EXPECT_EQ(text_of(texts, "issued"), "in order") << "the report's «تاريخ الإصدار»";
  EXPECT_GT(number_of(texts, "holidays"), 5);
  EXPECT_EQ(json::write(*texts.find("repeated")), "[]") << "a holiday's name said twice";
  EXPECT_EQ(json::write(*texts.find("splitBrackets")), "[]");
  EXPECT_EQ(json::write(*texts.find("qaButtons")), "[]") << "the inspection's buttons out of sight";
  EXPECT_EQ(json::write(*texts.find("overTitleBar")), "[]") << "dialogs over the title bar";
  EXPECT_EQ(flag_of(texts, "folded"), fold);
  if (fold)
    EXPECT_EQ(number_of(texts, "menuTitles"), number_of(texts, "menuEntries"))
        << "a folded menu's icons say their names";
  else
    EXPECT_EQ(number_of(texts, "menuTitles"), 0) << "an open menu's entries have no tooltips";

  EXPECT_EQ(seen.failed, "");
  EXPECT_GE(seen.items, 2);
  EXPECT_TRUE(seen.loose.empty()) << "options not at the list's right edge: " << seen.loose.front();
  EXPECT_TRUE(flag_of(required, "inSight"))
      << "the empty required field at " << name << ": " << json::write(required);
  EXPECT_TRUE(flag_of(hover, "hovered")) << json::write(hover);
  EXPECT_NE(text_of(hover, "color"), text_of(hover, "accent"))
      << "a tab that is not open is never drawn in the accent colour";
}

TEST_F(ShellWindow, LayoutWalkAtDefaultSize) {
  // The window on a laptop's 1366 x 768 screen.
  walk_at("1366x768", 1366, 768);
}

// A small laptop's screen, with the side menu open and folded.
TEST_F(ShellWindow, LayoutWalkAt1024x700) { walk_at("1024x700", 1024, 700); }

TEST_F(ShellWindow, LayoutWalkAt1024x700MenuFolded) { walk_at("1024x700-folded", 1024, 700, true); }

TEST_F(ShellWindow, LayoutWalkAtFullHd) { walk_at("1920x1080", 1920, 1080); }

}  // namespace
}  // namespace orvel
