// What the user typed in a dialog is never dropped unasked: the window
// manager's close asks first, and so do a refused save, the forms' own ways
// out and whatever draws the screen again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell_page.h"
#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using namespace window_testing;

// The window manager's close (its key or menu) asks, as the page's own close
// button does, before it drops a dialog's unsaved input: «رجوع» keeps the
// window and the dialog, yes closes the window. With nothing unsaved open it
// closes at once.
TEST_F(ShellWindow, TheWindowManagersCloseAsksBeforeItDropsUnsavedInput) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  for (const bool unsaved : {true, false}) {
    SCOPED_TRACE(unsaved ? "a dialog holds unsaved input" : "nothing unsaved is open");
    auto shell = platform::WindowShell::create(
        *page, [](std::string_view cmd, std::string_view, platform::Reply reply) {
          reply(false, "Command " + std::string(cmd) + " not found");
        });
    GtkWindow* window = program_window();
    ASSERT_TRUE(window);
    struct Seen {
      std::string opened, asked, kept, asked_again;
      bool alive_after_back = false;
    } seen;
    auto is_asking = [&]() -> std::string {
      if (!program_window()) return "the window closed";
      auto r =
          page_script(*shell, "return String(!!document.querySelector('#confirm-dialog[open]'));");
      return r ? *r : r.error();
    };
    auto steps = [&] {
      auto r = page_script(*shell, std::string(R"JS(
        const ui = await import('/lib/ui.js');
        const note = document.createElement('textarea');
        note.id = 'note';
        note.value = 'ملاحظات الموقع';
        ui.openDialog('إصدار تقرير', note, { unsaved: () => )JS") +
                                       (unsaved ? "true" : "false") + R"JS(,
          question: ['ملاحظات غير محفوظة', 'تُغلق النافذة؟', 'أغلق'] });
        return 'open';)JS");
      seen.opened = r ? *r : r.error();
      gtk_window_close(window);  // as the window manager's close does
      if (!unsaved) return;      // the window goes
      spin_until([&] { return is_asking() == "true"; }, 10);
      seen.asked = is_asking();
      if (seen.asked != "true") return;
      page_script(*shell, "document.querySelector('#confirm-back').click(); return '';");
      spin_until([] { return false; }, 3.5);  // past the wait for an unanswering page
      seen.alive_after_back = program_window() != nullptr;
      if (!seen.alive_after_back) return;
      auto kept = page_script(*shell, "return document.querySelector('#note')?.value ?? 'gone';");
      seen.kept = kept ? *kept : kept.error();
      gtk_window_close(window);
      spin_until([&] { return is_asking() == "true"; }, 10);
      seen.asked_again = is_asking();
      page_script(*shell, "document.querySelector('#confirm-yes').click(); return '';");
    };
    shell->on_loaded([&] { shell->post(steps); });
    QuitAfter guard(60);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shell->run({}), 0);
    EXPECT_EQ(seen.opened, "open");
    if (unsaved) {
      EXPECT_EQ(seen.asked, "true") << "the close asked first";
      EXPECT_TRUE(seen.alive_after_back) << "«رجوع» keeps the window";
      EXPECT_EQ(seen.kept, "ملاحظات الموقع") << "and the dialog's input";
      EXPECT_EQ(seen.asked_again, "true");
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    }
    EXPECT_EQ(program_window(), nullptr) << "the window closed";
  }
}

// What every step of the page-road tests below starts with.
constexpr const char* kAskHelpers = R"JS(
  const closeAt = () => middleOf($('#titlebar .tb-close'));
  // The named fields of FORM and what they hold ('gone' without the form).
  const valuesOf = (form) =>
    form ? Object.fromEntries([...form.elements].filter((e) => e.name && !e.disabled).map((e) => [e.name, e.value])) : 'gone';
  // Signs in, makes the project CODE named NAME, begun today, and opens its
  // data: its dates' form, once the screen is drawn.
  const openProjectData = async (code, name) => {
    await signInFirstAdmin();
    const days = await import('/lib/days.js');
    window.__project = await makeProject(code, name, days.today());
    location.hash = `#/projects/${window.__project}/info`;
    return waitFor(() => $('#dates-form'), 'the project data');
  };
)JS";

// The steps that end a walk on the project's data once a real click on a
// tab comes with a contract finish typed in the dates: the click asks and
// «رجوع» keeps the finish; it is typed away (the field held none), and a
// click on the tab again asks nothing.
std::vector<PageStep> typed_away_steps() {
  const std::string h = kAskHelpers;
  return {
      {"", h + R"JS(
        const question = await answerBack(() => !$('#dates-form'));
        return JSON.stringify({ question, target: $('#dates-form')?.elements.target.value ?? 'gone',
                                focus: focusAll($('#dates-form').elements.target) });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_BackSpace); }},
      {"", h + R"JS(
        await waitFor(() => $('#dates-form').elements.target.value === '', 'the finish typed away');
        return JSON.stringify({ at: middleOf($('#project-head .tab[href$="/milestones"]')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !$('#dates-form'));
        return JSON.stringify({ question, hash: location.hash });
      )JS"},
  };
}

