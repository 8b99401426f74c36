// A project followed on site, in the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "headless_testing.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

// web/tests/large_villa.js, linked in by the build.
extern "C" const unsigned char orvel_large_villa[];
extern "C" const unsigned long orvel_large_villa_size;

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// A project followed on site: a baseline saved and the schedule drawn with
// its bars, progress and a delay recorded at a data date, a calendar day
// made an emergency day off (the project's finish moves), the catch-up
// options with one applied, a scenario compared with its project, and the
// crews of each executor.
TEST_F(ShellWindow, SiteTracking) {
  std::vector<PageStep> steps = {
      {"01-baseline", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        await shell.invoke('create_project', { input: {
          code: 'V-1', name: 'فيلا المتابعة', client: 'عبدالله', model_idx: 13, start: days.today() - 60,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        $('#menu-milestones').click();
        await screenOf('/milestones');
        $('#menu-projects').click();
        (await waitFor(() => $('tr.project-row[data-code="V-1"]'), 'the project')).click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#baselines').click();
        const save = await waitFor(() => $('#save-baseline-form'), 'the baselines');
        fill(save, { name: 'العقد الأصلي' });
        await changed(() => save.requestSubmit());
        await waitFor(() => $('#baseline-table tr.baseline-row.active'), 'the saved baseline');
        const listed = $$('#baseline-table tr.baseline-row').map((r) => r.dataset.name);
        const notice = toast();
        await frames();
        return JSON.stringify({ listed, notice });
      )JS"},
      {"02-baseline-bars", R"JS(
        $('#baselines-dialog .dialog-head button').click();
        // A critical activity five days longer: its bar leaves the baseline's.
        const row = $$('.sched-row.critical').find((r) => Number(r.querySelector('.c-dur').textContent) > 0);
        const id = row.dataset.act;
        row.click();
        const dur = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the activity panel');
        await changed(() => {
          dur.value = String(Number(dur.value) + 5);
          $('#duration-form').requestSubmit();
        });
        await frames();
        const v = $(`.sched-row[data-act="${id}"] .c-var`);
        return JSON.stringify({
          id,
          bars: $$('.g-base').length,
          shown: $$('.sched-row').length,
          withBase: $('#gantt').classList.contains('with-base'),
          variance: v ? v.textContent : '',
          note: $('#baseline-note').textContent,
        });
      )JS"},
      {"03-tracking", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'المتابعة').click();
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the tracking table');
        const statuses = [...new Set($$('#track-table .status-text').map((s) => shownText(s)))];
        const first = $('#track-table tr.track-row');
        const id = first.dataset.act;
        first.click();
        const f = await waitFor(() => $('#progress-form'), 'the progress form');
        const line = $(`#track-table tr[data-act="${id}"] td:nth-child(6)`).textContent;
        // The planned start in full: "15/10 ← 21/10/2026" gives the year once.
        const [from, to] = line.split(' ← ');
        const planned = from.length === 5 ? `${from}/${to.slice(-4)}` : from;
        fill(f, { start: planned, pct: '50', cause: 'weather', note: 'أمطار غزيرة' });
        f.requestSubmit();
        await waitFor(() => !$('#progress-dialog') || banner(), 'the progress saved');
        await waitFor(() => $(`#track-table:not([aria-busy]) tr[data-act="${id}"] td:nth-child(7)`)?.textContent.startsWith(planned.slice(0, 5)) || banner(), 'the actual start');
        const after = $(`#track-table tr[data-act="${id}"]`);
        const notice = toast();
        await frames();
        return JSON.stringify({
          statuses, id, planned, notice,
          actual: after.querySelector("td:nth-child(7)").textContent,
          pct: after.querySelector('.pct-text').textContent,
          cause: after.querySelector('.cause').textContent,
          banner: banner(),
          undo: $('#undo').title,
          lines: $$('#track-table tr.track-row').length,
          late: $$('#track-table tr.track-row[data-grade="late"]').length,
        });
      )JS"},
      {"04-late-only", R"JS(
        const refused = await (async () => {
          $('#track-table tr.track-row').click();
          const f = await waitFor(() => $('#progress-form'), 'the progress form');
          fill(f, { pct: '150' });
          f.requestSubmit();
          const text = await waitFor(() => shown($('#progress-dialog .dialog-error')) && shownText($('#progress-dialog .dialog-error')), 'the refusal');
          $('#progress-dialog .dialog-head button').click();
          return text;
        })();
        $('#late-only').click();
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the late activities');
        await frames();
        const rows = $$('#track-table tr.track-row');
        return JSON.stringify({ refused, shown: rows.length, allLate: rows.every((r) => r.dataset.grade === 'late') });
      )JS"},
      {"05-calendar", R"JS(
        $('#menu-calendars').click();
        const row = await waitFor(() => $('tr.calendar-row'), 'the calendars');
        const listed = $$('tr.calendar-row').map((r) => r.dataset.name);
        row.click();
        await waitFor(() => $('#year-grid td.day'), 'the year');
        // To the project's first months: a working day in the third month after its start.
        const days = await import('/lib/days.js');
        const start = days.today() - 60;
        while (Number($('#cal-year').textContent) < days.partsOf(start + 90).year) $('#year-next').click();
        const cell = $$('#year-grid td.day').find((c) => Number(c.dataset.day) >= start + 90 && c.classList.length === 1);
        const day = Number(cell.dataset.day);
        cell.click();
        const f = await waitFor(() => $('#emergency-form'), 'the day dialog');
        fill(f, { name: 'غبار شديد' });
        const version = Number($('#calendar').dataset.version);
        f.requestSubmit();
        await waitFor(() => Number($('#calendar').dataset.version) > version || banner(), 'the calendar edited');
        const recalc = $('#recalc-table tr[data-code="V-1"]');
        await frames();
        return JSON.stringify({
          listed, day,
          emergency: $(`#year-grid td[data-day="${day}"]`).classList.contains('emergency'),
          recalc: recalc ? [...recalc.querySelectorAll('td')].map((t) => t.textContent) : [],
          weekends: $$('#year-grid td.weekend').length,
          legend: $$('#cal-legend .legend-item').length,
          notice: toast(), banner: banner(),
        });
      )JS"},
      {"06-calendar-copy", R"JS(
        $('#menu-calendars').click();
        (await waitFor(() => $('tr.calendar-row .copy-calendar'), 'the copy button')).click();
        const f = await waitFor(() => $('#copy-calendar-form'), 'the copy form');
        fill(f, { name: 'تقويم الجمعة والسبت' });
        f.requestSubmit();
        await waitFor(() => $('#calendar-name')?.textContent === 'تقويم الجمعة والسبت' || banner(), 'the copy');
        const before = $$('#year-grid td.weekend').length;
        const version = Number($('#calendar').dataset.version);
        const weekend = $('#weekend-select');
        weekend.value = 'fri_sat';
        weekend.dispatchEvent(new Event('change'));
        await waitFor(() => Number($('#calendar').dataset.version) > version || banner(), 'the weekend changed');
        const after = $$('#year-grid td.weekend').length;
        $('#menu-calendars').click();
        await waitFor(() => $$('tr.calendar-row').length === 2, 'both calendars');
        await frames();
        return JSON.stringify({
          before, after, banner: banner(),
          calendars: $$('tr.calendar-row').map((r) => [r.dataset.name, r.children[1].textContent]),
          deletable: $$('tr.calendar-row .delete-calendar').length,
        });
      )JS"},
      {"07-recovery", R"JS(
        location.hash = '#/projects';
        (await waitFor(() => $('tr.project-row[data-code="V-1"]'), 'the project')).click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        [...$$('.tabs .tab')].find((t) => t.textContent === 'اللحاق بالتأخير').click();
        await waitFor(() => $('#recovery-facts') || banner(), 'the catch-up options');
        const facts = $$('#recovery-facts .fact').map((f) => f.textContent);
        const options = $$('#recovery-options tr.option-row').length;
        const planned = $$('#recovery-options tr.in-plan').length;
        // The best option applied: the finish comes earlier, and undo offers it back.
        const finish = () => $('#recovery-facts .fact strong')?.textContent;
        const before = finish();
        $('#recovery-options tr.in-plan .apply-option').click();
        await waitFor(() => (finish() && finish() !== before) || banner(), 'the option applied');
        await waitFor(() => !$('#undo').disabled, 'undo to be offered');
        await frames();
        return JSON.stringify({ facts, options, planned, before, after: finish(), notice: toast(), undo: $('#undo').title, banner: banner() });
      )JS"},
      {"08-scenario", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'السيناريوهات').click();
        const f = await waitFor(() => $('#scenario-form'), 'the scenario form');
        fill(f, { name: 'زيادة فرقة النجارة' });
        f.requestSubmit();
        await waitFor(() => $('tr.scenario-row') || banner(), 'the scenario');
        const codes = $$('tr.scenario-row').map((r) => r.dataset.code);
        $('tr.scenario-row .compare-scenario').click();
        await waitFor(() => $('#compare-table') || banner(), 'the comparison');
        await frames();
        return JSON.stringify({ codes, compared: $$('#compare-table tbody tr').length, banner: banner() });
      )JS"},
      {"09-crews", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'الفرق').click();
        const f = await waitFor(() => $('#crews-form'), 'the crews');
        // The first executor with two activities at once somewhere: one crew is short.
        const row = $$('tr.crew-row').find((r) => Number(r.children[2].textContent) > 1);
        row.querySelector('input.crew-cap').value = '1';
        f.requestSubmit();
        await waitFor(() => toast() === '✔ حُفظت الفرق' || banner(), 'the crews saved');
        const executor = row.dataset.executor;
        await frames();
        return JSON.stringify({
          executor,
          cap: $(`tr.crew-row[data-executor="${CSS.escape(executor)}"] input.crew-cap`).value,
          executors: $$('tr.crew-row').length,
          over: $$(`tr.crew-row[data-executor="${CSS.escape(executor)}"] .crew-week.over`).length,
          banner: banner(),
        });
      )JS"},
  };
  auto v = answers_of(run_page_steps("site", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("listed")), "[\"العقد الأصلي\"]") << json::write(v[0]);
  EXPECT_EQ(text_of(v[0], "notice"), "✔ حُفظ خط الأساس «العقد الأصلي»");

  const json::Value& bars = v[1];
  EXPECT_TRUE(flag_of(bars, "withBase"));
  EXPECT_GT(number_of(bars, "bars"), 10) << json::write(bars);
  // Five working days later: the finish moves five days or more by the calendar.
  const std::string late = text_of(bars, "variance");
  ASSERT_EQ(late.substr(0, 1), "+") << json::write(bars);
  EXPECT_GE(std::stoi(late.substr(1)), 5) << json::write(bars);
  // The project's finish moves by five working days too; in calendar days
  // that can differ from the activity's own shift, by the days off that
  // fall near each finish (so by the day the test runs on).
  const std::string note = text_of(bars, "note");
  const std::string lead = "عن «العقد الأصلي»: متأخر ";
  ASSERT_TRUE(note.starts_with(lead) && note.ends_with(" يوم")) << note;
  EXPECT_GE(std::stoi(note.substr(lead.size())), 5) << note;

  const json::Value& t = v[2];
  for (const auto& s : t.find("statuses")->as_array())
    EXPECT_TRUE(testing::kTrackingStatuses.contains(s.as_string())) << s.as_string();
  EXPECT_EQ(text_of(t, "actual").find(text_of(t, "planned")), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "pct").find("50%"), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "cause").find("الطقس"), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "notice"), "✔ سُجّلت متابعة " + text_of(t, "id"));
  EXPECT_EQ(text_of(t, "undo"), "تراجع: سبب تأخير " + text_of(t, "id"));
  EXPECT_EQ(text_of(t, "banner"), "");
  EXPECT_GT(number_of(t, "late"), 0) << "a project started two months ago has late activities";

  EXPECT_EQ(text_of(v[3], "refused"), "يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  EXPECT_EQ(number_of(v[3], "shown"), number_of(t, "late"));
  EXPECT_TRUE(flag_of(v[3], "allLate"));

  const json::Value& c = v[4];
  EXPECT_TRUE(flag_of(c, "emergency")) << json::write(c);
  ASSERT_EQ(c.find("recalc")->as_array().size(), 4u) << json::write(c);
  EXPECT_EQ(c.find("recalc")->as_array()[3].as_string().substr(0, 1), "+")
      << "a working day off inside the project moves its finish later: " << json::write(c);
  EXPECT_GT(number_of(c, "weekends"), 50);
  EXPECT_EQ(number_of(c, "legend"), 7);
  EXPECT_EQ(text_of(c, "banner"), "");

  const json::Value& copy = v[5];
  EXPECT_EQ(text_of(copy, "banner"), "");
  EXPECT_GT(number_of(copy, "after"), number_of(copy, "before") + 40) << "Saturdays off as well";
  const auto& calendars = copy.find("calendars")->as_array();
  ASSERT_EQ(calendars.size(), 2u) << json::write(copy);
  EXPECT_EQ(json::write(calendars[0].as_array()[1]), "\"1\"") << "the project's calendar";
  EXPECT_EQ(json::write(calendars[1]), "[\"تقويم الجمعة والسبت\",\"0\"]");
  EXPECT_EQ(number_of(copy, "deletable"), 1) << "the default calendar offers no delete";

  const json::Value& r = v[6];
  EXPECT_EQ(text_of(r, "banner"), "");
  EXPECT_GT(number_of(r, "options"), 0) << json::write(r);
  EXPECT_GT(number_of(r, "planned"), 0) << json::write(r);
  EXPECT_NE(text_of(r, "after"), text_of(r, "before")) << json::write(r);
  EXPECT_EQ(text_of(r, "undo").find("تراجع: "), 0u) << json::write(r);

  EXPECT_EQ(json::write(*v[7].find("codes")), "[\"V-1-S1\"]") << json::write(v[7]);
  EXPECT_EQ(number_of(v[7], "compared"), 3);
  EXPECT_GT(number_of(v[8], "executors"), 1);
  EXPECT_EQ(text_of(v[8], "cap"), "1") << json::write(v[8]);
  EXPECT_GT(number_of(v[8], "over"), 0) << json::write(v[8]);
  EXPECT_EQ(text_of(v[8], "banner"), "");
}

