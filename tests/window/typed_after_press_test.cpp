// What the user types in a form while its save is on its way is the
// user's: the save's answer takes none of it, the form (a dialog too) stays
// open and unsaved, and the user is told what was stored.
#include "window/typed_after_press.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace window_testing;

// Holds the answer of the saves CMDS (save 1 is the first) while `holding`
// names the save (0: none), counting each save's calls and answers.
struct HeldSaves {
  explicit HeldSaves(std::vector<std::string_view> saves) : cmds(std::move(saves)) {}
  std::vector<std::string_view> cmds;
  std::atomic<int> holding = 0;
  std::atomic<int> entered[3] = {0, 0, 0}, answered[3] = {0, 0, 0};
  // For a PageIntercept (on a command thread): a call of one of the saves
  // waits while it is held, and its answer is counted.
  void hold(std::string_view cmd, platform::Reply& reply) {
    const auto at = std::ranges::find(cmds, cmd);
    if (at == cmds.end()) return;
    const int which = static_cast<int>(at - cmds.begin()) + 1;
    ++entered[which];
    testing_support::wait_until([&] { return holding != which; });
    reply = [this, which, inner = reply](bool ok, std::string text) {
      inner(ok, std::move(text));
      ++answered[which];
    };
  }
  // The page's word that keys typed after a press are in their field (a
  // command of the test's own, "keys_typed"), counted.
  std::atomic<int> keys_in = 0;
  // Holds the saves and counts that word.
  PageIntercept intercept() {
    return [this](const RouteContext&, std::string_view cmd, std::string_view,
                  platform::Reply& reply) {
      if (cmd == "keys_typed") {
        ++keys_in;
        reply(true, "null");
        return true;
      }
      hold(cmd, reply);
      return false;
    };
  }
};

// The program holds the answer of a press of «حفظ البيانات» in the
// project's data, and then of «إضافة» in «نشاط جديد», until keys typed
// meanwhile are in the field: when it comes the field keeps them, the
// notice says what was stored, the dialog stays open, and a way out asks.
TEST_F(ShellWindow, KeysTypedWhileASaveIsHeldOutliveItsAnswer) {
  HeldSaves held({"set_project_info", "add_activity"});
  PageIntercept hold = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply& reply) {
    held.hold(cmd, reply);
    return false;
  };
  // Types KEYS and Return, once the press of save WHICH is held.
  const auto press_held = [&](int which, std::string keys) {
    return [&, which, keys = std::move(keys)](const std::string&) {
      held.holding = which;
      type_keys(keys);
      press_key(GDK_KEY_Return);
      EXPECT_TRUE(spin_until([&] { return held.entered[which] > 0; }, 60)) << "the save never came";
    };
  };
  // Types KEYS, then lets save WHICH be answered.
  const auto type_then_answer = [&](int which, std::string keys) {
    return [&, which, keys = std::move(keys)](const std::string&) {
      type_keys(keys);
      held.holding = 0;
      EXPECT_TRUE(spin_until([&] { return held.answered[which] > 0; }, 60)) << "never answered";
    };
  };
  const std::string h = std::string(kPressHelpers) + R"JS(
    const name = () => $('#info-form').elements.name;
    const projectName = async () => {
      const { call } = await import('/lib/call.js');
      return (await call('list_projects')).find((p) => p.id === window.__project).name;
    };
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        window.__project = await makeProject('V-500', 'فيلا السالم', days.today());
        location.hash = `#/projects/${window.__project}/info`;
        await waitFor(() => $('#info-form'), 'the project data');
        return JSON.stringify({ focus: focusEnd(name()) });
      )JS",
       false, press_held(1, " I4")},
      {"", h + R"JS(
        const sent = name().value;
        return JSON.stringify({ sent, busy: pressed($('#info-form')), focus: focusEnd(name()) });
      )JS",
       false, type_then_answer(1, " xyz")},
      info_answered(h, "فيلا السالم I4"),
      {"", h + R"JS(
        const question = await answerBack(() => !$('#info-form'));
        const kept = $('#info-form')?.elements.name.value ?? 'gone';
        location.hash = `#/projects/${window.__project}/schedule`;
        if (await waitFor(() => $('#confirm-dialog[open]') || $('#add-activity'), 'a question or the schedule') !== $('#add-activity'))
          await answerYes();
        const d = await openNewActivity('صب نظافة');
        return JSON.stringify({ question, kept, focus: focusEnd(d.elements.name) });
      )JS",
       false, press_held(2, " D2")},
      {"", h + R"JS(
        const f = $('#add-activity-form');
        return JSON.stringify({ sent: f.elements.name.value, busy: pressed(f), focus: focusEnd(f.elements.name) });
      )JS",
       false, type_then_answer(2, " x")},
      {"", h + R"JS(
        const notice = await said('صب نظافة D2');
        return JSON.stringify({ notice, ...newActivitySeen(), stored: await storedNames(window.__project),
                                at: middleOf($('#add-activity-dialog .dialog-head button')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !$('#add-activity-dialog'));
        return JSON.stringify({ question, ...newActivitySeen() });
      )JS"},
  };
  PageRun run = run_page_steps("typed-after-press", steps, nullptr, hold);
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 3, 4}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  // The project's data.
  expect_info_kept(v[1], v[2], "فيلا السالم I4", " xyz");
  EXPECT_EQ(text_of(v[3], "question"), kAsked) << "a tab click asks about them";
  EXPECT_EQ(text_of(v[3], "kept"), "فيلا السالم I4 xyz");
  // «نشاط جديد».
  EXPECT_EQ(text_of(v[4], "sent"), "صب نظافة D2");
  EXPECT_TRUE(flag_of(v[4], "busy"));
  expect_kept_open(v[5], "صب نظافة D2", " x");
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "the dialog's ✕ asks";
  EXPECT_TRUE(flag_of(v[6], "open"));
  EXPECT_EQ(text_of(v[6], "name"), "صب نظافة D2 x");
}