// A save the program or the page refuses leaves what was typed guarded: the
// new project with an impossible start date asks before a menu click and
// the window's ✕, and «رجوع» keeps every field; so do the same form with
// its number left empty, the password form after a wrong current password
// (a menu click) and the project's data with its name left empty (a tab).
TEST_F(ShellWindow, ARefusedSaveKeepsWhatWasTypedGuarded) {
  const std::string h = kAskHelpers;
  const std::string calendars = R"($('.screen-root[data-route="/calendars"]'))";
  // The step once FIELD of FORM holds VALUE: the keyboard goes to NEXT.
  const auto typed_then = [&](const std::string& form, const std::string& field,
                              const std::string& value, const std::string& next) {
    return h + "const f = $('" + form + "');\nawait waitFor(() => f.elements." + field +
           ".value === '" + value + "', 'the typed " + field +
           "');\nreturn JSON.stringify({ focus: focusAll(f.elements." + next + ") });";
  };
  // The step once the save was refused: a real click on AT comes next.
  const auto refused_then_click = [&](const std::string& at) {
    return PageStep{"",
                    h +
                        "await waitFor(() => banner(), 'the refusal');\n"
                        "return JSON.stringify({ banner: banner(), at: middleOf(" +
                        at + ") });",
                    false, click_answer};
  };
  // The step that answers the question «رجوع» unless GONE() came first.
  const auto back_keeps = [&](const std::string& form, const std::string& gone) {
    return PageStep{"", h + "const question = await answerBack(() => " + gone +
                            ");\nreturn JSON.stringify({ question, hash: location.hash, kept: "
                            "valuesOf($('" +
                            form + "')) });"};
  };
  // The step that leaves for HASH, letting what was typed go, and gives
  // the keyboard to FIELD of FORM there.
  const auto go_to = [&](const std::string& hash, const std::string& form,
                         const std::string& field) {
    return h + "$('#banner .banner-close').click();\nlocation.hash = " + hash +
           ";\nawait answerYes();\nconst f = await waitFor(() => $('" + form +
           "'), 'the form');\nreturn JSON.stringify({ focus: focusAll(f.elements." + field +
           ") });";
  };
  const auto empty_and_send = [](const std::string&) {
    press_key(GDK_KEY_BackSpace);
    press_key(GDK_KEY_Return);
  };
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        window.__project = await makeProject('V-100', 'فيلا البيانات', days.today());
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        return JSON.stringify({ focus: focusAll(f.elements.code) });
      )JS",
       false, typing("V-101")},
      {"", typed_then("#create-project-form", "code", "V-101", "name"), false, typing("Villa")},
      {"", typed_then("#create-project-form", "name", "Villa", "start"), false,
       typing("31/02/2027", {GDK_KEY_Return})},
      refused_then_click("$('#menu-calendars')"),
      {"", h + R"JS(
        const menu = await answerBack(() => $('.screen-root[data-route="/calendars"]'));
        return JSON.stringify({ menu, hash: location.hash, kept: valuesOf($('#create-project-form')), at: closeAt() });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const close = await answerBack(() => false);
        const kept = valuesOf($('#create-project-form'));
        $('#banner .banner-close').click();
        return JSON.stringify({ close, kept, focus: focusAll($('#create-project-form').elements.code) });
      )JS",
       false, empty_and_send},
      refused_then_click("$('#menu-calendars')"),
      back_keeps("#create-project-form", calendars),
      {"", go_to("'#/account/password'", "#password-form", "old"), false, typing("wrongpass1")},
      {"", typed_then("#password-form", "old", "wrongpass1", "new"), false, typing("newpass12")},
      {"", typed_then("#password-form", "new", "newpass12", "confirm"), false,
       typing("newpass12", {GDK_KEY_Return})},
      refused_then_click("$('#menu-calendars')"),
      back_keeps("#password-form", calendars),
      {"", go_to("`#/projects/${window.__project}/info`", "#info-form", "name"), false,
       empty_and_send},
      refused_then_click(R"($('#project-head .tab[href$="/milestones"]'))"),
      back_keeps("#info-form", "!$('#info-form')"),
  };
  auto v = answers_of(run_page_steps("refused-save", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 2, 5, 8, 9, 10, 13}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  EXPECT_EQ(text_of(v[3], "banner").rfind("تاريخ غير صحيح: 31/02/2027", 0), 0u)
      << json::write(v[3]);
  const std::string typed = R"({"code":"V-101","name":"Villa","client":"",)";
  const auto kept = [](const json::Value& step) { return json::write(*step.find("kept")); };
  EXPECT_EQ(text_of(v[4], "menu"), kAsked) << "a menu click after the refusal asked";
  EXPECT_EQ(text_of(v[4], "hash"), "#/projects/new");
  EXPECT_EQ(kept(v[4]).rfind(typed, 0), 0u) << kept(v[4]);
  EXPECT_NE(kept(v[4]).find(R"("start":"31/02/2027")"), std::string::npos) << kept(v[4]);
  EXPECT_EQ(text_of(v[5], "close"), kAsked) << "the window's ✕ asked";
  EXPECT_EQ(kept(v[5]), kept(v[4]));
  EXPECT_EQ(text_of(v[6], "banner"), "الحقل «رقم المشروع» مطلوب");
  EXPECT_EQ(text_of(v[7], "question"), kAsked) << "asked after the empty number";
  EXPECT_EQ(text_of(v[7], "hash"), "#/projects/new");
  EXPECT_NE(kept(v[7]).find(R"("code":"","name":"Villa")"), std::string::npos) << kept(v[7]);
  EXPECT_EQ(text_of(v[11], "banner"), "كلمة السر الحالية غير صحيحة");
  EXPECT_EQ(text_of(v[12], "question"), kAsked) << "asked after the wrong password";
  EXPECT_EQ(text_of(v[12], "hash"), "#/account/password");
  EXPECT_EQ(kept(v[12]), R"({"old":"wrongpass1","new":"newpass12","confirm":"newpass12"})");
  EXPECT_EQ(text_of(v[14], "banner"), "الحقل «اسم المشروع» مطلوب");
  EXPECT_EQ(text_of(v[15], "question"), kAsked) << "a tab click after the empty name asked";
  EXPECT_NE(text_of(v[15], "hash").find("/info"), std::string::npos);
  EXPECT_NE(kept(v[15]).find(R"("name":"")"), std::string::npos) << kept(v[15]);
}

