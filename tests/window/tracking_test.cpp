// A project followed on site, in the window: the road through its screens,
// what is typed there, and an undo refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "window/harness.h"
#include "window/tracking_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace tracking_window;

// A project followed on site: a baseline saved and the schedule drawn with
// its bars, progress and a delay recorded at a data date, a calendar day
// made an emergency day off (the project's finish moves), the catch-up
// options with one applied, a scenario compared with its project, and the
// crews of each executor.
TEST_F(ShellWindow, SiteTracking) {
  // The steps run in order and build on one another: 02 lengthens an activity of the project made
  // in 01, 04 filters the rows 03 counted, and 05 and 07 find the project again by its code V-1.
  // The scripts check nothing themselves; they return facts as JSON for the C++ below. Many of
  // their waits also end on banner(), so a refusal ends the wait and its text comes back in the
  // answer instead of a bare timeout.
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
  // Answers are matched to steps by position: v[0] belongs to 01-baseline and v[8] to 09-crews. A
  // step put in the middle shifts the indexes of the checks after it.
  auto v = answers_of(run_page_steps("site", steps), steps.size());
  // ASSERT leaves the test here, because the checks below index v up to 8 and would read past the
  // end of a shorter vector.
  ASSERT_EQ(v.size(), steps.size());

  // Writing the array back to text compares the whole list at once, so a second baseline or
  // another name fails too. find gives a pointer that is dereferenced directly, so the key has to
  // be one the step's script returns.
  EXPECT_EQ(json::write(*v[0].find("listed")), "[\"العقد الأصلي\"]") << json::write(v[0]);
  EXPECT_EQ(text_of(v[0], "notice"), "✔ حُفظ خط الأساس «العقد الأصلي»");

  // This answer was taken after the script added 5 to the duration of the first critical activity
  // whose duration is above zero, so the variance and the note below describe the schedule after
  // that change.
  const json::Value& bars = v[1];
  EXPECT_TRUE(flag_of(bars, "withBase"));
  // A lower bound, so the check does not hang on the exact number of activities the villa model
  // gives.
  EXPECT_GT(number_of(bars, "bars"), 10) << json::write(bars);
  // Five working days later: the finish moves five days or more by the calendar.
  const std::string late = text_of(bars, "variance");
  // ASSERT, because the next check cuts off the sign and hands the rest to std::stoi, which throws
  // on text that does not start with a number. On an empty variance substr(0, 1) is still valid
  // and the comparison simply fails.
  ASSERT_EQ(late.substr(0, 1), "+") << json::write(bars);
  // The text \"+7\" gives \"7\" after the sign and passes: five working days across a weekend of
  // two days take seven calendar days. The bound is therefore a minimum, not an equality.
  EXPECT_GE(std::stoi(late.substr(1)), 5) << json::write(bars);
  // The project's finish moves by five working days too; in calendar days
  // that can differ from the activity's own shift, by the days off that
  // fall near each finish (so by the day the test runs on).
  const std::string note = text_of(bars, "note");
  // Holds the baseline name saved in step 01, so the two have to change together. Its size in
  // bytes also marks where the number starts in the note.
  const std::string lead = "عن «العقد الأصلي»: متأخر ";
  // Both ends are checked before the number is read, so that std::stoi meets digits right after
  // the lead.
  ASSERT_TRUE(note.starts_with(lead) && note.ends_with(" يوم")) << note;
  // With a note of the lead followed by \"7 يوم\", substr leaves \"7 يوم\"; std::stoi reads 7 and
  // stops at the space, so the unit need not be cut off. Offsets count UTF-8 bytes on both sides,
  // so the Arabic text does not upset them.
  EXPECT_GE(std::stoi(note.substr(lead.size())), 5) << note;

  // Kept by name because its count of late rows is compared again with the answer of step 04.
  const json::Value& t = v[2];
  // The page passes its status texts through a Set, so a text shared by many rows is checked once,
  // and a failure names the unknown text rather than a row.
  for (const auto& s : t.find("statuses")->as_array())
    EXPECT_TRUE(testing::kTrackingStatuses.contains(s.as_string())) << s.as_string();
  // find(...) == 0 asks that the cell begin with the date. The script builds that date from the
  // planned column: \"15/10 ← 21/10/2026\" has a start of 5 characters, so the last 4 of the
  // finish are added and give 15/10/2026. A start that already carries its year is used as it
  // stands.
  EXPECT_EQ(text_of(t, "actual").find(text_of(t, "planned")), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "pct").find("50%"), 0u) << json::write(t);
  // The form is filled with the value weather, while the table shows its Arabic label. The prefix
  // check leaves open what the cell says after the label.
  EXPECT_EQ(text_of(t, "cause").find("الطقس"), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "notice"), "✔ سُجّلت متابعة " + text_of(t, "id"));
  // One submit sent a start, a percent and a cause together; the undo title is expected to name
  // the delay cause, so that has to be the latest step in the history.
  EXPECT_EQ(text_of(t, "undo"), "تراجع: سبب تأخير " + text_of(t, "id"));
  // The waits of this step end on a saved row or on a banner alike; this check tells the two
  // outcomes apart.
  EXPECT_EQ(text_of(t, "banner"), "");
  // The project began 60 days before today and one row was given progress, so unstarted work has
  // fallen behind. A count above zero also gives the late filter of the next step something to
  // show.
  EXPECT_GT(number_of(t, "late"), 0) << "a project started two months ago has late activities";

  // Step 04 first sends 150 percent and reads the error inside the progress dialog, then closes
  // the dialog so that the filter can be clicked.
  EXPECT_EQ(text_of(v[3], "refused"), "يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  // The filter has to show as many rows as step 03 counted by grade in the unfiltered table. This
  // also relies on the refused 150 percent leaving the grades as they were.
  EXPECT_EQ(number_of(v[3], "shown"), number_of(t, "late"));
  // JavaScript's every() is true for an empty list, so this says something because the row count
  // above equals a number already expected to be above zero.
  EXPECT_TRUE(flag_of(v[3], "allLate"));

  // The day clicked is the first cell at or after start + 90 that carries the single class
  // \"day\", so no weekend or otherwise marked day. With the start at today - 60 that is today +
  // 30 or soon after, and the script pages the year grid forward when that falls in the next year.
  const json::Value& c = v[4];
  EXPECT_TRUE(flag_of(c, "emergency")) << json::write(c);
  // The script returns an empty list when V-1 has no row in the recalculation table, so the size
  // check catches a project that was left out, and it guards the index 3 used next.
  ASSERT_EQ(c.find("recalc")->as_array().size(), 4u) << json::write(c);
  EXPECT_EQ(c.find("recalc")->as_array()[3].as_string().substr(0, 1), "+")
      << "a working day off inside the project moves its finish later: " << json::write(c);
  // A year holds 52 or 53 of a given weekday, so one day off a week passes 50 when the grid covers
  // the whole year.
  EXPECT_GT(number_of(c, "weekends"), 50);
  EXPECT_EQ(number_of(c, "legend"), 7);
  EXPECT_EQ(text_of(c, "banner"), "");

  // The copy is renamed and its weekend changed to fri_sat; the script counts the weekend cells on
  // either side of that change, waiting for the calendar's version to grow before the second
  // count.
  const json::Value& copy = v[5];
  EXPECT_EQ(text_of(copy, "banner"), "");
  // A second day off each week adds about 52 cells. Asking for more than 40 shows that the change
  // reached the whole year, without depending on the exact count of one year.
  EXPECT_GT(number_of(copy, "after"), number_of(copy, "before") + 40) << "Saturdays off as well";
  // Each entry is a pair: the calendar's name and the text of its second cell, which the checks
  // below read as the number of projects using it.
  const auto& calendars = copy.find("calendars")->as_array();
  ASSERT_EQ(calendars.size(), 2u) << json::write(copy);
  // The quotes belong to the expected text: the count comes from textContent, so it is a JSON
  // string and is written back as \"1\" with its quotes.
  EXPECT_EQ(json::write(calendars[0].as_array()[1]), "\"1\"") << "the project's calendar";
  // Comparing the pair as a whole pins the order of the list as well: the copy comes second, and
  // no project uses it yet.
  EXPECT_EQ(json::write(calendars[1]), "[\"تقويم الجمعة والسبت\",\"0\"]");
  EXPECT_EQ(number_of(copy, "deletable"), 1) << "the default calendar offers no delete";

  // The options and the planned rows were counted before one was applied, while `after` was read
  // once the finish on screen had changed or a banner had come up.
  const json::Value& r = v[6];
  EXPECT_EQ(text_of(r, "banner"), "");
  EXPECT_GT(number_of(r, "options"), 0) << json::write(r);
  // The script clicks the apply button inside a row marked in-plan, so at least one such row has
  // to be there for the rest of the step to work.
  EXPECT_GT(number_of(r, "planned"), 0) << json::write(r);
  // Both are the finish as the page writes it, compared as text; the dates are not parsed here.
  EXPECT_NE(text_of(r, "after"), text_of(r, "before")) << json::write(r);
  // The prefix stands before the name of a step that can be undone. A title giving a reason for
  // refusing would not begin with it, so this shows that the applied option went into the history.
  EXPECT_EQ(text_of(r, "undo").find("تراجع: "), 0u) << json::write(r);

  // The scenario's code is derived from its project: V-1 followed by -S1 for the first one.
  EXPECT_EQ(json::write(*v[7].find("codes")), "[\"V-1-S1\"]") << json::write(v[7]);
  EXPECT_EQ(number_of(v[7], "compared"), 3);
  // Step 09 picks its row among the executors by a third cell above 1, that is, one with
  // overlapping activities.
  EXPECT_GT(number_of(v[8], "executors"), 1);
  // Read from the input again after the notice of the save, found by the executor's name rather
  // than through the old row, so it shows what the page holds after saving.
  EXPECT_EQ(text_of(v[8], "cap"), "1") << json::write(v[8]);
  // An executor that needs two crews at once and is given a capacity of 1 has to have at least one
  // week over its limit.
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
  // The helper returns void because gtest's ASSERT macros need that in order to leave a function.
  // A failed ASSERT leaves this helper only: no click is made, and the test goes on to its next
  // step.
  auto v = json::parse(answer);
  ASSERT_TRUE(v) << answer;
  // The step's answer has to include closeAt(), which supplies x and y. They are the middle of the
  // button in page coordinates: a left edge of 10 and a width of 40 give x = 30.
  click_page_at(number_of(*v, "x"), number_of(*v, "y"));
}