// Forms whose answer moves on to what they made, their answer held while
// keys are typed in the name: «مشروع جديد» (a screen) and a calendar's copy
// (a dialog). When the thing is made the form stays with the keys, rather
// than move on; the line says what was stored and that the form's button
// goes to it; pressed again it makes nothing again but asks, and yes goes
// there.
TEST_F(ShellWindow, KeysTypedInAFormWhileItMakesSomethingStayWithIt) {
  const MadeForm* forms[] = {&kNewProject, &kCalendarCopy};
  HeldSaves held({"create_project", "calendar_copy"});
  std::vector<PageStep> steps;
  for (int which : {1, 2}) {
    const MadeForm& m = *forms[which - 1];
    const auto press = [&, which, keys = m.sent](const std::string&) {
      held.holding = which;
      type_keys(keys);
      press_key(GDK_KEY_Return);
      EXPECT_TRUE(spin_until([&] { return held.entered[which] > 0; }, 60)) << "the save never came";
    };
    const auto typed = [&, which](const std::string&) {
      type_keys(" xyz");
      EXPECT_TRUE(spin_until([&] { return held.keys_in >= which; }, 60))
          << "the keys never reached the field";
      held.holding = 0;
      EXPECT_TRUE(spin_until([&] { return held.answered[which] > 0; }, 60)) << "never answered";
    };
    for (PageStep& step :
         made_steps(m, kPressHelpers, which == 1 ? "await signInFirstAdmin();" : "", press, typed))
      steps.push_back(std::move(step));
  }
  PageRun run = run_page_steps("typed-in-a-made-form", steps, nullptr, held.intercept());
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  expect_made_kept(kNewProject, {v.begin(), v.begin() + 5});
  expect_made_kept(kCalendarCopy, {v.begin() + 5, v.end()});
}