// What every step of the typed-input test starts with.
constexpr const char* kAskHelpers = R"JS(
  // The middle of the window's own close button.
  const closeAt = () => {
    const r = $('#titlebar .tb-close').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };
  const progress = () => $('#progress-form');
  const typed = () => ({ start: progress()?.elements.start.value ?? 'gone', pct: progress()?.elements.pct.value ?? 'gone' });
)JS";

// Clicks the window's own close button where the step's answer says it is.
void click_close(const std::string& answer) {
  auto v = json::parse(answer);
  ASSERT_TRUE(v) << answer;
  click_page_at(number_of(*v, "x"), number_of(*v, "y"));
}

// Input typed with the window's keys is not dropped unasked: a half-filled
// «مشروع جديد» asks before a menu click or the window's ✕ takes it away, and
// a half-filled tracking update before Alt+F4 (the window manager's close),
// Escape and the window's ✕ (a real click, over the open dialog). «رجوع»
// keeps every field; the dialog and the form say nothing of their input
// themselves.
TEST_F(ShellWindow, TypedInputIsNotDroppedUnasked) {
  const std::string h = kAskHelpers;
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-7', name: 'فيلا الإدخال', client: null, model_idx: 13, start: days.today() - 60,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        window.__project = calc.project_id;
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        f.elements.code.focus();
        return JSON.stringify({});
      )JS",
       false, [](const std::string&) { type_keys("v9"); }},
      {"", h + R"JS(
        const f = $('#create-project-form');
        await waitFor(() => f.elements.code.value === 'v9', 'the typed code');
        $('#menu-milestones').click();
        const menu = await answerBack(() => !$('#create-project-form'));
        return JSON.stringify({ menu, hash: location.hash, code: $('#create-project-form')?.elements.code.value ?? 'gone', ...closeAt() });
      )JS",
       false, click_close},
      {"", h + R"JS(
        const close = await answerBack(() => false);
        const code = $('#create-project-form')?.elements.code.value ?? 'gone';
        // Let go: the menu's screen comes.
        $('#menu-projects').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await screenOf('/projects');
        location.hash = `#/projects/${window.__project}/tracking`;
        (await waitFor(() => $('#track-table tr.track-row'), 'the tracking table')).click();
        (await waitFor(() => progress(), 'the progress form')).elements.start.focus();
        return JSON.stringify({ close, code });
      )JS",
       false, [](const std::string&) { type_keys("15/02/2026"); }},
      {"", h + R"JS(
        await waitFor(() => progress().elements.start.value === '15/02/2026', 'the typed start');
        progress().elements.pct.select();
        return JSON.stringify({});
      )JS",
       false, [](const std::string&) { type_keys("60"); }},
      {"", h + R"JS(
        await waitFor(() => progress().elements.pct.value === '60', 'the typed percent');
        return JSON.stringify(typed());
      )JS",
       false,
       [](const std::string&) {
         // As Alt+F4 does, through the window manager.
         if (GtkWindow* w = program_window()) gtk_window_close(w);
       }},
      {"83-alt-f4-asks", h + R"JS(
        const question = await answerBack(() => !progress());
        progress().elements.pct.focus();
        return JSON.stringify({ question, ...typed() });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"", h + R"JS(
        const question = await answerBack(() => !progress());
        return JSON.stringify({ question, ...typed(), ...closeAt() });
      )JS",
       false, click_close},
      {"", h + R"JS(
        const question = await answerBack(() => !progress());
        const kept = typed();
        // The dialog's own ✕ asks as well.
        $('#progress-dialog .dialog-head button').click();
        const head = await answerBack(() => !progress());
        return JSON.stringify({ question, head, ...kept, ...closeAt() });
      )JS",
       false, click_close},
      {"", h + R"JS(
        const q = await waitFor(() => $('#confirm-dialog[open]'), 'the question');
        // Clicked once this answer is on its way: the window closes.
        setTimeout(() => $('#confirm-yes').click(), 0);
        return JSON.stringify({ question: q.querySelector('p').textContent });
      )JS"},
  };
  auto v = answers_of(run_page_steps("typed-input", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  const std::string asked = "ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟";
  EXPECT_EQ(text_of(v[1], "menu"), asked) << "a menu click asked";
  EXPECT_EQ(text_of(v[1], "code"), "v9") << "«رجوع» kept the form";
  EXPECT_EQ(text_of(v[1], "hash"), "#/projects/new") << "and its screen";
  EXPECT_EQ(text_of(v[2], "close"), asked) << "the window's ✕ asked";
  EXPECT_EQ(text_of(v[2], "code"), "v9");
  EXPECT_EQ(text_of(v[4], "start"), "15/02/2026");
  EXPECT_EQ(text_of(v[4], "pct"), "60");
  for (std::size_t i : {5, 6, 7}) {
    SCOPED_TRACE(i == 5 ? "Alt+F4" : i == 6 ? "Escape" : "the window's ✕");
    EXPECT_EQ(text_of(v[i], "question"), asked);
    EXPECT_EQ(text_of(v[i], "start"), "15/02/2026") << "«رجوع» kept every field";
    EXPECT_EQ(text_of(v[i], "pct"), "60");
  }
  EXPECT_EQ(text_of(v[7], "head"), asked) << "the dialog's ✕ asked";
  EXPECT_EQ(text_of(v[8], "question"), asked);
  EXPECT_EQ(program_window(), nullptr) << "yes closed the window";
}

// The start of a step: the first administrator signs in and makes the villa
// CODE (NAME) of the villa model MODEL, begun DAYS_AGO days ago, as `calc`.
std::string new_villa(const std::string& code, const std::string& name, int model, int days_ago) {
  return R"JS(
    await signInFirstAdmin();
    const shell = await import('/shell.js');
    const days = await import('/lib/days.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const calc = await shell.invoke('create_project', { input: {
      code: ')JS" +
         code + "', name: '" + name + "', client: null, model_idx: " + std::to_string(model) +
         ", start: days.today() - " + std::to_string(days_ago) + R"JS(,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
  )JS";
}

// The start of a step: the villa CODE (NAME) begun 60 days ago, as `calc`,
// its tracking opened.
std::string open_tracking(const std::string& code, const std::string& name) {
  return new_villa(code, name, 13, 60) +
         "location.hash = `#/projects/${calc.project_id}/tracking`;";
}

// An undo refused for a cause (here the data date moved, which ends the
// history) says why on the main device: the «تراجع» button's tooltip gives
// the refusal, and Ctrl+Z, the window's own keys, shows it as every refusal
// shows (the banner), never as a notice of something done.
TEST_F(ShellWindow, ARefusedUndoSaysWhy) {
  std::vector<PageStep> steps = {
      {"", open_tracking("V-8", "فيلا التراجع") + R"JS(
        window.__project = calc.project_id;
        const row = await waitFor(() => $('#track-table tr.track-row'), 'the tracking table');
        await shell.invoke('set_delay', { projectId: calc.project_id, actId: row.dataset.act, cause: 'weather', note: null });
        (await import('/router.js')).refresh();
        await waitFor(() => $('#undo') && !$('#undo').disabled, 'a step to undo');
        const step = $('#undo').title;
        const f = await waitFor(() => $('#data-date-form'), 'the data date form');
        fill(f, { date: days.format(days.today() - 10) });
        f.requestSubmit();
        await waitFor(() => toast().startsWith('✔ تاريخ البيانات') || banner(), 'the data date saved');
        await waitFor(() => $('#undo').disabled && $('#undo').title !== step, 'the history ended');
        $('#toast .banner-close').click();
        document.activeElement?.blur();
        await frames();
        return JSON.stringify({ step, title: $('#undo').title, banner: banner() });
      )JS",
       false,
       [](const std::string&) {
         if (GtkWindow* w = program_window()) press_keys_in(GTK_WIDGET(w), {"ctrl+z"});
       }},
      {"84-undo-refused", R"JS(
        const title = $('#undo').title;
        await waitFor(() => banner() === title, 'the refusal of Ctrl+Z');
        await frames();
        const shell = await import('/shell.js');
        const refusal = await shell.invoke('undo_redo', { projectId: window.__project, redo: false }).then(
          () => 'undone', (e) => e.message);
        return JSON.stringify({ note: banner(), notice: toast(), refusal });
      )JS"},
  };
  auto v = answers_of(run_page_steps("undo-refused", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[0], "banner"), "");
  EXPECT_EQ(text_of(v[0], "step").find("تراجع: "), 0u) << json::write(v[0]);
  EXPECT_EQ(text_of(v[0], "title"), text_of(v[1], "refusal")) << "the tooltip is the refusal";
  EXPECT_NE(text_of(v[0], "title"), "لا يوجد ما يُتراجع عنه") << "with its cause";
  EXPECT_EQ(text_of(v[1], "note"), text_of(v[1], "refusal")) << "and so is Ctrl+Z's refusal";
  EXPECT_EQ(text_of(v[1], "notice"), "") << "a refusal is not shown as something done";
}