// Saving one form of the project's data keeps what is typed in the other:
// a contract finish typed in the dates and not saved stays, and still asks
// before a tab click, once the company in the data is saved. What was saved
// and what was typed back to what it held ask nothing.
TEST_F(ShellWindow, SavingOneFormKeepsWhatIsTypedInTheOther) {
  const std::string h = kAskHelpers;
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        const dates = await openProjectData('V-200', 'فيلا النموذجين');
        return JSON.stringify({ focus: focusAll(dates.elements.target) });
      )JS",
       false, typing("30/06/2028")},
      {"", h + R"JS(
        await waitFor(() => $('#dates-form').elements.target.value === '30/06/2028', 'the typed finish');
        return JSON.stringify({ focus: focusAll($('#info-form').elements.plot_company) });
      )JS",
       false, typing("Acme", {GDK_KEY_Return})},
      {"", h + R"JS(
        const notice = noticesFrom();
        await waitFor(() => toast(), 'the save');
        await settled();
        const { call } = await import('/lib/call.js');
        const stored = (await call('list_projects')).find((p) => p.id === window.__project);
        return JSON.stringify({ notice: notice.last(), company: stored.plot.company,
                                target: $('#dates-form').elements.target.value,
                                at: middleOf($('#project-head .tab[href$="/milestones"]')) });
      )JS",
       false, click_answer},
  };
  const std::vector<PageStep> tail = typed_away_steps();
  steps.insert(steps.end(), tail.begin(), tail.end());
  auto v = answers_of(run_page_steps("two-forms", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[0], "focus"));
  EXPECT_TRUE(flag_of(v[1], "focus"));
  EXPECT_EQ(text_of(v[2], "notice"), "✔ حُفظت بيانات المشروع");
  EXPECT_EQ(text_of(v[2], "company"), "Acme");
  EXPECT_EQ(text_of(v[2], "target"), "30/06/2028") << "the other form keeps what was typed";
  EXPECT_EQ(text_of(v[3], "question"), kAsked) << "and a tab click asks about it";
  EXPECT_EQ(text_of(v[3], "target"), "30/06/2028");
  EXPECT_EQ(text_of(v[5], "question"), "") << "nothing unsaved is left: the tab opens";
  EXPECT_NE(text_of(v[5], "hash").find("/milestones"), std::string::npos);
}

// Two forms of the project's data saved at the same moment are each judged
// by their own save: the data's save, held by the program, is answered
// after the dates' save was refused (an impossible date). The dates keep
// what was typed, guarded (a tab click asks); once it is typed away nothing
// asks, though the refusal came while the data's save was on its way.
TEST_F(ShellWindow, TwoFormsSavedAtOnceAreEachJudgedByTheirOwnSave) {
  const std::string h = kAskHelpers;
  std::atomic<bool> held = true;
  std::atomic<int> entered = 0, answered = 0;
  PageIntercept hold = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply& reply) {
    if (cmd != "set_project_info") return false;
    ++entered;
    testing_support::wait_until([&] { return !held; });
    reply = [&, inner = reply](bool ok, std::string text) {
      inner(ok, std::move(text));
      ++answered;
    };
    return false;
  };
  const auto focus_then = [&](const std::string& wait, const std::string& form,
                              const std::string& field) {
    return h + "await waitFor(() => " + wait +
           ", 'what was typed');\nreturn JSON.stringify({ focus: focusAll($('" + form +
           "').elements." + field + ") });";
  };
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await openProjectData('V-300', 'فيلا الحفظين');
        return JSON.stringify({ focus: focusAll($('#info-form').elements.plot_company) });
      )JS",
       false, typing("Acme")},
      {"",
       focus_then("$('#info-form').elements.plot_company.value === 'Acme'", "#dates-form",
                  "target"),
       false, typing("1")},
      {"",
       focus_then("$('#dates-form').elements.target.value === '1'", "#info-form", "plot_company"),
       false,
       [&](const std::string&) {
         press_key(GDK_KEY_Return);
         EXPECT_TRUE(spin_until([&] { return entered > 0; }, 60)) << "the data's save never came";
       }},
      {"", h + "return JSON.stringify({ focus: focusAll($('#dates-form').elements.target) });",
       false, [](const std::string&) { press_key(GDK_KEY_Return); }},
      {"", h + R"JS(
        await waitFor(() => banner(), 'the refusal');
        return JSON.stringify({ banner: banner(), held: $('#info-form button[type=submit]').disabled });
      )JS",
       false,
       [&](const std::string&) {
         held = false;
         EXPECT_TRUE(spin_until([&] { return answered > 0; }, 60)) << "the data's save never ended";
       }},
      {"", h + R"JS(
        const notice = noticesFrom();
        await waitFor(() => !$('#info-form button[type=submit]').disabled, 'the data saved');
        await settled();
        return JSON.stringify({ notice: notice.last(), target: $('#dates-form').elements.target.value,
                                banner: banner(), at: middleOf($('#project-head .tab[href$="/milestones"]')) });
      )JS",
       false, click_answer},
  };
  const std::vector<PageStep> tail = typed_away_steps();
  steps.insert(steps.end(), tail.begin(), tail.end());
  PageRun run = run_page_steps("two-saves", steps, nullptr, hold);
  held = false;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 2, 3, 6}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  EXPECT_EQ(text_of(v[4], "banner").rfind("تاريخ غير صحيح: 1", 0), 0u) << json::write(v[4]);
  EXPECT_TRUE(flag_of(v[4], "held")) << "the data's save was on its way meanwhile";
  EXPECT_EQ(text_of(v[5], "notice"), "✔ حُفظت بيانات المشروع");
  EXPECT_EQ(text_of(v[5], "target"), "1");
  EXPECT_EQ(text_of(v[5], "banner").rfind("تاريخ غير صحيح: 1", 0), 0u)
      << "the dates' refusal stays through the data's save";
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "the refused dates stay guarded";
  EXPECT_EQ(text_of(v[8], "question"), "") << "the data's save went through: nothing asks";
  EXPECT_NE(text_of(v[8], "hash").find("/milestones"), std::string::npos);
}