// Input typed with the window's keys is not dropped unasked: a half-filled
// «مشروع جديد» asks before a menu click or the window's ✕ takes it away, and
// a half-filled tracking update before Alt+F4 (the window manager's close),
// Escape and the window's ✕ (a real click, over the open dialog). «رجوع»
// keeps every field; the dialog and the form say nothing of their input
// themselves.
TEST_F(ShellWindow, TypedInputIsNotDroppedUnasked) {
  // A std::string, so that h + R\"JS(...)JS\" joins text; two plain C strings cannot be added. The
  // helpers go in front of each script, while what has to last between steps, such as the
  // project's id, is put on window.
  const std::string h = kAskHelpers;
  // The function at the end of a step acts after its script has answered, so its effect shows in
  // the next answer: \"v9\" typed after step 0 is awaited in step 1, and Alt+F4 sent after step 4
  // is answered for in step 5. The waits for the typed values matter, since keys reach the page
  // some time after they are sent. Moving a step means moving the action before it as well.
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
  // One wording is expected from each way out, whether it leaves a screen, closes a dialog or
  // closes the window.
  const std::string asked = "ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟";
  // The question, the hash and the code in this answer were collected after «رجوع», so they show
  // the form as the user finds it on staying.
  EXPECT_EQ(text_of(v[1], "menu"), asked) << "a menu click asked";
  EXPECT_EQ(text_of(v[1], "code"), "v9") << "«رجوع» kept the form";
  EXPECT_EQ(text_of(v[1], "hash"), "#/projects/new") << "and its screen";
  // This click on the window's button was made at the end of the step before, where the position
  // of the button was measured.
  EXPECT_EQ(text_of(v[2], "close"), asked) << "the window's ✕ asked";
  EXPECT_EQ(text_of(v[2], "code"), "v9");
  // Read before the first attempt to close, these two values are what the loop below compares
  // against: they show that the keys had reached both fields.
  EXPECT_EQ(text_of(v[4], "start"), "15/02/2026");
  EXPECT_EQ(text_of(v[4], "pct"), "60");
  // Answers 5, 6 and 7 report the actions sent at the end of steps 4, 5 and 6. The same two values
  // are expected in all three, so a question that cleared a field would show up at the attempt
  // that did it.
  for (std::size_t i : {5, 6, 7}) {
    SCOPED_TRACE(i == 5 ? "Alt+F4" : i == 6 ? "Escape" : "the window's ✕");
    EXPECT_EQ(text_of(v[i], "question"), asked);
    EXPECT_EQ(text_of(v[i], "start"), "15/02/2026") << "«رجوع» kept every field";
    EXPECT_EQ(text_of(v[i], "pct"), "60");
  }
  // Answer 7 holds two questions: first the one from the window's button, then one from the button
  // in the dialog's own head, clicked by the script after the first was answered.
  EXPECT_EQ(text_of(v[7], "head"), asked) << "the dialog's ✕ asked";
  // The window's button was clicked once more after step 7. This time the question is left open
  // while its text is read, and then answered with yes.
  EXPECT_EQ(text_of(v[8], "question"), asked);
  // The answer had to leave the page before the window went, which is why the script puts off the
  // click on yes with a timer. Without that delay the step could lose its page before answering.
  EXPECT_EQ(program_window(), nullptr) << "yes closed the window";
}