// A screen that loads slowly says so, in the window's own pixels: from a
// project's schedule to its tracking tab, while the tracking is held back,
// the window draws the loading sign once its moment has passed, and the
// project's path and tabs stay drawn all the while. (What the page marks
// meanwhile, and that the marks go with the data, is the forms' test.)
TEST_F(ShellWindow, ASlowScreenShowsItIsLoading) {
  struct Drawn {
    bool framed = false;  // the schedule's path and tabs were drawn
    // The least ink the path and the tabs had in any picture read since.
    int tabs = INT_MAX, crumbs = INT_MAX;
    // When the sign was first seen drawn over the tracking tab (ms since
    // the epoch), and whether it was drawn while the tracking was awaited.
    double sign_at = 0;
    bool loading = false;
  } drawn;
  // The tracking's answer is held until the sign has been read off the
  // window (commands run off the window's thread, so holding it here holds
  // nothing else up): however fast the machine, the screen is a slow one.
  std::atomic<bool> asked = false, held = true;
  PageIntercept slow = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply&) {
    if (cmd != "project_tracking") return false;
    asked = true;
    testing_support::wait_until([&] { return !held; });
    return false;
  };
  std::vector<PageStep> steps = {
      {"", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-9', name: 'فيلا التحميل', client: null, model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        // The sign stands in the middle of the place under the messages.
        const main = $('.main').getBoundingClientRect();
        const x = main.left + main.width / 2, y = main.top + main.height * 0.45;
        const tab = $$('.tabs .tab').find((t) => t.textContent === 'المتابعة');
        const at = { sign: [Math.round(x - 80), Math.round(y - 22), 160, 44], tabs: box($('.tabs')),
                     crumbs: box($('.crumbs')), tab: box(tab) };
        const clickedAt = Date.now();
        tab.click();
        const { BUSY_AFTER_MS } = await import('/lib/call.js');
        return JSON.stringify({ ...at, clickedAt, after: BUSY_AFTER_MS });
      )JS",
       false,
       [&](const std::string& answer) {
         if (auto v = json::parse(answer)) {
           const json::Value &sign = *v->find("sign"), &tabs = *v->find("tabs"),
                             &crumbs = *v->find("crumbs"), &tab = *v->find("tab");
           // The window may still show a picture older than the page: the
           // schedule's own loading sign over a screen not drawn yet (the
           // project list has no header to keep), which is no sign of the
           // tracking's. From the first picture with the project's path and
           // tabs on, every picture has them, the tracking's loading ones
           // too, so each picture read from then on is weighed.
           drawn.framed = spin_until([&] { return ink_in(tabs) > 40 && ink_in(crumbs) > 40; }, 60);
           if (drawn.framed)
             spin_until(
                 [&] {
                   drawn.tabs = std::min(drawn.tabs, ink_in(tabs));
                   drawn.crumbs = std::min(drawn.crumbs, ink_in(crumbs));
                   // The tracking tab marked as open: a picture from after
                   // the click, whose sign is the tracking's.
                   if (ink_in(tab, true) < 40 || ink_in(sign, true) < 8) return false;
                   if (!drawn.sign_at) drawn.sign_at = now_ms();
                   return drawn.loading = asked;
                 },
                 60);
         }
         held = false;
       }},
      {"", R"JS(
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the tracking table');
        return JSON.stringify({ lines: $$('#track-table tr.track-row').length });
      )JS"},
  };
  auto v = answers_of(run_page_steps("slow-tracking", steps, nullptr, slow), steps.size());
  held = false;
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_GT(number_of(v[1], "lines"), 500) << "a whole villa";
  ASSERT_TRUE(drawn.framed) << "the schedule's path and tabs were never drawn";
  ASSERT_TRUE(drawn.loading) << "no loading sign drawn while the tracking was awaited";
  EXPECT_GE(drawn.sign_at - number_of(v[0], "clickedAt"), number_of(v[0], "after"))
      << "the sign waits its moment";
  EXPECT_GT(drawn.tabs, 40) << "the project's tabs stay drawn";
  EXPECT_GT(drawn.crumbs, 40) << "and its path";
}

