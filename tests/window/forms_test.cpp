// The page's forms and waits: its own checks of the fields, in Arabic (never
// the browser's bubbles, which follow the system's language), a sign while
// a screen or a form takes its time, and the program's closing text, which
// ends nobody's sign-in and closes no dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using namespace window_testing;

const std::string kClosing = "البرنامج يُغلَق الآن — افتحه من جديد ثم أعد المحاولة";

// What a form shows after a submit that its checks stop: the error where
// the form shows its errors, the field that has the focus, and whether the
// browser's own checks are off.
constexpr const char* kFormHelpers = R"JS(
  const dialogError = () => {
    const e = $('dialog[open] .dialog-error');
    return e && !e.hidden ? shownText(e) : '';
  };
  const stopped = async (form, where) => {
    form.requestSubmit();
    await waitFor(() => where(), 'the check\'s words');
    return { said: where(), focus: document.activeElement?.name ?? '', own: form.noValidate,
             invalid: $$('[aria-invalid="true"]').map((e) => e.name) };
  };
)JS";

// The first administrator's form, the new project's «رقم المشروع», a new
// phone's name and a number out of its range: each stopped by the page with
// an Arabic sentence naming the field, the field given the focus. The first
// administrator's form opens with its first field focused: keys typed
// before any click land there.
TEST_F(ShellWindow, FormChecksSpeakArabic) {
  std::vector<PageStep> steps = {
      {"", R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        await frames();
        return JSON.stringify({});
      )JS",
       false, typing("adm")},
      {"", R"JS(
        const f = $('#admin-form');
        await waitFor(() => f.elements.username.value === 'adm', 'the keys').catch(() => null);
        const typed = { focus: document.activeElement?.name ?? '', username: f.elements.username.value };
        fill(f, { username: '' });
        return JSON.stringify({ typed });
      )JS"},
      {"70-admin-form-check", std::string(kFormHelpers) + R"JS(
        const f = await waitFor(() => $('#admin-form'), 'the first-administrator form');
        const empty = await stopped(f, banner);
        $('#banner .banner-close').click();
        fill(f, { username: 'admin', displayName: '   ', password: 'password1' });
        const blanks = await stopped(f, banner);
        $('#banner .banner-close').click();
        await signInFirstAdmin();
        return JSON.stringify({ empty, blanks });
      )JS"},
      {"71-project-code-check", std::string(kFormHelpers) + R"JS(
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        fill(f, { name: 'فيلا بدون رقم' });
        const code = await stopped(f, banner);
        await frames();
        return JSON.stringify({ code, projects: (await (await import('/lib/call.js')).call('list_projects')).length });
      )JS"},
      {"72-phone-name-check", std::string(kFormHelpers) + R"JS(
        $('#banner .banner-close').click();
        location.hash = '#/phones';
        (await waitFor(() => $('#pair-phone'), 'the phones')).click();
        const f = await waitFor(() => $('#pair-form'), 'the new phone\'s form');
        const name = await stopped(f, dialogError);
        await frames();
        $('#pair-dialog .dialog-head button').click();
        return JSON.stringify({ name, banner: banner() });
      )JS"},
      {"", std::string(kFormHelpers) + R"JS(
        location.hash = '#/settings';
        const f = await waitFor(() => $('#settings-form'), 'the settings');
        fill(f, { keep: '0' });
        const keep = await stopped(f, banner);
        return JSON.stringify({ keep });
      )JS"},
  };
  auto all = answers_of(run_page_steps("form-checks", steps), steps.size());
  ASSERT_EQ(all.size(), steps.size());
  const json::Value& typed = *all[1].find("typed");
  EXPECT_EQ(text_of(typed, "focus"), "username") << json::write(typed);
  EXPECT_EQ(text_of(typed, "username"), "adm");
  const std::vector<json::Value> v(all.begin() + 2, all.end());
  auto check = [](const json::Value& seen, const std::string& said, const std::string& field) {
    SCOPED_TRACE(json::write(seen));
    EXPECT_EQ(text_of(seen, "said"), said);
    EXPECT_EQ(text_of(seen, "focus"), field);
    EXPECT_TRUE(flag_of(seen, "own")) << "the browser's checks are off";
    EXPECT_EQ(json::write(*seen.find("invalid")), "[\"" + field + "\"]");
  };
  check(*v[0].find("empty"), "الحقل «اسم المستخدم» مطلوب", "username");
  check(*v[0].find("blanks"), "الحقل «الاسم الظاهر» مطلوب", "displayName");
  check(*v[1].find("code"), "الحقل «رقم المشروع» مطلوب", "code");
  EXPECT_EQ(number_of(v[1], "projects"), 0) << "nothing created";
  check(*v[2].find("name"), "الحقل «اسم الموبايل» مطلوب", "name");
  EXPECT_EQ(text_of(v[2], "banner"), "") << "said inside the dialog";
  check(*v[3].find("keep"), "«عدد النسخ التلقائية المحفوظة»: أقل قيمة مسموحة 1", "keep");
}