// «حفظ الإعدادات» clicked with the company's name empty, its answer held
// while the name is typed and the daily backup's box clicked off: the line
// names each field by its label, the box by the words beside it, and says
// that the name stored was empty.
TEST_F(ShellWindow, TheLineNamesEveryFieldTypedWhileTheSettingsAreSaved) {
  HeldSaves held({"save_app_settings"});
  const std::string h = std::string(kPressHelpers) + R"JS(
    const settings = () => $('#settings-form');
    const auto = () => settings().elements.auto;
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        location.hash = '#/settings';
        const f = await waitFor(() => settings(), 'the settings');
        await frames();
        return JSON.stringify({ company: f.elements.company.value, auto: auto().checked, at: middleOf($('#save-settings')) });
      )JS",
       false,
       [&](const std::string& answer) {
         held.holding = 1;
         click_answer(answer);
         EXPECT_TRUE(spin_until([&] { return held.entered[1] > 0; }, 60)) << "the save never came";
       }},
      {"", h + R"JS(
        const f = settings();
        const { invoke } = await import('/shell.js');
        // Told once the name holds the keys, and again once the box is off.
        f.elements.company.addEventListener('input', () => f.elements.company.value === 'Acme' && invoke('keys_typed'));
        auto().addEventListener('change', () => !auto().checked && invoke('keys_typed'));
        return JSON.stringify({ busy: $('#save-settings').disabled, focus: focusEnd(f.elements.company),
                                at: middleOf(auto()) });
      )JS",
       false,
       [&](const std::string& answer) {
         type_keys("Acme");
         EXPECT_TRUE(spin_until([&] { return held.keys_in > 0; }, 60))
             << "the keys never reached the name";
         click_answer(answer);
         EXPECT_TRUE(spin_until([&] { return held.keys_in > 1; }, 60))
             << "the click never reached the box";
         held.holding = 0;
         EXPECT_TRUE(spin_until([&] { return held.answered[1] > 0; }, 60)) << "never answered";
       }},
      {"", h + R"JS(
        const notice = await waitFor(() => toast().includes(STORED_BEFORE) && toast(), 'what was stored said');
        await settled();
        const { call } = await import('/lib/call.js');
        const stored = await call('get_app_settings');
        return JSON.stringify({ notice, company: settings().elements.company.value, auto: auto().checked,
                                storedCompany: stored.company_name, storedAuto: stored.auto_backup });
      )JS"},
  };
  PageRun run = run_page_steps("typed-in-the-settings", steps, nullptr, held.intercept());
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[0], "company"), "");
  EXPECT_TRUE(flag_of(v[0], "auto"));
  EXPECT_TRUE(flag_of(v[1], "busy")) << "the keys came while the save was on its way";
  EXPECT_TRUE(flag_of(v[1], "focus"));
  EXPECT_EQ(text_of(v[2], "notice"),
            "✔ حُفظت الإعدادات\nحُفظ ما كان مكتوبًا عند الضغط — اسم الشركة: فارغ، نسخة تلقائية مرة "
            "في اليوم عند فتح البرنامج: «مُختار». ما كتبته بعده باقٍ في مكانه ولم يُحفظ بعد.");
  EXPECT_EQ(text_of(v[2], "company"), "Acme") << "the field keeps what was typed";
  EXPECT_FALSE(flag_of(v[2], "auto")) << "and the box its click";
  EXPECT_EQ(text_of(v[2], "storedCompany"), "");
  EXPECT_TRUE(flag_of(v[2], "storedAuto"));
}

