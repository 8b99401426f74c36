// For the window tests of keys typed while a save is on its way (on this
// computer, and on one linked to a main device): the page's helpers and
// what the page says once such a save went through.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "window/harness.h"

namespace orvel::window_testing {

// Page helpers: the keyboard at the end of a field; whether a form's press
// is on its way; «نشاط جديد» opened with a name, as it stands, and the
// names of a project's activities.
inline const std::string kPressHelpers = R"JS(
    const STORED_BEFORE = 'حُفظ ما كان مكتوبًا عند الضغط';
    const focusEnd = (field) => {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
      return document.activeElement === field;
    };
    // The notice once it says what was stored of a field: SENT; what it
    // says when it never does.
    const said = async (sent) => {
      const notice = await waitFor(() => toast().includes(`${STORED_BEFORE} — `) && toast().includes(`«${sent}»`) && toast(),
                                   'what was stored said').catch(() => toast());
      await settled();
      return notice;
    };
    const pressed = (form) => form.querySelector('button[type=submit]').disabled;
    // Tells the test (its word "keys_typed") once the user's keys leave
    // WANTED in FIELD.
    const tellWhen = async (field, wanted) => {
      const { invoke } = await import('/shell.js');
      field.addEventListener('input', () => field.value === wanted && invoke('keys_typed'));
    };
    const openNewActivity = async (name) => {
      (await waitFor(() => $('#add-activity'), 'the schedule')).click();
      const form = await waitFor(() => $('#add-activity-dialog[open] #add-activity-form'), 'the new activity');
      fill(form, { name });
      await frames();
      return form;
    };
    const newActivitySeen = () => ({
      open: Boolean($('#add-activity-dialog[open]')),
      name: $('#add-activity-form')?.elements.name.value ?? 'gone',
      error: shown($('#add-activity-dialog .dialog-error')) ? $('#add-activity-dialog .dialog-error .error-text').textContent : '',
    });
    const storedNames = async (projectId) => {
      const { call } = await import('/lib/call.js');
      return (await call('project_schedule', { projectId })).rows.map((r) => r.name);
    };
  )JS";

// The step once the save of the project's data that sent SENT is answered
// (H: helpers that name its field, name(), and read the name stored,
// projectName()): the notice, the field and what was stored; a real click
// on the milestones tab comes next.
inline PageStep info_answered(const std::string& h, const std::string& sent) {
  return {"", h + "const notice = await said('" + sent + R"JS(');
        return JSON.stringify({ notice, name: name().value, stored: await projectName(),
                                at: middleOf($('#project-head .tab[href$="/milestones"]')) });
      )JS",
          false, click_answer};
}

// What the page says once a save went through of the field LABEL the user
// changed while it was on its way: SENT was stored.
inline std::string stored_before(const std::string& label, const std::string& sent) {
  return "حُفظ ما كان مكتوبًا عند الضغط — " + label + ": «" + sent +
         "». ما كتبته بعده باقٍ في مكانه ولم يُحفظ بعد.";
}

// The steps PRESSED (the name sent, the press on its way) and ANSWERED
// (info_answered) of a save of the project's data that sent SENT, TYPED
// added while it was on its way.
inline void expect_info_kept(const json::Value& pressed, const json::Value& answered,
                             const std::string& sent, const std::string& typed) {
  EXPECT_EQ(text_of(pressed, "sent"), sent);
  EXPECT_TRUE(flag_of(pressed, "busy")) << "the keys came while the save was on its way";
  EXPECT_EQ(text_of(answered, "name"), sent + typed) << "the field keeps them";
  EXPECT_EQ(text_of(answered, "stored"), sent);
  EXPECT_EQ(text_of(answered, "notice"),
            "✔ حُفظت بيانات المشروع\n" + stored_before("اسم المشروع", sent));
}

// The step SEEN (newActivitySeen, its notice and the names stored) after
// «إضافة» sent SENT and TYPED was added while it was on its way: the
// activity SENT is stored once, the dialog stays open with the name the
// user typed, and the notice says what was added and what was stored.
inline void expect_kept_open(const json::Value& seen, const std::string& sent,
                             const std::string& typed) {
  EXPECT_TRUE(flag_of(seen, "open")) << "the dialog stays open: " << json::write(seen);
  EXPECT_EQ(text_of(seen, "name"), sent + typed) << "with what was typed";
  const std::string notice = text_of(seen, "notice");
  EXPECT_EQ(notice.rfind("✔ تمت إضافة النشاط ", 0), 0u) << notice;
  const std::string said = "\n" + stored_before("اسم النشاط", sent);
  EXPECT_TRUE(notice.size() > said.size() && notice.ends_with(said)) << notice;
  int stored = 0, typed_stored = 0;
  for (const json::Value& name : seen.find("stored")->as_array()) {
    stored += name.as_string() == sent;
    typed_stored += name.as_string() == sent + typed;
  }
  EXPECT_EQ(stored, 1) << "stored once";
  EXPECT_EQ(typed_stored, 0) << "what was typed after the press is not stored";
}

// A form whose answer, once its save went through, moves on to the screen
// of what it made: how the tests reach it and read what it made.
struct MadeForm {
  std::string open;   // a script that shows the form filled but for its name
  std::string form;   // the form's selector
  std::string made;   // an expression (CALL at hand): what was made, [{ id, name }]
  std::string route;  // an expression (ID at hand): the route of what was made
  std::string here;   // the route the form stands on
  std::string label;  // the label of its name
  std::string press;  // its button
  std::string sent;   // the name typed before the press (ASCII)
};

