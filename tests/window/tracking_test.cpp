// A project followed on site, in the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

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
        await waitFor(() => $('#track-table'), 'the tracking table');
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
        await waitFor(() => $(`#track-table tr[data-act="${id}"] td:nth-child(7)`)?.textContent.startsWith(planned.slice(0, 5)) || banner(), 'the actual start');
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

}  // namespace
}  // namespace orvel
