// The menu as a planner walks it, a picture of every screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// The menu as a planner walks it: the project list, a schedule with its time
// scale and links, a project's data and dates, its changes and milestones,
// the coming milestones, the users (a viewer added), signing out, and the
// viewer signed in, who sees no writing tools. A picture of every screen.
TEST_F(ShellWindow, MenuWalk) {
  // One page session runs through all the steps, so their order matters. The administrator works
  // until "12-signed-out" and the viewer after it. The viewer's account is made in steps 10 and 11
  // with password2, the administrator then sets password3, and the viewer changes it to password4
  // at the end; each later sign-in relies on the password set before it. The waits that also
  // accept banner() end on a refusal, which then shows in the checks below.
  std::vector<PageStep> steps = {
      {"01-projects", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const start = days.today() + 10;
        const made = (code, name, model) => shell.invoke('create_project', { input: {
          code, name, client: 'عبدالله', model_idx: model, start, target: null, footing: null,
          start_phase: null, end_phase: null, plot } });
        await made('V-101', 'فيلا الخيران', 13);
        await made('V-102', 'فيلا العدان', 2);
        $('#menu-milestones').click();
        await screenOf('/milestones');
        $('#menu-projects').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        const copy = $('tr.project-row .copy-project');
        return JSON.stringify({
          rows: $$('tr.project-row').length,
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          copyIcon: Boolean(copy.querySelector('svg path')) && copy.getBoundingClientRect().width > 10,
          user: $('#user-name').textContent,
          side: $('#side').getBoundingClientRect().left > $('#screen').getBoundingClientRect().left,
        });
      )JS"},
      {"02-schedule", R"JS(
        $('tr.project-row[data-code="V-101"]').click();
        await waitFor(() => $('#schedule .g-bar') && $('#gantt-scale .g-tick'), 'the chart');
        await frames();
        const ticks = (tier) => $$(`#gantt-scale .${tier} .g-tick`).map((t) => t.textContent);
        const table = $('#gantt-table').getBoundingClientRect();
        const chart = $('#gantt-chart').getBoundingClientRect();
        const body = $('#gantt-chart');
        const rows = Number($('#schedule').dataset.rows);
        const atTop = $$('.sched-row').length;
        // To the last line: the table follows the chart.
        body.scrollTop = body.scrollHeight;
        // The scroll is heard, the table moved with it and the lines of the
        // new place drawn; read below whether they came.
        const drawn = () => $$('#gantt-table .g-row').map((r) => Number(r.style.top.replace('px', '')));
        const atEnd = () => Math.max(...drawn()) / 26 + 1 === Math.round(body.scrollHeight / 26);
        for (let i = 0; i < 1200 && !(atEnd() && $('#gantt-table').scrollTop === body.scrollTop); i++) await sleep(50);
        const lastLine = Math.max(...drawn()) / 26 + 1;
        const follows = $('#gantt-table').scrollTop === body.scrollTop;
        body.scrollTop = 0;
        await frames();
        return JSON.stringify({
          rows, atTop, lastLine, follows,
          lines: Math.round(body.scrollHeight / 26),
          years: ticks('g-years'), months: ticks('g-months').filter(Boolean).length, weeks: $$('#gantt-scale .g-weeks .g-tick').length,
          today: Boolean($('#gantt-today')), weekends: $$('.g-weekend').length,
          phases: $$('.g-phase').length > 0,
          tableAtStart: table.left > chart.left,
          tabs: $$('.tabs .tab').map((t) => t.textContent),
          crumbs: $('.crumbs').textContent,
        });
      )JS"},
      {"03-links", R"JS(
        $('#zoom-in').click();
        $('#zoom-in').click();
        await frames();
        // An activity in view with links both ways, selected.
        const row = $$('.sched-row').find((r) => Number(r.querySelector('.c-dur').textContent) > 0 && r.offsetTop > 80 && r.dataset.act !== 'A1000');
        row.click();
        await waitFor(() => $('svg.g-links polyline'), 'the links');
        await frames();
        return JSON.stringify({
          id: row.dataset.act,
          arrows: $$('svg.g-links polyline').length,
          listed: $$('#link-list li').length,
          px: Number($('#gantt').dataset.px),
          weeks: $$('#gantt-scale .g-weeks .g-tick').filter((t) => t.textContent).length,
        });
      )JS"},
      {"04-add-activity", R"JS(
        const after = $('#activity-panel').dataset.act;
        $('#add-activity').click();
        const add = await waitFor(() => $('#add-activity-form'), 'the new-activity form');
        fill(add, { name: 'معاينة الموقع مع المالك', dur: '2', department: 'الموقع' });
        await frames();
        return JSON.stringify({ after, offered: add.elements.after.value });
      )JS"},
      {"05-added", R"JS(
        const rows = Number($('#schedule').dataset.rows);
        await changed(() => $('#add-activity-form').requestSubmit());
        await frames();
        return JSON.stringify({ notice: toast(), rows: Number($('#schedule').dataset.rows) - rows, dialog: Boolean($('#add-activity-dialog')) });
      )JS"},
      {"06-info", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'بيانات المشروع').click();
        await screenOf('/projects/:id/info');
        const dates = $('#dates-form');
        const target = dates.elements.start.value.replace(/(\d{4})$/, (y) => String(Number(y) + 2));
        fill(dates, { target });
        dates.requestSubmit();
        await waitFor(() => toast().startsWith('✔ حُفظت تواريخ المشروع') || banner(), 'the dates saved');
        const datesNotice = toast();
        $('#calendar-form').requestSubmit();
        await waitFor(() => toast().startsWith('✔ تغيّر تقويم المشروع') || banner(), 'the calendar applied');
        const calendarNotice = toast();
        $('#scope-form').requestSubmit();
        await waitFor(() => toast().startsWith('✔ حُفظ نطاق المراحل') || banner(), 'the scope saved');
        const scopeNotice = toast();
        const info = $('#info-form');
        fill(info, { name: 'فيلا الخيران — المرحلة الأولى', plot_suburb: 'جنوب' });
        info.requestSubmit();
        await waitFor(() => $('#project-title')?.textContent.endsWith('المرحلة الأولى') || banner(), 'the new name');
        await frames();
        return JSON.stringify({
          datesNotice, calendarNotice, scopeNotice, target, title: $('#project-title').textContent, banner: banner(),
          undo: $('#undo').title,
          sections: $$('#project-info h2').map((h) => h.textContent),
        });
      )JS"},
      {"07-changes", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'التغييرات عن القالب').click();
        await screenOf('/projects/:id/changes');
        await waitFor(() => $('#project-changes section'), 'the changes');
        return JSON.stringify({
          sections: $$('#project-changes h2').map((h) => h.textContent),
          added: $$('#project-changes tr[data-act]').map((r) => r.dataset.act),
          relations: $$('#project-changes tr[data-seq]').length,
        });
      )JS"},
      {"08-milestones", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'المعالم').click();
        await screenOf('/projects/:id/milestones');
        return JSON.stringify({ milestones: $$('#project-milestones tbody tr').length });
      )JS"},
      {"09-upcoming", R"JS(
        $('#menu-milestones').click();
        await waitFor(() => $('#upcoming-milestones table'), 'the coming milestones');
        return JSON.stringify({ codes: [...new Set($$('.milestone-row td:first-child').map((c) => c.textContent))].sort() });
      )JS"},
      {"10-user-form", R"JS(
        $('#menu-users').click();
        await waitFor(() => $('#user-table'), 'the users');
        $('#add-user').click();
        const add = await waitFor(() => $('#add-user-form'), 'the new-user form');
        fill(add, { username: 'viewer1', displayName: 'مشاهد المكتب', password: 'password2', role: 'viewer' });
        await frames();
        return JSON.stringify({ roles: [...add.elements.role.options].map((o) => o.textContent) });
      )JS"},
      {"11-users", R"JS(
        $('#add-user-form').requestSubmit();
        await waitFor(() => $('tr.user-row[data-username="viewer1"]') || $('.dialog-error:not([hidden])'), 'the new user');
        await frames();
        return JSON.stringify({
          users: $$('tr.user-row').map((r) => r.dataset.username),
          role: $('tr.user-row[data-username="viewer1"] td:nth-child(3)')?.textContent,
          adminSeen: $('tr.user-row[data-username="admin"] td:nth-child(6)')?.textContent,
          notice: toast(),
        });
      )JS"},
      {"", R"JS(
        // The viewer's name changed and a new password set by the administrator.
        $('tr.user-row[data-username="viewer1"] .edit-user').click();
        const edit = await waitFor(() => $('#edit-user-form'), 'the user form');
        fill(edit, { displayName: 'مشاهد الموقع' });
        edit.requestSubmit();
        await waitFor(() => $('tr.user-row[data-username="viewer1"] td:nth-child(2)')?.textContent === 'مشاهد الموقع' || banner(), 'the new name');
        $('tr.user-row[data-username="viewer1"] .reset-password').click();
        const reset = await waitFor(() => $('#reset-password-form'), 'the password form');
        fill(reset, { password: 'password3', confirm: 'password3' });
        reset.requestSubmit();
        await waitFor(() => toast().startsWith('✔ تغيّرت كلمة مرور') || banner(), 'the password set');
        return JSON.stringify({ name: $('tr.user-row[data-username="viewer1"] td:nth-child(2)').textContent, notice: toast() });
      )JS"},
      {"12-signed-out", R"JS(
        $('#sign-out').click();
        const login = await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({ side: shown($('#side')), user: $('#tb-user').textContent, form: Boolean(login) });
      )JS"},
      {"13-viewer", R"JS(
        fill($('#login-form'), { username: 'viewer1', password: 'password3' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 2, 'the viewer\'s projects');
        return JSON.stringify({
          user: $('#user-name').textContent, role: $('#user-role').textContent,
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          add: Boolean($('#new-project')), copy: Boolean($('.copy-project')), remove: Boolean($('.delete-project')),
        });
      )JS"},
      {"14-viewer-schedule", R"JS(
        $('tr.project-row').click();
        await waitFor(() => $('#schedule .g-bar'), 'the viewer\'s chart');
        $$('.sched-row').find((r) => r.dataset.act !== 'A1000').click();
        await waitFor(() => shown($('#activity-panel')), 'the activity');
        await frames();
        location.hash = '#/users';
        await waitFor(() => $('.denied'), 'the refusal');
        const denied = $('.denied').textContent;
        history.back();
        await waitFor(() => $('#schedule .g-bar'), 'the chart again');
        $$('.sched-row').find((r) => r.dataset.act !== 'A1000').click();
        await waitFor(() => shown($('#activity-panel')), 'the activity again');
        await frames();
        return JSON.stringify({
          tools: ['#add-activity', '#calculate', '#undo', '#activity-form', '#duration-form', '#relation-form', '.g-handle']
            .filter((s) => $(s)),
          panel: shown($('#activity-panel')),
          denied,
        });
      )JS"},
      {"15-password", R"JS(
        $('#menu-password').click();
        const f = await waitFor(() => $('#password-form'), 'the password form');
        fill(f, { old: 'password3', new: 'password4', confirm: 'password4' });
        await frames();
        return JSON.stringify({});
      )JS"},
      {"", R"JS(
        $('#password-form').requestSubmit();
        await waitFor(() => toast() || banner(), 'the password changed');
        const notice = toast();
        $('#sign-out').click();
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'viewer1', password: 'password4' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects') || banner(), 'signed in with the new password');
        return JSON.stringify({ notice, signedIn: Boolean($('#projects')) });
      )JS"},
  };
  // Answers are numbered by place, not by step name. "01-projects" is v[0] and "11-users" is
  // v[10]; the unnamed step after it is v[11], so from "12-signed-out" on, the number in the name
  // and the index agree. The last unnamed step is v[16].
  auto v = answers_of(run_page_steps("menu", steps), steps.size());
  // Stops the test when an answer is missing, before anything below indexes as far as v[16].
  ASSERT_EQ(v.size(), steps.size());

  // The projects are made through shell.invoke and not through the form, so the script goes to the
  // milestones and back to have the project list opened anew before it counts.
  EXPECT_EQ(number_of(v[0], "rows"), 2);
  // The administrator's full menu, in order. The neighbouring string literals join into one text,
  // so the space at the end of a broken piece belongs to the label. The viewer's shorter menu is
  // compared further down.
  EXPECT_EQ(json::write(*v[0].find("menu")),
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"التقويمات\",\"الموبايل\",\"لوحات "
            "أوتوكاد\","
            "\"المساعد\",\"التحديثات\",\"المستخدمون\",\"النسخ الاحتياطية\",\"الإعدادات\","
            "\"شبكة المكتب\"]");
  // True only if the button holds an svg path and is also wider than 10 pixels, so an icon present
  // but squeezed to nothing does not pass.
  EXPECT_TRUE(flag_of(v[0], "copyIcon")) << "the copy button draws its icon";
  EXPECT_EQ(text_of(v[0], "user"), "مدير المكتب");
  // Compares left edges: the menu's must lie to the right of the screen's.
  EXPECT_TRUE(flag_of(v[0], "side")) << "the menu is at the right, where the page starts";

  // Answers of "02-schedule", which measures the chart at the top, scrolls to the last line and
  // goes back up.
  const json::Value& s = v[1];
  EXPECT_GT(number_of(s, "rows"), 500);
  // Counted before the scroll, with the chart still at its top.
  EXPECT_LT(number_of(s, "atTop"), 120) << "only the lines in view are in the page";
  // The script takes a line as 26 pixels high. With 600 lines the chart is 15600 pixels high and
  // the last line's top is at 15574; 15574 / 26 + 1 gives 600, the same as 15600 / 26. A change of
  // line height has to be made in the script too.
  EXPECT_EQ(number_of(s, "lastLine"), number_of(s, "lines")) << "the last line shows at the bottom";
  // The script polls up to 1200 times with 50 ms between, about a minute, and then goes on without
  // an error. This check and the one before therefore tell which part did not arrive: the table's
  // scroll position or the drawing of the last lines.
  EXPECT_TRUE(flag_of(s, "follows")) << "the table scrolls with the chart";
  // The project starts ten days after the day of the run, so the number of year labels depends on
  // when the test runs, and only the first is required.
  EXPECT_GE(s.find("years")->as_array().size(), 1u);
  // Month ticks without text are dropped before counting, while the week ticks in the next check
  // count whether labelled or not.
  EXPECT_GE(number_of(s, "months"), 12);
  EXPECT_GE(number_of(s, "weeks"), 50);
  // The start lies ten days ahead, so the mark for today has to be there although the project has
  // not begun.
  EXPECT_TRUE(flag_of(s, "today"));
  EXPECT_GT(number_of(s, "weekends"), 40);
  EXPECT_TRUE(flag_of(s, "phases"));
  // The table starts on the right, as the menu does: its left edge lies to the right of the
  // chart's.
  EXPECT_TRUE(flag_of(s, "tableAtStart"));
  // Later steps find their tabs by these exact labels. Renaming the tab for the project's data,
  // the changes or the milestones also breaks the step that clicks it, as find would then give
  // undefined.
  EXPECT_EQ(json::write(*s.find("tabs")),
            "[\"الجدول الزمني\",\"المتابعة\",\"الفرق\",\"اللحاق بالتأخير\",\"التغييرات عن القالب\","
            "\"السيناريوهات\",\"المعالم\",\"استلامات الجودة\",\"المالية\",\"التقارير\","
            "\"جدول الاستشاري\",\"بيانات المشروع\",\"موديل الفيلا\"]");
  EXPECT_NE(text_of(s, "crumbs").find("المشاريع"), std::string::npos);

  // "03-links" picks the first row with a duration above zero that lies more than 80 pixels down
  // and is not A1000. Two arrows are the least for an activity with one link in and one out.
  EXPECT_GE(number_of(v[2], "arrows"), 2) << json::write(v[2]);
  // Each arrow drawn must have its line in the panel's link list, so an arrow for another
  // activity's link, or a link left undrawn, breaks the equality.
  EXPECT_EQ(number_of(v[2], "arrows"), number_of(v[2], "listed")) << json::write(v[2]);
  // Here only week ticks that carry text are counted, after two clicks on zoom-in.
  EXPECT_GT(number_of(v[2], "weeks"), 10) << "week labels at the nearer zoom";

  // The form's after field must already hold the activity selected in the step before; the script
  // leaves it as offered. The link counted among the changes further down comes from this value.
  EXPECT_EQ(text_of(v[3], "offered"), text_of(v[2], "id"))
      << "the selected activity is offered as the one before";
  // Only the beginning is compared, as the text goes on after it.
  EXPECT_EQ(text_of(v[4], "notice").find("✔ تمت إضافة النشاط "), 0u) << json::write(v[4]);
  // rows is a difference here, the count after adding less the count before: 601 - 600 gives 1.
  EXPECT_EQ(number_of(v[4], "rows"), 1);
  EXPECT_FALSE(flag_of(v[4], "dialog"));

  // "06-info" saves four forms in a row. Each notice is copied before the next form is sent,
  // because the next notice takes its place. The target date is the start with two years added to
  // its last four digits, so 3/1/2027 becomes 3/1/2029.
  const json::Value& info = v[5];
  EXPECT_EQ(text_of(info, "datesNotice").find("✔ حُفظت تواريخ المشروع"), 0u) << json::write(info);
  // The calendar form is sent as it stands, with nothing filled in, and the notice must still name
  // the project.
  EXPECT_EQ(text_of(info, "calendarNotice").find("✔ تغيّر تقويم المشروع V-101"), 0u)
      << json::write(info);
  EXPECT_EQ(text_of(info, "scopeNotice").find("✔ حُفظ نطاق المراحل"), 0u) << json::write(info);
  // The title is the code, a dash and the name. The new name has a dash of its own, hence two in
  // the text.
  EXPECT_EQ(text_of(info, "title"), "V-101 — فيلا الخيران — المرحلة الأولى");
  // The project's data was saved last of the four forms, so it is the step that undo offers.
  EXPECT_EQ(text_of(info, "undo"), "تراجع: بيانات المشروع");
  EXPECT_EQ(text_of(info, "banner"), "");
  EXPECT_EQ(
      json::write(*info.find("sections")),
      "[\"بيانات المشروع\",\"تواريخ المشروع\",\"نطاق المراحل\",\"تقويم المشروع\",\"إجراءات\"]");

  // "07-changes" reads what differs from the template. The one activity is that added in
  // "05-added"; saving the dates, calendar, scope and name must not add another.
  const json::Value& changes = v[6];
  EXPECT_EQ(changes.find("added")->as_array().size(), 1u) << json::write(changes);
  // Rows with data-seq are the relations.
  EXPECT_EQ(number_of(changes, "relations"), 1) << "the link after the selected activity";
  EXPECT_GE(number_of(v[7], "milestones"), 2);
  // The script removes repeated codes and sorts them, so the order of the milestones on the page
  // is not tested, only that both projects have some there.
  EXPECT_EQ(json::write(*v[8].find("codes")), "[\"V-101\",\"V-102\"]");

  // These are the labels shown to the user; the form itself is filled with the value viewer.
  EXPECT_EQ(json::write(*v[9].find("roles")), "[\"مدير\",\"مهندس\",\"مشاهد\"]");
  EXPECT_EQ(json::write(*v[10].find("users")), "[\"admin\",\"viewer1\"]");
  // Only the dash is ruled out; what the cell shows instead is left open.
  EXPECT_NE(text_of(v[10], "adminSeen"), "—") << "the first administrator signed in on creation";
  // The account was made with the role value viewer, and the table must show its label.
  EXPECT_EQ(text_of(v[10], "role"), "مشاهد");
  // The wait in this step also ends on an error in the dialog, so a refused user shows here as a
  // wrong notice and in the list above as a missing name.
  EXPECT_EQ(text_of(v[10], "notice"), "✔ أُضيف المستخدم viewer1");

  // From the unnamed step in which the administrator renames the viewer and sets a new password.
  EXPECT_EQ(text_of(v[11], "name"), "مشاهد الموقع");
  // The notice names the account by its username, which the new display name leaves as it was.
  EXPECT_EQ(text_of(v[11], "notice"), "✔ تغيّرت كلمة مرور viewer1");

  // Signing out must hide the side menu and, in the next check, empty the user's name in #tb-user.
  EXPECT_FALSE(flag_of(v[12], "side"));
  EXPECT_EQ(text_of(v[12], "user"), "");
  EXPECT_TRUE(flag_of(v[12], "form"));

  // The viewer signs in with password3, so reaching the project list also shows that the password
  // set by the administrator took effect.
  const json::Value& viewer = v[13];
  // The name given in the administrator's edit, not the one the account was made with.
  EXPECT_EQ(text_of(viewer, "user"), "مشاهد الموقع");
  EXPECT_EQ(text_of(viewer, "role"), "مشاهد");
  // Against the administrator's menu this one lacks the company template, the AutoCAD entry, the
  // users, the backups and the office network.
  EXPECT_EQ(json::write(*viewer.find("menu")),
            "[\"المشاريع\",\"المعالم "
            "القادمة\",\"التقويمات\",\"الموبايل\",\"المساعد\",\"التحديثات\",\"الإعدادات\"]");
  // The script looks for the elements themselves, so a button that is there but disabled would
  // fail this check and the two after it.
  EXPECT_FALSE(flag_of(viewer, "add"));
  EXPECT_FALSE(flag_of(viewer, "copy"));
  EXPECT_FALSE(flag_of(viewer, "remove"));
  // The script returns the selectors it found, so a failure prints which tools the viewer was
  // given. Some of them belong to a selected activity, so a row is clicked again before looking.
  EXPECT_EQ(json::write(*v[14].find("tools")), "[]") << "no writing tools for a viewer";
  // Keeps the check above from passing for the wrong reason: the panel is open, so the missing
  // forms are not missing merely because nothing was selected.
  EXPECT_TRUE(flag_of(v[14], "panel"));
  // The viewer's menu has no entry for the users, so the script sets the address to #/users
  // itself. The page has to refuse there too, and history.back() must bring the chart back.
  EXPECT_EQ(text_of(v[14], "denied"), "هذه الصلاحية غير متاحة لحسابك");
  // v[15] is skipped because "15-password" only fills the form and returns an empty object; the
  // form is sent in the step after it.
  EXPECT_EQ(text_of(v[16], "notice"), "✔ تم تغيير كلمة المرور");
  // The script signs out and in again with password4, so this shows that the new password works
  // and not only that the notice came. A refused sign-in ends the wait through the banner and
  // gives false.
  EXPECT_TRUE(flag_of(v[16], "signedIn"));
}

}  // namespace
}  // namespace orvel