// A refused date stands while it does: «مشروع جديد» with its start typed
// «2026/12/20» and Return is refused in the date's words; keys typed in
// the name leave the refusal, and each press of «إنشاء» says it again, by
// Return in the name and by a real click (nothing is made). A key in the
// date takes it away.
TEST_F(ShellWindow, ARefusedDateStandsWhileItDoes) {
  const std::string h = R"JS(
    const f = () => $('#create-project-form');
    // How often the banner was drawn since watchBanner().
    const watchBanner = () => {
      window.__drawn = 0;
      new MutationObserver(() => window.__drawn++).observe($('#banner'), { childList: true, subtree: true });
    };
    const said = async () => {
      await waitFor(() => window.__drawn > 0, 'the refusal said again');
      await frames();
      return { banner: banner(), projects: (await (await import('/lib/call.js')).call('list_projects')).length };
    };
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        location.hash = '#/projects/new';
        await waitFor(() => f(), 'the new-project form');
        fill(f(), { code: 'V-620', name: 'فيلا التاريخ' });
        return JSON.stringify({ focus: focusAll(f().elements.start) });
      )JS",
       false, typing("2026/12/20", {GDK_KEY_Return})},
      {"", h + R"JS(
        const refused = await waitFor(() => banner(), 'the refusal');
        const name = f().elements.name;
        name.focus();
        name.setSelectionRange(name.value.length, name.value.length);
        return JSON.stringify({ refused, focus: document.activeElement === name });
      )JS",
       false, typing(" x")},
      {"", h + R"JS(
        await waitFor(() => f().elements.name.value.endsWith(' x'), 'the keys in the name');
        await frames();
        watchBanner();
        return JSON.stringify({ banner: banner(), start: f().elements.start.value });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Return); }},
      {"", h + R"JS(
        const seen = await said();
        watchBanner();
        return JSON.stringify({ ...seen, at: middleOf(f().querySelector('button[type=submit]')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const seen = await said();
        const start = f().elements.start;
        start.focus();
        return JSON.stringify({ ...seen, focus: document.activeElement === start });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_BackSpace); }},
      {"", h + R"JS(
        await waitFor(() => f().elements.start.value === '2026/12/2', 'the key in the date');
        await frames();
        return JSON.stringify({ banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("refused-date", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 4}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  const std::string refusal = "تاريخ غير صحيح: 2026/12/20 — اكتبه يوم/شهر/سنة";
  EXPECT_EQ(text_of(v[1], "refused"), refusal);
  EXPECT_EQ(text_of(v[2], "banner"), refusal) << "keys in the name leave the date's refusal";
  EXPECT_EQ(text_of(v[2], "start"), "2026/12/20");
  for (std::size_t i : {3, 4}) {
    EXPECT_EQ(text_of(v[i], "banner"), refusal) << i << ": «إنشاء» says it again";
    EXPECT_EQ(number_of(v[i], "projects"), 0) << i << ": nothing made";
  }
  EXPECT_EQ(text_of(v[5], "banner"), "") << "it goes with the date it refused";
}

// A screen whose data comes slowly shows that it is loading, and so does a
// form whose command takes its time; both signs go once the answer is in.
TEST_F(ShellWindow, SlowScreenShowsItIsLoading) {
  // The program holds these until the page has shown that it waits for
  // them (commands run off the window's thread, so holding them here holds
  // nothing else up).
  std::atomic<bool> form_held = true, screen_held = true;
  PageIntercept slow = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply&) {
    std::atomic<bool>* held = cmd == "create_project"     ? &form_held
                              : cmd == "project_tracking" ? &screen_held
                                                          : nullptr;
    if (held) testing_support::wait_until([&] { return !*held; });
    return false;
  };
  std::vector<PageStep> steps = {
      {"73-form-working", R"JS(
        await signInFirstAdmin();
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        const days = await import('/lib/days.js');
        fill(f, { code: 'V-9', name: 'فيلا بطيئة', start: days.format(days.today()) });
        f.requestSubmit();
        const signs = () => ({ busy: f.getAttribute('aria-busy'), working: $$('#create-project-form button.working').length,
                               line: shown($('#busy-line')) });
        await waitFor(() => { const s = signs(); return s.busy && s.working && s.line; }, 'the form\'s working signs');
        await frames();
        return JSON.stringify({ during: signs() });
      )JS",
       false, [&](const std::string&) { form_held = false; }},
      {"", R"JS(
        await waitFor(() => !location.hash.startsWith('#/projects/new'), 'the new project');
        await waitFor(() => !$('#screen[aria-busy]'), 'the schedule');
        await waitFor(() => !$('#screen .loading') && !shown($('#busy-line')), 'the signs gone');
        const calm = { sign: Boolean($('#screen .loading')), line: shown($('#busy-line')) };
        const id = location.hash.match(/projects\/(\d+)/)[1];
        location.hash = `#/projects/${id}/tracking`;
        const signs = () => ({ sign: $('#screen .loading')?.textContent ?? '', busy: Boolean($('#screen[aria-busy]')),
                               line: shown($('#busy-line')) });
        // The project is read first, then its tracking (held): a line seen
        // before the tracking screen's body is there is the project's, and
        // goes with it.
        await waitFor(() => { const s = signs(); return $('#project-tracking') && s.sign && s.busy && s.line; },
                      'the screen\'s loading signs');
        await frames();
        return JSON.stringify({ calm, during: signs() });
      )JS",
       false, [&](const std::string&) { screen_held = false; }},
      {"74-screen-loading", R"JS(
        await waitFor(() => $('#track-table'), 'the tracking table');
        await frames();
        const after = { sign: Boolean($('#screen .loading')), busy: Boolean($('#screen[aria-busy]')),
                        line: shown($('#busy-line')) };
        return JSON.stringify({ after });
      )JS"},
  };
  auto v = answers_of(run_page_steps("slow-screen", steps, nullptr, slow), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  const json::Value& form = *v[0].find("during");
  EXPECT_EQ(text_of(form, "busy"), "true") << json::write(form);
  EXPECT_EQ(number_of(form, "working"), 1);
  EXPECT_TRUE(flag_of(form, "line"));
  const json::Value& screen = v[1];
  EXPECT_FALSE(flag_of(*screen.find("calm"), "sign")) << json::write(screen);
  EXPECT_FALSE(flag_of(*screen.find("calm"), "line"));
  EXPECT_EQ(text_of(*screen.find("during"), "sign"), "جارٍ التحميل…") << json::write(screen);
  EXPECT_TRUE(flag_of(*screen.find("during"), "busy"));
  EXPECT_TRUE(flag_of(*screen.find("during"), "line"));
  const json::Value& loaded = *v[2].find("after");
  EXPECT_FALSE(flag_of(loaded, "sign")) << json::write(v[2]);
  EXPECT_FALSE(flag_of(loaded, "busy"));
  EXPECT_FALSE(flag_of(loaded, "line"));
}

// While the program closes it answers every command with its closing text:
// the page shows it where the user is (inside the open inspection), keeps
// the user signed in and the inspection open with what it holds, and the
// inspection saves once the program answers again.
TEST_F(ShellWindow, ClosingTextKeepsTheUserAndTheDialogs) {
  std::atomic<bool> closing = false;
  std::atomic<int> polls_told = 0;  // the change notice's polls told so
  PageIntercept answer = [&](const RouteContext&, std::string_view cmd, std::string_view,
                             platform::Reply& reply) {
    if (!closing) return false;
    reply(false, kClosing);
    if (cmd == "sync_rev") ++polls_told;
    return true;
  };
  const std::string held = R"JS(
    const held = () => ({ open: Boolean($('#qa-dialog[open]')), notes: $('#qa-form')?.elements.notes.value ?? '' });
  )JS";
  std::vector<PageStep> steps = {
      {"", held + R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: { code: 'V-3', name: 'فيلا الإغلاق', client: null,
          model_idx: 13, start: days.today(), target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/qa`;
        (await waitFor(() => $('#new-inspection'), 'the inspections')).click();
        const f = await waitFor(() => $('#qa-form'), 'the inspection form');
        f.elements.act.value = $$('#qa-activities option')[0].value;
        f.elements.act.dispatchEvent(new Event('input', { bubbles: true }));
        f.elements.notes.value = 'الشدة جاهزة';
        f.elements.notes.dispatchEvent(new Event('input', { bubbles: true }));
        return JSON.stringify(held());
      )JS",
       false, [&](const std::string&) { closing = true; }},
      {"", R"JS(
        $('#qa-save-open').click();
        const said = await waitFor(() => {
          const e = $('#qa-dialog .dialog-error');
          return e && !e.hidden && shownText(e);
        }, 'the closing text');
        return JSON.stringify({ said });
      )JS",
       // The change notice's poll hears the same text meanwhile.
       false,
       [&](const std::string&) {
         EXPECT_TRUE(spin_until([&] { return polls_told > 0; }, 60)) << "no poll came";
       }},
      {"75-closing", held + R"JS(
        await frames();
        return JSON.stringify({ ...held(), user: $('#user-name')?.textContent ?? '', side: shown($('#side')),
                                signIn: Boolean($('#login-form')), banner: banner() });
      )JS",
       false, [&](const std::string&) { closing = false; }},
      {"", held + R"JS(
        $('#qa-save-open').click();
        await waitFor(() => $('tr.qa-row') && !$('#qa-dialog'), 'the inspection saved');
        return JSON.stringify({ notice: toast() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("closing-text", steps, nullptr, answer), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[1], "said"), kClosing);
  const json::Value& during = v[2];
  SCOPED_TRACE(json::write(during));
  EXPECT_TRUE(flag_of(during, "open")) << "the inspection stays open";
  EXPECT_EQ(text_of(during, "notes"), "الشدة جاهزة");
  EXPECT_EQ(text_of(during, "user"), "مدير المكتب") << "nobody is signed out";
  EXPECT_TRUE(flag_of(during, "side"));
  EXPECT_FALSE(flag_of(during, "signIn"));
  EXPECT_EQ(text_of(during, "banner"), "");
  EXPECT_EQ(text_of(v[3], "notice"), "✔ حُفظ الاستلام رقم 1");
}

}  // namespace
}  // namespace orvel