// An undo refused for a cause (here the data date moved, which ends the
// history) says why on the main device: the «تراجع» button's tooltip gives
// the refusal, and Ctrl+Z, the window's own keys, shows it as every refusal
// shows (the banner), never as a notice of something done.
TEST_F(ShellWindow, ARefusedUndoSaysWhy) {
  // open_tracking supplies the start of the script, with calc, shell and days in scope. The delay
  // is stored by a direct command, so the screen has to be refreshed before its undo is offered;
  // the data date is then moved through its form. Before the keys are sent, the notice is closed,
  // so that one seen later would be new, and the focus is taken off the field, since a text field
  // has a Ctrl+Z of its own.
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
         // The undo button is disabled by now, so a click could not ask for the undo. The keys go
         // to the window itself, not to an element of the page.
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
  // Step 1 waits for a banner equal to the tooltip. This check shows that none was up before
  // Ctrl+Z, so that the keys are what brought it.
  EXPECT_EQ(text_of(v[0], "banner"), "");
  // Taken while the delay could still be undone; the script then waits for the title to differ
  // from this one before it reads the refusal.
  EXPECT_EQ(text_of(v[0], "step").find("تراجع: "), 0u) << json::write(v[0]);
  // The refusal is obtained separately, by calling the undo command directly. Had that undo gone
  // through, the script would return 'undone' and this comparison would fail.
  EXPECT_EQ(text_of(v[0], "title"), text_of(v[1], "refusal")) << "the tooltip is the refusal";
  // The general text for an empty history could match in the tooltip and the command alike, so
  // equality alone would not show that the cause is given.
  EXPECT_NE(text_of(v[0], "title"), "لا يوجد ما يُتراجع عنه") << "with its cause";
  EXPECT_EQ(text_of(v[1], "note"), text_of(v[1], "refusal")) << "and so is Ctrl+Z's refusal";
  EXPECT_EQ(text_of(v[1], "notice"), "") << "a refusal is not shown as something done";
}