// A form's refusal stands until that form is changed or saved again: on
// the project's data the program refuses a contract finish before the
// start, and the data's own save, a moment later, goes through with its
// notice, while the dates still show the refused finish and the refusal
// stays above them. The data's own refusal (its name typed away) stands
// beside it; a key typed in the dates takes only theirs away.
TEST_F(ShellWindow, AFormsRefusalStaysUntilThatFormChanges) {
  const std::string h = std::string(kAskHelpers) + R"JS(
    const refusals = () => (shown($('#banner')) ? $$('#banner .banner-text').map(shownText) : []);
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        const dates = await openProjectData('V-400', 'فيلا الرفض');
        return JSON.stringify({ focus: focusAll(dates.elements.target) });
      )JS",
       false, typing("01/01/2020", {GDK_KEY_Return})},
      {"", h + R"JS(
        await waitFor(() => banner(), 'the refusal');
        return JSON.stringify({ refusals: refusals(), focus: focusAll($('#info-form').elements.plot_company) });
      )JS",
       false, typing("Acme", {GDK_KEY_Return})},
      {"", h + R"JS(
        const notice = noticesFrom();
        await waitFor(() => toast(), 'the save');
        await settled();
        return JSON.stringify({ notice: notice.last(), refusals: refusals(),
                                target: $('#dates-form').elements.target.value,
                                focus: focusAll($('#info-form').elements.name) });
      )JS",
       false,
       [](const std::string&) {
         press_key(GDK_KEY_BackSpace);
         press_key(GDK_KEY_Return);
       }},
      {"", h + R"JS(
        await waitFor(() => refusals().includes('الحقل «اسم المشروع» مطلوب'), "the data's refusal");
        return JSON.stringify({ refusals: refusals(), focus: focusAll($('#dates-form').elements.target) });
      )JS",
       false, typing("1")},
      {"", h + R"JS(
        await waitFor(() => $('#dates-form').elements.target.value === '1', 'the typed finish');
        await settled();
        return JSON.stringify({ refusals: refusals() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("standing-refusal", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 2, 3}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  const auto refusals = [](const json::Value& step) { return json::write(*step.find("refusals")); };
  const std::string dates = R"(["النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"])";
  EXPECT_EQ(refusals(v[1]), dates);
  EXPECT_EQ(text_of(v[2], "notice"), "✔ حُفظت بيانات المشروع");
  EXPECT_EQ(refusals(v[2]), dates) << "the data's save leaves the dates' refusal";
  EXPECT_EQ(text_of(v[2], "target"), "01/01/2020");
  EXPECT_EQ(refusals(v[3]),
            R"(["الحقل «اسم المشروع» مطلوب","النهاية التعاقدية يجب أن تكون بعد تاريخ البداية"])")
      << "each form's refusal stands";
  EXPECT_EQ(refusals(v[4]), R"(["الحقل «اسم المشروع» مطلوب"])")
      << "a key in the dates takes theirs";
}

// Page helpers of the activity panel: the activity it shows, a row of the
// chart.
constexpr const char* kPanelHelpers = R"JS(
    const panel = () => $('#activity-panel');
    const act = () => (panel() && !panel().hidden ? panel().dataset.act : '');
    const row = (id) => $(`.sched-row[data-act="${id}"]`);
  )JS";

// The first step on the activity panel (H: the step's helpers): the
// schedule of a new project CODE named NAME, and a real click on the row
// A1040.
PageStep to_the_first_row(const std::string& h, const std::string& code, const std::string& name) {
  return {"",
          h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        const id = await makeProject(')JS" +
              code + "', '" + name + R"JS(', days.today());
        location.hash = `#/projects/${id}/schedule`;
        return JSON.stringify({ at: middleOf(await waitFor(() => row('A1040'), 'the row A1040')) });
      )JS",
          false, click_answer};
}

// A refusal lives as long as the input it refused: a link to «Z9999»
// refused in the activity panel goes once another row is chosen and the
// link let go («ترك بدون حفظ»), and is not back on the first row; a date
// refused in a template's «الأثر على النماذج» goes once the part is drawn
// again without it.
TEST_F(ShellWindow, ARefusalGoesWithTheInputItRefused) {
  const std::string h = std::string(kAskHelpers) + kPanelHelpers + R"JS(
    const other = () => $('#relation-form')?.elements.other.value ?? 'gone';
    const impactTab = () => $('.part-tabs [data-part="impact"]');
  )JS";
  std::vector<PageStep> steps = {
      to_the_first_row(h, "V-600", "فيلا الرفض"),
      {"", h + R"JS(
        await waitFor(() => act() === 'A1040', 'the panel of A1040');
        return JSON.stringify({ focus: focusAll($('#relation-form').elements.other) });
      )JS",
       false, typing("Z9999", {GDK_KEY_Return})},
      {"", h + R"JS(
        const refused = await waitFor(() => banner(), 'the refusal');
        return JSON.stringify({ refused, at: middleOf(row('A1050')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await answerYes();
        await waitFor(() => act() === 'A1050', 'the panel of A1050');
        await frames();
        return JSON.stringify({ banner: banner(), other: other(), at: middleOf(row('A1040')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await waitFor(() => act() === 'A1040', 'the panel of A1040 again');
        await frames();
        return JSON.stringify({ banner: banner(), other: other() });
      )JS"},
      {"", h + R"JS(
        location.hash = '#/templates';
        (await waitFor(() => $('#new-draft'), 'the templates')).click();
        await waitFor(() => $('#publish-draft') && impactTab(), 'the draft');
        impactTab().click();
        const f = await waitFor(() => $('#impact-form'), 'the impact');
        window.__start = f.elements.start.value;
        return JSON.stringify({ focus: focusAll(f.elements.start) });
      )JS",
       false, typing("31/02/2027", {GDK_KEY_Return})},
      {"", h + R"JS(
        const refused = await waitFor(() => banner(), 'the refusal');
        return JSON.stringify({ refused, at: middleOf(impactTab()) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const was = $('#impact-form');
        await answerYes();
        const f = await waitFor(() => $('#impact-form') !== was && $('#impact-form'), 'the impact drawn again');
        await frames();
        return JSON.stringify({ banner: banner(), start: f.elements.start.value, was: window.__start });
      )JS"},
  };
  auto v = answers_of(run_page_steps("refusal-with-input", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[1], "focus"));
  EXPECT_TRUE(flag_of(v[5], "focus"));
  EXPECT_EQ(text_of(v[2], "refused"), "النشاط «Z9999» غير موجود في المشروع");
  for (std::size_t i : {3, 4}) {
    EXPECT_EQ(text_of(v[i], "other"), "") << i;
    EXPECT_EQ(text_of(v[i], "banner"), "") << i << ": the refusal went with the link let go";
  }
  EXPECT_EQ(text_of(v[6], "refused").rfind("تاريخ غير صحيح: 31/02/2027", 0), 0u)
      << text_of(v[6], "refused");
  EXPECT_EQ(text_of(v[7], "start"), text_of(v[7], "was"));
  EXPECT_EQ(text_of(v[7], "banner"), "") << "the refusal went with the date let go";
}

// The activity panel under the chart asks before a click on another row or
// its own ✕ drops a typed duration: «رجوع» keeps the panel, the row and
// the duration. A save in another of its forms keeps the duration, still
// unsaved; letting it go shows the row clicked.
TEST_F(ShellWindow, TheActivityPanelAsksBeforeItDropsATypedDuration) {
  const std::string h = std::string(kAskHelpers) + kPanelHelpers + R"JS(
    const shownPanel = () => ({ act: act(), dur: $('#act-dur')?.value ?? 'gone',
                                selected: $('.sched-row.selected')?.dataset.act ?? '' });
  )JS";
  std::vector<PageStep> steps = {
      to_the_first_row(h, "V-300", "فيلا اللوحة"),
      {"", h + R"JS(
        await waitFor(() => act() === 'A1040', 'the panel of A1040');
        return JSON.stringify({ was: $('#act-dur').value, focus: focusAll($('#act-dur')) });
      )JS",
       false, typing("20")},
      {"", h + R"JS(
        await waitFor(() => $('#act-dur').value === '20', 'the typed duration');
        return JSON.stringify({ at: middleOf(row('A1050')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => act() === 'A1050');
        return JSON.stringify({ question, ...shownPanel(), at: middleOf($('#close-panel')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !act());
        const kept = shownPanel();
        const dept = $('#activity-form').elements.department;
        dept.focus();
        dept.setSelectionRange(dept.value.length, dept.value.length);
        return JSON.stringify({ question, ...kept, focus: document.activeElement === dept });
      )JS",
       false, typing("x", {GDK_KEY_Return})},
      {"", h + R"JS(
        await waitFor(() => toast(), 'the saved data');
        await settled();
        return JSON.stringify({ ...shownPanel(), dept: $('#activity-form').elements.department.value,
                                at: middleOf(row('A1050')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => act() === 'A1050');
        const kept = shownPanel();
        row('A1050').scrollIntoView({ block: 'nearest' });
        row('A1050').click();
        await answerYes();
        await waitFor(() => act() === 'A1050', 'the panel of A1050');
        return JSON.stringify({ question, kept, after: shownPanel() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("activity-panel", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[1], "focus"));
  EXPECT_NE(text_of(v[1], "was"), "20");
  EXPECT_EQ(text_of(v[3], "question"), kAsked) << "a click on another row asked";
  EXPECT_EQ(text_of(v[4], "question"), kAsked) << "the panel's ✕ asked";
  for (std::size_t i : {3, 4, 5}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_of(v[i], "act"), "A1040") << json::write(v[i]);
    EXPECT_EQ(text_of(v[i], "dur"), "20");
    EXPECT_EQ(text_of(v[i], "selected"), "A1040");
  }
  EXPECT_TRUE(flag_of(v[4], "focus"));
  EXPECT_EQ(text_of(v[5], "dept").back(), 'x') << "the data was saved and drawn again";
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "the duration is still unsaved";
  EXPECT_EQ(text_of(*v[6].find("kept"), "dur"), "20");
  EXPECT_EQ(text_of(*v[6].find("after"), "selected"), "A1050");
  EXPECT_NE(text_of(*v[6].find("after"), "dur"), "20");
}

// What draws the schedule again never drops a duration typed in the panel
// unasked: a real click on «تراجع» and Escape ask first, and «رجوع» in the
// question keeps the typed duration with nothing taken back; new codes are
// drawn in place, the panel and its typed duration with them; letting the
// duration go takes the step back.
TEST_F(ShellWindow, WhatDrawsTheScheduleAgainKeepsOrAsksAboutATypedDuration) {
  const std::string h = std::string(kAskHelpers) + R"JS(
    const panelAct = () => ($('#activity-panel') && !$('#activity-panel').hidden ? $('#activity-panel').dataset.act : '');
    const durOf = async (id) => {
      const { call } = await import('/lib/call.js');
      return (await call('project_schedule', { projectId: window.__project })).rows.find((r) => r.act_id === id).dur;
    };
    const state = async () => ({ act: panelAct(), dur: $('#act-dur')?.value ?? 'gone', undo: $('#undo').title,
                                 A1040: await durOf('A1040') });
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        window.__project = await makeProject('V-302', 'فيلا الرسم', days.today());
        location.hash = `#/projects/${window.__project}/schedule`;
        (await waitFor(() => $('.sched-row[data-act="A1040"]'), 'the row A1040')).click();
        const dur = await waitFor(() => panelAct() === 'A1040' && $('#act-dur'), 'the panel of A1040');
        window.__was = Number(dur.value);
        await changed(() => {
          dur.value = String(window.__was + 3);
          $('#duration-form button[type="submit"]').click();
        });
        await waitFor(() => $('#undo').title === 'تراجع: مدة A1040', 'the step to take back');
        $('.sched-row[data-act="A1050"]').click();
        await waitFor(() => panelAct() === 'A1050', 'the panel of A1050');
        await settled();
        return JSON.stringify({ focus: focusAll($('#act-dur')) });
      )JS",
       false, typing("9")},
      {"", h + R"JS(
        await waitFor(() => $('#act-dur').value === '9', 'the typed duration').catch((e) => {
          const at = document.activeElement;
          throw new Error(`${e.message}: it holds «${$('#act-dur')?.value}», the keys go to ${at?.id || at?.name || at?.tagName}`);
        });
        return JSON.stringify({ at: middleOf($('#undo')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => toast().startsWith('↶'));
        await settled();
        window.__undoKept = await state();
        // Escape clears the selection (outside a field).
        document.activeElement.blur();
        return JSON.stringify({ question });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"", h + R"JS(
        const escape = await answerBack(() => !panelAct());
        await settled();
        const kept = { ...window.__undoKept, escape, afterEscape: await state() };
        // New codes for every activity, from the files menu.
        $('#export-menu').click();
        $('#renumber').click();
        const numbering = await waitFor(() => $('#renumber-form'), 'the numbering dialog');
        fill(numbering, { prefix: 'B' });
        numbering.requestSubmit();
        await waitFor(() => toast().startsWith('✔ رُقّم') || shown($('#renumber-dialog .dialog-error')), 'the new codes');
        const refused = $('#renumber-dialog .dialog-error')?.textContent ?? '';
        await settled();
        return JSON.stringify({ was: window.__was, kept, refused, renumbered: await state(),
                                code: $('.sched-row[data-act="A1050"] .c-id')?.textContent ?? '',
                                at: middleOf($('#undo')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const notice = noticesFrom();
        await answerYes();
        await waitFor(() => notice.last().startsWith('↶'), 'the step taken back');
        await settled();
        return JSON.stringify({ notice: notice.last(), ...(await state()) });
      )JS"},
  };
  auto v = answers_of(run_page_steps("redraw-typed", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[0], "focus"));
  const std::string was = std::to_string(static_cast<int>(number_of(v[3], "was")));
  const std::string changed = std::to_string(static_cast<int>(number_of(v[3], "was")) + 3);
  EXPECT_EQ(text_of(v[2], "question"), kAsked) << "«تراجع» asked first";
  const json::Value& kept = *v[3].find("kept");
  EXPECT_EQ(text_of(kept, "escape"), kAsked) << "so did Escape";
  for (const json::Value* shown : {&kept, kept.find("afterEscape")}) {
    EXPECT_EQ(text_of(*shown, "act"), "A1050") << json::write(kept);
    EXPECT_EQ(text_of(*shown, "dur"), "9");
    EXPECT_EQ(text_of(*shown, "undo"), "تراجع: مدة A1040") << "nothing was taken back";
    EXPECT_EQ(std::to_string(static_cast<int>(number_of(*shown, "A1040"))), changed);
  }
  EXPECT_EQ(text_of(v[3], "refused"), "");
  const json::Value& renumbered = *v[3].find("renumbered");
  EXPECT_EQ(text_of(renumbered, "act"), "A1050") << json::write(renumbered);
  EXPECT_EQ(text_of(renumbered, "dur"), "9") << "the new codes keep the typed duration";
  EXPECT_NE(text_of(v[3], "code"), "A1050") << "the row shows its new code";
  EXPECT_NE(text_of(v[3], "code"), "");
  EXPECT_EQ(text_of(v[4], "notice"), "↶ تم التراجع عن: مدة A1040") << json::write(v[4]);
  EXPECT_EQ(std::to_string(static_cast<int>(number_of(v[4], "A1040"))), was);
  EXPECT_NE(text_of(v[4], "dur"), "9");
}

// A template activity edited in its row asks before its «رجوع», Escape, a
// click on another part of the version or a menu click drops what was
// typed; «رجوع» in the question keeps the row open with the typed number,
// and letting it go shows the row as it was.
TEST_F(ShellWindow, ATemplateRowBeingEditedAsksBeforeItsInputIsDropped) {
  const std::string h = std::string(kAskHelpers) + R"JS(
    const editing = () => $('#template-activities tr.editing');
    const typedDur = () => editing()?.querySelector('input[name="dur_default"]').value ?? 'gone';
    const kept = () => ({ dur: typedDur(), part: $('#template-content')?.dataset.part ?? 'gone', hash: location.hash });
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        location.hash = '#/templates';
        (await waitFor(() => $('#new-draft'), 'the templates')).click();
        const tr = (await waitFor(() => $('#publish-draft') && $$('#template-activities tr.tpl-act'), 'the draft'))
          .find((r) => Number(r.children[5].textContent) > 0 && r.children[5].textContent !== '83');
        window.__act = tr.dataset.act;
        window.__dur = tr.children[5].textContent;
        tr.querySelector('.edit-act').click();
        await frames();
        return JSON.stringify({ focus: focusAll(editing().querySelector('input[name="dur_default"]')) });
      )JS",
       false, typing("83")},
      {"", h + R"JS(
        await waitFor(() => typedDur() === '83', 'the typed duration');
        return JSON.stringify({ at: middleOf(editing().querySelector('.row-edit button:not(.save-act)')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !editing());
        const field = editing().querySelector('input[name="dur_default"]');
        field.focus();
        return JSON.stringify({ question, ...kept(), focus: document.activeElement === field });
      )JS",
       false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      {"", h + R"JS(
        const question = await answerBack(() => !editing());
        return JSON.stringify({ question, ...kept(), at: middleOf($('.part-tabs [data-part="relations"]')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => $('#template-content').dataset.part === 'relations');
        return JSON.stringify({ question, ...kept(), at: middleOf($('#menu-projects')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => $('.screen-root[data-route="/projects"]'));
        const was = kept();
        editing().querySelector('.row-edit button:not(.save-act)').click();
        await answerYes();
        const tr = await waitFor(() => !editing() && $(`#template-activities tr[data-act="${window.__act}"]`), 'the row');
        return JSON.stringify({ question, was, after: tr.children[5].textContent, before: window.__dur });
      )JS"},
  };
  auto v = answers_of(run_page_steps("template-row", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[0], "focus"));
  EXPECT_TRUE(flag_of(v[2], "focus"));
  const char* roads[] = {"", "", "its «رجوع»", "Escape", "another part", "a menu click"};
  for (std::size_t i = 2; i <= 4; ++i) {
    SCOPED_TRACE(roads[i]);
    EXPECT_EQ(text_of(v[i], "question"), kAsked) << json::write(v[i]);
    EXPECT_EQ(text_of(v[i], "dur"), "83");
    EXPECT_EQ(text_of(v[i], "part"), "activities");
  }
  EXPECT_EQ(text_of(v[5], "question"), kAsked) << roads[5];
  EXPECT_EQ(text_of(*v[5].find("was"), "dur"), "83");
  EXPECT_EQ(text_of(*v[5].find("was"), "hash"), "#/templates");
  EXPECT_EQ(text_of(v[5], "after"), text_of(v[5], "before"))
      << "letting it go shows the row as it was";
}

// A dialog's own «رجوع» and the new project's «رجوع» ask before they drop
// what was typed: «رجوع» in the question keeps it, yes lets it go, and with
// nothing typed the dialog closes at once.
TEST_F(ShellWindow, TheFormsOwnBackButtonAsks) {
  const std::string h = std::string(kAskHelpers) + R"JS(
    const progress = () => $('#progress-form');
    const backOf = (el) => middleOf([...el.querySelectorAll('.actions button')].find((b) => b.textContent === 'رجوع'));
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        const id = await makeProject('V-400', 'فيلا الرجوع', days.today() - 60);
        location.hash = `#/projects/${id}/tracking`;
        (await waitFor(() => $('#track-table tr.track-row'), 'the tracking table')).click();
        const f = await waitFor(() => progress(), 'the progress form');
        return JSON.stringify({ was: f.elements.pct.value, focus: focusAll(f.elements.pct) });
      )JS",
       false, typing("70")},
      {"", h + R"JS(
        await waitFor(() => progress().elements.pct.value === '70', 'the typed percent');
        return JSON.stringify({ at: backOf(progress()) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !progress());
        return JSON.stringify({ question, pct: progress()?.elements.pct.value ?? 'gone', at: backOf(progress()) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await answerYes();
        await waitFor(() => !progress(), 'the dialog closed');
        $('#track-table tr.track-row').click();
        const f = await waitFor(() => progress(), 'the progress form again');
        return JSON.stringify({ pct: f.elements.pct.value, at: backOf(f) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await waitFor(() => !progress() || $('#confirm-dialog'), 'the dialog to close');
        const closed = { asked: Boolean($('#confirm-dialog')), open: Boolean(progress()) };
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        return JSON.stringify({ closed, focus: focusAll(f.elements.code) });
      )JS",
       false, typing("v9")},
      {"", h + R"JS(
        const f = $('#create-project-form');
        await waitFor(() => f.elements.code.value === 'v9', 'the typed number');
        return JSON.stringify({ at: backOf(f) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !$('#create-project-form'));
        return JSON.stringify({ question, hash: location.hash, code: $('#create-project-form')?.elements.code.value ?? 'gone' });
      )JS"},
  };
  auto v = answers_of(run_page_steps("own-back", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[0], "focus"));
  EXPECT_EQ(text_of(v[2], "question"), kAsked) << "the dialog's «رجوع» asked";
  EXPECT_EQ(text_of(v[2], "pct"), "70") << "«رجوع» in the question kept the percent";
  EXPECT_EQ(text_of(v[3], "pct"), text_of(v[0], "was")) << "yes let it go";
  const json::Value& closed = *v[4].find("closed");
  EXPECT_FALSE(flag_of(closed, "asked")) << "nothing typed: no question";
  EXPECT_FALSE(flag_of(closed, "open")) << "nothing typed: closed at once";
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "the new project's «رجوع» asked";
  EXPECT_EQ(text_of(v[6], "hash"), "#/projects/new");
  EXPECT_EQ(text_of(v[6], "code"), "v9");
}

// Runs xdotool with ARGS: a pointer's or a key's doing, through the X
// server, as a user's hand does it.
void xdotool(const std::vector<std::string>& args) {
  const auto tool = find_on_path("xdotool");
  ASSERT_TRUE(tool) << "scripts/setup installs xdotool";
  std::vector<std::string> argv = {*tool};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::Child run(argv, {});
  run.close_input();
  EXPECT_EQ(run.wait(), 0) << run.all_stderr();
}

// The item of MENU labelled LABEL (mnemonic marks left out), if any; the
// labels of its items are added to *LABELS.
GtkWidget* menu_item(GtkWidget* menu, const char* label, std::string* labels) {
  const auto plain = [](const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c)
      if (*c != '_') out += *c;
    return out;
  };
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i; i = i->next) {
    if (!GTK_IS_MENU_ITEM(i->data)) continue;
    const std::string text = plain(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    *labels += "«" + text + "» ";
    if (text == plain(label)) found = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  return found;
}

// Puts TEXT on the clipboard, right-clicks the page where the step's
// answer says ("at") and chooses the paste of the context menu that opens,
// all with the pointer. Says what went wrong in *FAILED.
void paste_from_context_menu(const std::string& answer, const std::string& text,
                             std::string* failed) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
  GtkWindow* window = program_window();
  auto v = json::parse(answer);
  if (!window || !v || !v->find("at")) {
    *failed = "no window or no place: " + answer;
    return;
  }
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
  const json::Value& at = *v->find("at");
  xdotool({"mousemove", std::to_string(ox + int(number_of(at, "x"))),
           std::to_string(oy + int(number_of(at, "y"))), "click", "3"});
  GtkWidget* menu = opened_menu(30);
  if (!menu) {
    *failed = "no context menu opened";
    return;
  }
  // The toolkit's own word for it, in the language the window speaks.
  std::string labels;
  GtkWidget* paste = menu_item(menu, g_dgettext("WebKitGTK-4.1", "_Paste"), &labels);
  if (!paste) paste = menu_item(menu, g_dgettext("gtk30", "_Paste"), &labels);
  if (!paste) {
    *failed = "no paste to choose among " + labels;
    return;
  }
  GtkAllocation box;
  gtk_widget_get_allocation(paste, &box);
  int mx = 0, my = 0;
  gdk_window_get_origin(gtk_widget_get_window(paste), &mx, &my);
  xdotool({"mousemove", std::to_string(mx + box.x + box.width / 2),
           std::to_string(my + box.y + box.height / 2), "click", "1"});
}

// A number pasted into the new project from the context menu (a right
// click on the field, then its paste, from a clipboard the toolkit holds)
// asks before a menu click takes it away, and «رجوع» keeps it.
TEST_F(ShellWindow, APasteFromTheContextMenuIsGuarded) {
  const std::string h = kAskHelpers;
  std::string failed;
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        location.hash = '#/projects/new';
        const f = await waitFor(() => $('#create-project-form'), 'the new-project form');
        await settled();
        return JSON.stringify({ at: middleOf(f.elements.code) });
      )JS",
       false,
       [&](const std::string& answer) { paste_from_context_menu(answer, "V-555", &failed); }},
      {"", h + R"JS(
        const f = $('#create-project-form');
        await waitFor(() => f.elements.code.value === 'V-555', 'the pasted number');
        return JSON.stringify({ at: middleOf($('#menu-calendars')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => $('.screen-root[data-route="/calendars"]'));
        return JSON.stringify({ question, hash: location.hash, code: $('#create-project-form')?.elements.code.value ?? 'gone' });
      )JS"},
  };
  auto v = answers_of(run_page_steps("context-paste", steps), steps.size());
  EXPECT_EQ(failed, "");
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[2], "question"), kAsked) << "the pasted number is guarded";
  EXPECT_EQ(text_of(v[2], "hash"), "#/projects/new");
  EXPECT_EQ(text_of(v[2], "code"), "V-555");
}

}  // namespace
}  // namespace orvel