// «مشروع جديد», a screen of its own, with the code P12A and a start.
inline const MadeForm kNewProject = {
    R"JS(
      location.hash = '#/projects/new';
      const f = await waitFor(() => form(), 'the new-project form');
      await waitFor(() => f.elements.startPhase.options.length, 'the phases');
      const days = await import('/lib/days.js');
      fill(f, { code: 'P12A', start: days.format(days.today()) });
    )JS",
    "#create-project-form",
    "(await call('list_projects')).filter((p) => p.code === 'P12A')",
    "`#/projects/${id}/schedule`",
    "#/projects/new",
    "اسم المشروع",
    "إنشاء",
    "Villa P12A"};

// A copy of the default calendar, a dialog over the calendars.
inline const MadeForm kCalendarCopy = {
    R"JS(
      location.hash = '#/calendars';
      (await waitFor(() => $('#calendar-table .copy-calendar'), 'the calendars')).click();
      fill(await waitFor(() => $('dialog[open] #copy-calendar-form'), 'the copy'), { name: '' });
    )JS",
    "#copy-calendar-form",
    "(await call('list_calendars')).filter((c) => c.name.startsWith('Cal P12A'))",
    "`#/calendars/${id}`",
    "#/calendars",
    "اسم التقويم",
    "نسخ",
    "Cal P12A"};

// The steps of form M pressed with its name typed, and keys typed while
// its answer is on its way (H: page helpers, kPressHelpers among them;
// SIGN_IN a script that signs the user in, or none). PRESS types M.sent
// and presses Return (the name field has the keyboard); TYPED types " xyz"
// in it, waits until the page says the keys are in (the command
// "keys_typed"), and lets the answer come. Then a real click on the button
// again, «رجوع» to its question, the click again, and yes.
inline std::vector<PageStep> made_steps(const MadeForm& m, const std::string& h,
                                        const std::string& sign_in,
                                        const std::function<void(const std::string&)>& press,
                                        const std::function<void(const std::string&)>& typed) {
  const std::string helpers = h + "const form = () => $('" + m.form + R"JS(');
    const made = async () => {
      const { call } = await import('/lib/call.js');
      return )JS" + m.made +
                              R"JS(;
    };
    const routeOf = (id) => )JS" +
                              m.route +
                              R"JS(;
    const seen = async () => ({ route: location.hash, name: form()?.elements.name.value ?? 'gone',
                                stored: (await made()).map((p) => p.name),
                                // Where to press the form's button again (a heading when it is gone).
                                at: middleOf(form()?.querySelector('button[type=submit]') ?? $('#screen h1')) });
  )JS";
  return {
      {"", helpers + sign_in + m.open + R"JS(
        await frames();
        return JSON.stringify({ focus: focusEnd(form().elements.name) });
      )JS",
       false, press},
      {"", helpers + R"JS(
        const name = form().elements.name;
        const sent = name.value;
        const { invoke } = await import('/shell.js');
        name.addEventListener('input', () => name.value === `${sent} xyz` && invoke('keys_typed'));
        return JSON.stringify({ sent, busy: pressed(form()), focus: focusEnd(name) });
      )JS",
       false, typed},
      {"", helpers + "const notice = await said('" + m.sent + R"JS(');
        return JSON.stringify({ notice, ...(await seen()) });
      )JS",
       false, click_answer},
      {"", helpers + R"JS(
        const question = await answerBack(() => !form());
        await frames();
        return JSON.stringify({ question, ...(await seen()) });
      )JS",
       false, click_answer},
      {"", helpers + R"JS(
        await answerYes();
        const [one] = await made();
        await waitFor(() => !form() && location.hash === routeOf(one?.id) && !$('#screen[aria-busy]'), 'what was made');
        return JSON.stringify({ ...(await seen()), made: routeOf(one?.id) });
      )JS"},
  };
}

// The answers V of made_steps of form M: the form stays with what was
// typed after the press, the line says so truly, a press again asks and
// makes nothing again, and yes goes to what was made.
inline void expect_made_kept(const MadeForm& m, const std::vector<json::Value>& v) {
  SCOPED_TRACE(m.form);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_TRUE(flag_of(v[0], "focus"));
  EXPECT_EQ(text_of(v[1], "sent"), m.sent);
  EXPECT_TRUE(flag_of(v[1], "busy")) << "the keys came while the save was on its way";
  const std::string line = "حُفظ ما كان مكتوبًا عند الضغط — " + m.label + ": «" + m.sent +
                           "». ما كتبته بعده باقٍ في مكانه ولم يُحفظ، و«" + m.press +
                           "» ينقلك إلى ما حُفظ.";
  const std::string notice = text_of(v[2], "notice");
  EXPECT_TRUE(notice == line || notice.ends_with("\n" + line)) << notice;
  const std::string once = "[\"" + m.sent + "\"]";
  for (std::size_t i : {2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_of(v[i], "route"), m.here) << "the form stays with the keys";
    EXPECT_EQ(text_of(v[i], "name"), m.sent + " xyz");
    EXPECT_EQ(json::write(*v[i].find("stored")), once) << "made once, as pressed";
  }
  EXPECT_EQ(text_of(v[3], "question"),
            "ما كان مكتوبًا عند الضغط حُفظ، والضغط مرة ثانية لا يحفظه مرة أخرى. ما كتبته بعد الضغط "
            "لم يُحفظ. هل تريد تركه بدون حفظ والانتقال إلى ما حُفظ؟");
  EXPECT_EQ(text_of(v[4], "route"), text_of(v[4], "made")) << "yes goes to what was made";
  EXPECT_EQ(text_of(v[4], "name"), "gone");
  EXPECT_EQ(json::write(*v[4].find("stored")), once) << "and makes nothing again";
}

}  // namespace orvel::window_testing