// A template draft's row edited in place holds its save's answer the same
// way, an activity's «المدة» pressed with Enter and a link's «Lag» with a
// real click on the row's «حفظ»: keys typed while the answer is held stay
// in the field, the row stays open in edit, the notice says what was
// stored, the draft holds what was pressed, and the row's «رجوع» asks.
TEST_F(ShellWindow, KeysTypedInATemplateRowWhileItsSaveIsHeldOutliveItsAnswer) {
  struct Row {
    const char* cmd;     // the save's command
    const char* reach;   // a script that finds the row, kept as window.__row
    const char* table;   // the table's id
    const char* field;   // the field typed in
    const char* save;    // the class of the row's «حفظ»
    const char* edit;    // the class of the row's «تعديل»
    const char* stored;  // a script giving what the draft holds of the field
    const char* label;   // the field's column
    const char* notice;  // how the save's notice begins
    const char* sent;    // keys typed before the press
    const char* typed;   // keys typed while its answer is held
    bool click;          // pressed with a click on «حفظ», else Enter
  };
  const Row rows[] = {
      {"template_update_activity", R"JS(
        await signInFirstAdmin();
        location.hash = '#/templates';
        (await waitFor(() => $('#new-draft'), 'the templates')).click();
        window.__row = (await waitFor(() => $('#publish-draft') && $$('#template-activities tr.tpl-act'), 'the draft'))
          .find((r) => Number(r.children[5].textContent) > 0 && r.children[5].textContent !== '12');
      )JS",
       "template-activities", "dur_default", "save-act", "edit-act",
       "(await draft()).activities.find((a) => a.act_id === window.__row.dataset.act).dur_default",
       "المدة", "✔ حُفظ النشاط ", "12", "5", false},
      {"template_update_relation", R"JS(
        $('.part-tabs [data-part="relations"]').click();
        await answerYes();
        window.__row = (await waitFor(() => $$('#template-relations tr.tpl-rel'), 'the links'))
          .find((r) => r.children[4].textContent === '0' && r.textContent.includes('فعّالة'));
      )JS",
       "template-relations", "lag", "save-rel", "edit-rel",
       "(await draft()).relations.find((r) => r.seq === Number(window.__row.dataset.seq)).lag",
       "Lag", "✔ حُفظت العلاقة ", "3", "1", true},
  };
  HeldSaves held({rows[0].cmd, rows[1].cmd});
  std::atomic<int> keys_in = 0;
  PageIntercept hold = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply& reply) {
    // The page's word that the keys typed after the press are in the field.
    if (cmd == "keys_typed") {
      ++keys_in;
      reply(true, "null");
      return true;
    }
    held.hold(cmd, reply);
    return false;
  };
  std::vector<PageStep> steps;
  for (int which : {1, 2}) {
    const Row& r = rows[which - 1];
    const std::string h = std::string(kPressHelpers) + "const TABLE = '" + r.table +
                          "', FIELD = '" + r.field + "', SAVE = '" + r.save + "', TYPED = '" +
                          r.typed + R"JS(';
      const editing = () => $(`#${TABLE} tr.editing`);
      const field = () => editing()?.querySelector(`[name="${FIELD}"]`);
      const draft = async () => {
        const { call } = await import('/lib/call.js');
        const templateId = Number($('#versions-table tr.version-row[data-status="draft"]').dataset.id);
        return call('template_view', { templateId });
      };
      const seen = () => ({ editing: editing() === window.__row, value: field()?.value ?? 'gone' });
    )JS";
    steps.push_back({"",
                     h + r.reach +
                         "return JSON.stringify({ at: middleOf(window.__row.querySelector('." +
                         r.edit + "')) });",
                     false, click_answer});
    steps.push_back(
        {"", h + R"JS(
        await waitFor(() => editing() === window.__row && field(), 'the row in edit');
        await frames();
        return JSON.stringify({ focus: focusAll(field()), at: middleOf(editing().querySelector(`.${SAVE}`)) });
      )JS",
         false, [&, which, sent = std::string(r.sent), click = r.click](const std::string& answer) {
           held.holding = which;
           type_keys(sent);
           if (click)
             click_answer(answer);
           else
             press_key(GDK_KEY_Return);
           EXPECT_TRUE(spin_until([&] { return held.entered[which] > 0; }, 60))
               << "the save never came";
         }});
    steps.push_back({"", h + R"JS(
        const sent = field().value;
        const f = field();
        const { invoke } = await import('/shell.js');
        f.addEventListener('input', () => f.value === sent + TYPED && invoke('keys_typed'));
        f.focus();
        return JSON.stringify({ sent, busy: editing().querySelector(`.${SAVE}`).disabled,
                                focus: document.activeElement === field() });
      )JS",
                     false, [&, which, typed = std::string(r.typed)](const std::string&) {
                       press_key(GDK_KEY_End);
                       type_keys(typed);
                       EXPECT_TRUE(spin_until([&] { return keys_in >= which; }, 60))
                           << "the keys never reached the field";
                       held.holding = 0;
                       EXPECT_TRUE(spin_until([&] { return held.answered[which] > 0; }, 60))
                           << "never answered";
                     }});
    steps.push_back({"",
                     h + "const notice = await said('" + r.sent + R"JS(');
        return JSON.stringify({ notice, ...seen(), stored: String()JS" +
                         r.stored + R"JS(),
                                at: middleOf(editing().querySelector(`.row-edit button:not(.${SAVE})`)) });
      )JS",
                     false, click_answer});
    steps.push_back({"", h + R"JS(
        const question = await answerBack(() => !editing());
        return JSON.stringify({ question, ...seen() });
      )JS"});
  }
  PageRun run = run_page_steps("typed-in-a-row", steps, nullptr, hold);
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (int which : {0, 1}) {
    const Row& r = rows[which];
    SCOPED_TRACE(r.table);
    const json::Value* s = &v[5 * which];
    EXPECT_TRUE(flag_of(s[1], "focus"));
    EXPECT_EQ(text_of(s[2], "sent"), r.sent);
    EXPECT_TRUE(flag_of(s[2], "busy")) << "the keys came while the save was on its way";
    EXPECT_TRUE(flag_of(s[2], "focus"));
    const std::string newer = std::string(r.sent) + r.typed;
    EXPECT_TRUE(flag_of(s[3], "editing")) << "the row stays open: " << json::write(s[3]);
    EXPECT_EQ(text_of(s[3], "value"), newer) << "with what was typed";
    EXPECT_EQ(text_of(s[3], "stored"), r.sent) << "the draft holds what was pressed";
    const std::string notice = text_of(s[3], "notice");
    const std::string said = "\n" + stored_before(r.label, r.sent);
    EXPECT_EQ(notice.rfind(r.notice, 0), 0u) << notice;
    EXPECT_TRUE(notice.size() > said.size() && notice.ends_with(said)) << notice;
    EXPECT_EQ(text_of(s[4], "question"), kAsked) << "the row's «رجوع» asks";
    EXPECT_TRUE(flag_of(s[4], "editing"));
    EXPECT_EQ(text_of(s[4], "value"), newer);
  }
}

}  // namespace
}  // namespace orvel