// A refused input stays on every screen until the user changes it,
// whatever other forms save meanwhile: each save draws the screen (or the
// panel) again, and the refused value stays in its field, still guarded (a
// way out asks), with its refusal above; a key typed in the field takes the
// refusal away. On the tracking a data date the page refuses, then a row's
// progress saved twice from its dialog; in the activity panel a link to an
// activity that is not there, which the program refuses, then the
// activity's own data saved twice. Real keys.
TEST_F(ShellWindow, ARefusedInputOutlivesOtherFormsSaves) {
  // The strings are pieces of JavaScript that run() joins into scripts. `open` and `other` are
  // statements, `saved` is a bare expression placed inside a wait. `open` has to set
  // window.refused, which later scripts call by its plain name; `other` declares a const, which
  // ends with its script, so it is pasted again wherever the form is needed.
  struct Case {
    const char* name;
    std::string open;     // opens the screen; the refused field is refused()
    std::string refused;  // typed there, then Return
    std::string other;    // opens the other form, its field as `other`
    std::string saved;    // true once that form's save has been drawn
    std::string notice;   // how that save's notice begins
    std::string refusal;  // how the refusal begins
  };
  // The two cases notice a save differently. The progress dialog goes away once saved, while the
  // activity panel stays, so its case notes the schedule's version each time `other` runs and
  // waits for a higher one. Reusing the first noted version would let the second wait pass on the
  // first save.
  const std::vector<Case> cases = {
      {"the tracking's data date", open_tracking("V-53", "فيلا الرفض") + R"JS(
         window.refused = () => $('#data-date-form')?.elements.date;
         await waitFor(() => $('#track-table tr.track-row'), 'the tracking table');
       )JS",
       "31/02/2027",
       R"JS(
         $('#track-table tr.track-row').click();
         const other = (await waitFor(() => $('#progress-form'), 'the progress form')).elements.pct;
       )JS",
       "!$('#progress-form')", "✔ سُجّلت متابعة ", "تاريخ غير صحيح: 31/02/2027"},
      {"the activity panel's link", new_villa("V-54", "فيلا اللوحة", 13, 0) + R"JS(
         location.hash = `#/projects/${calc.project_id}/schedule`;
         (await waitFor(() => $('.sched-row[data-act="A1040"]'), 'the row A1040')).click();
         await waitFor(() => $('#activity-panel:not([hidden])'), 'the panel');
         window.refused = () => $('#relation-form')?.elements.other;
       )JS",
       "Z9",
       R"JS(
         window.version = Number($('#schedule').dataset.version);
         const other = $('#activity-form').elements.department;
       )JS",
       "Number($('#schedule').dataset.version) > window.version", "✔ ", ""},
  };
  // The other form's save, awaited, then the other form opened again.
  const auto saved_then = [](const Case& c, const std::string& then) {
    // For the tracking case this begins with \"await waitFor(() => !$('#progress-form'), 'the
    // save');\". The page is left to settle before `then` runs, so what is read or opened next
    // belongs to the screen as redrawn after the save.
    return "await waitFor(() => " + c.saved + ", 'the save');\nawait settled();\n" + then;
  };
  // Each case's run; a case that fails leaves the next one to run.
  const auto run = [&](const Case& c) {
    // The keys sent after each script are, in order: the refused value, 20, 30 and a single 1. The
    // fields are focused with their whole text selected, so typing replaces it: the last step
    // waits for exactly '1', which a key added to the end of the old value would not give.
    std::vector<PageStep> steps = {
        {"", c.open + "return JSON.stringify({ focus: focusAll(refused()) });", false,
         typing(c.refused, {GDK_KEY_Return})},
        {"",
         "const refusal = await waitFor(() => banner(), 'the refusal');\n" + c.other +
             "return JSON.stringify({ refusal, focus: focusAll(other) });",
         false, typing("20", {GDK_KEY_Return})},
        {"", saved_then(c, c.other + R"JS(
           return JSON.stringify({ refusal: banner(), focus: focusAll(other) });
         )JS"),
         false, typing("30", {GDK_KEY_Return})},
        {"", saved_then(c, R"JS(
           const seen = { notice: toast(), refusal: banner(), value: refused()?.value ?? 'gone' };
           $('#menu-milestones').click();
           const question = await answerBack(() => !refused());
           return JSON.stringify({ ...seen, question, focus: Boolean(refused()) && focusAll(refused()) });
         )JS"),
         false, typing("1")},
        {"", R"JS(
           if (!refused()) return JSON.stringify({ refusal: 'the field gone' });
           await waitFor(() => refused().value === '1', 'the key typed');
           await settled();
           return JSON.stringify({ refusal: banner() });
         )JS"},
    };
    auto v = answers_of(run_page_steps("refused-outlives", steps), steps.size());
    // Four answers are enough for the checks that follow, so a run that stops at its last step
    // still reports on the saves before it. The full count is asserted just before v[4] is read.
    ASSERT_GE(v.size(), 4u);
    // Real keys go to whatever has the focus, so a field that did not take it would make the later
    // answers misleading; the index tells which step it was.
    for (std::size_t i : {0, 1, 2}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
    // The full text is kept from its first showing, and the answers after both saves are compared
    // with it, so a refusal replaced by another one fails as well.
    const std::string refusal = text_of(v[1], "refusal");
    // rfind with position 0 tries a match at the start and nowhere else, so a result of 0 means
    // that the text begins with the expected words.
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    EXPECT_NE(refusal, "");
    EXPECT_EQ(text_of(v[2], "refusal"), refusal) << "the first save leaves the refusal";
    // This notice belongs to the second save, the one that sent 30. It shows that the other form
    // did save while the refusal was standing.
    EXPECT_EQ(text_of(v[3], "notice").rfind(c.notice, 0), 0u) << json::write(v[3]);
    // By now the screen or panel has been redrawn for two saves, and the field still holds the
    // text as it was typed, not a stored value.
    EXPECT_EQ(text_of(v[3], "value"), c.refused) << "the refused value stays in its field";
    EXPECT_EQ(text_of(v[3], "refusal"), refusal) << "and its refusal above";
    // The script tries to leave through the milestones menu and turns back, so the guard is tested
    // on a field that was refused, not merely on one being edited.
    EXPECT_EQ(text_of(v[3], "question"), kAsked) << "still guarded";
    // False also when the field is gone after «رجوع», because the script tests that it exists
    // before focusing it.
    EXPECT_TRUE(flag_of(v[3], "focus"));
    ASSERT_EQ(v.size(), steps.size());
    // When the field is gone, the last script returns 'the field gone' as its refusal, so the
    // failure names the cause instead of ending in a script error.
    EXPECT_EQ(text_of(v[4], "refusal"), "") << "a key in the field takes the refusal";
  };
  // Each case makes a villa with a code of its own, V-53 or V-54, so the second does not depend on
  // what the first stored. The trace puts the case's name on failures raised inside run().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
}  // namespace orvel