// web/tests/large_villa.js: the start of a step that makes a villa of
// 1,150 activities through the program's commands, as `calc`, its schedule
// open.
std::string large_villa() {
  return std::string(reinterpret_cast<const char*>(orvel_large_villa), orvel_large_villa_size);
}

// A villa of 1,150 activities opens its tracking tab with nothing held
// back, and the screen is never blank past the sign's moment: the page
// keeps drawing while the rows come (a batch a frame, the first screenful
// first), every frame from the moment on shows the loading sign or the
// rows, the sign is drawn before the work of the first rows, and the
// window's own pixels show the sign, then the rows, with no blank between.
// The page's thread held a while after the click or after the data came
// leaves the window showing no sign past the moment: the page drew no
// frame across it, and the window's pictures from the moment (and a loaded
// machine's slack) show neither the sign nor the rows.
TEST_F(ShellWindow, ALargeTrackingTabIsNeverBlank) {
  std::vector<LoadingRead> reads;
  std::vector<PageStep> steps = {
      {"", large_villa() + "return JSON.stringify({ activities: calc.activities });"},
      // Each frame from the click until the table is whole: what it shows.
      {"",
       "return clickTabAndWatch('المتابعة', () => $('#track-table')?.tBodies[0].rows.length ?? 0,\n"
       "                        () => $('#track-table:not([aria-busy])'));",
       false, read_while_loading_into(reads)},
      {"75-large-tracking", R"JS(
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the whole tracking table');
        await frames();
        return JSON.stringify({ frames: window.__frames, signPut: window.__signPut,
                                rows: $$('#track-table tbody tr').length });
      )JS"},
  };
  auto v = answers_of(run_page_steps("large-tracking", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[0], "activities"), 994) << "the largest model";
  EXPECT_EQ(number_of(v[2], "rows"), 1150);

  // The frames the page drew from the click until its table was whole,
  // after the click itself: until the first frame the window shows what
  // it showed before.
  struct Frame {
    double t, sign;
    int rows;
  };
  std::vector<Frame> frames = {{0, 0, 0}};
  for (const auto& f : v[2].find("frames")->as_array())
    frames.push_back({number_of(f, "t"), number_of(f, "sign"), int(number_of(f, "rows"))});
  ASSERT_GT(frames.size(), 1u);
  ASSERT_EQ(frames.back().rows, 1150);
  // The page never lays out the whole table at once: the first frame with
  // rows shows a screenful of them, and each frame after adds a batch.
  int before = 0;
  for (const Frame& f : frames) {
    EXPECT_LE(f.rows - before, before ? 160 : 60)
        << "a frame at " << f.t << " ms added " << f.rows - before << " rows at once";
    before = f.rows;
  }
  // The sign is put as the click is handled; from its moment on every frame
  // before the first rows shows it, and the page draws: a frame without the
  // sign stands in the window until the next, which comes within a loaded
  // machine's slack of the moment.
  const json::Value* put = v[2].find("signPut");
  ASSERT_TRUE(put && !put->is_null()) << "the screen was marked loading";
  EXPECT_LT(put->to_double(), kSignSlackMs) << "the sign put late after the click";
  const double moment = put->to_double() + number_of(v[1], "after");
  std::size_t first_rows = 0;
  while (first_rows < frames.size() && frames[first_rows].rows == 0) ++first_rows;
  ASSERT_LT(first_rows, frames.size());
  for (std::size_t i = 1; i <= first_rows; ++i) {
    const Frame &last = frames[i - 1], &next = frames[i];
    if (i < first_rows && next.t >= moment) {
      EXPECT_GE(next.sign, 1) << "a frame at " << next.t
                              << " ms, past the sign's moment, without it";
    }
    if (last.sign < 1) {
      EXPECT_LE(next.t - std::max(last.t, moment), kSignSlackMs)
          << "no frame and no sign from " << std::max(last.t, moment) << " to " << next.t
          << " ms, past the sign's moment (" << moment << " ms)";
    }
  }
  // Laying out the first rows holds the page's thread: the sign is drawn
  // first, whether its moment has come or not.
  ASSERT_GT(first_rows, 0u);
  EXPECT_GE(frames[first_rows - 1].sign, 1) << "no frame with the sign before the rows";
  // What the window shows agrees, picture by picture: the sign before the
  // rows, in the window by the moment and its slack, and from its first
  // picture with the sign every picture shows it until the rows come. (How
  // soon the window shows what the page drew is a matter of speed, which
  // bench/tracking_window_bench weighs.)
  const LoadingVerdict seen =
      judge_loading(reads, number_of(v[1], "clickedAt"), number_of(v[1], "after"));
  EXPECT_TRUE(seen.content) << "the rows drawn in the window: " << describe(seen);
  EXPECT_GT(seen.signs, 0) << "the window never showed the sign before the rows: "
                           << describe(seen);
  EXPECT_TRUE(seen.blanks.empty()) << "blank pictures past the sign's moment: " << describe(seen);
}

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
