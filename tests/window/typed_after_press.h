// For the window tests of keys typed while a save is on its way (on this
// computer, and on one linked to a main device): the page's helpers and
// what the page says once such a save went through.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

}  // namespace orvel::window_testing
