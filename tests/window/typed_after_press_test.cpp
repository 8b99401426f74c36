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
  // How often the page said that keys typed after a press are in their
  // field (tellWhen, kPressHelpers).
  std::atomic<int> keys_in = 0;
  // The page's commands: the saves held, the page's word counted.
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
  // For a step's `then`: KEYS typed and Return, the answer of save WHICH held.
  std::function<void(const std::string&)> press_held(int which, std::string keys) {
    return [this, which, keys = std::move(keys)](const std::string&) {
      holding = which;
      type_keys(keys);
      press_key(GDK_KEY_Return);
      EXPECT_TRUE(spin_until([&] { return entered[which] > 0; }, 60)) << "the save never came";
    };
  }
  // For a step's `then`: KEYS typed (after End, where AT_END), and once the
  // page has said so for the TOLD-th time, save WHICH answered.
  std::function<void(const std::string&)> type_then_answer(int which, std::string keys, int told,
                                                           bool at_end = false) {
    return [this, which, keys = std::move(keys), told, at_end](const std::string&) {
      if (at_end) press_key(GDK_KEY_End);
      type_keys(keys);
      EXPECT_TRUE(spin_until([&] { return keys_in >= told; }, 60))
          << "the keys never reached the field";
      holding = 0;
      EXPECT_TRUE(spin_until([&] { return answered[which] > 0; }, 60)) << "never answered";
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
       false, held.press_held(1, " I4")},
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
       false, held.press_held(2, " D2")},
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
// in the field, though the save puts what the draft holds in the row's
// fields, the row stays open in edit, the notice says what was stored, the
// draft holds what was pressed, and the row's «رجوع» asks.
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
        await tellWhen(f, sent + TYPED);
        f.focus();
        return JSON.stringify({ sent, busy: editing().querySelector(`.${SAVE}`).disabled,
                                focus: document.activeElement === field() });
      )JS",
                     false, held.type_then_answer(which, r.typed, which, true)});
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
  PageRun run = run_page_steps("typed-in-a-row", steps, nullptr, held.intercept());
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

// A refusal stands while the input it refused is on the screen: a link to
// «Z9999» pressed in the activity panel while its answer is held, a lag
// typed meanwhile. The refusal stays as a real click on another row asks
// and «رجوع» keeps the panel, and as the lag is typed in again; a key in
// the refused field takes it away.
TEST_F(ShellWindow, ARefusalStandsWhileItsInputDoes) {
  HeldSaves held({"set_relation"});
  const std::string h = std::string(kPressHelpers) + R"JS(
    const panel = () => $('#activity-panel');
    const act = () => (panel() && !panel().hidden ? panel().dataset.act : '');
    const row = (id) => $(`.sched-row[data-act="${id}"]`);
    const link = () => $('#relation-form');
    const seen = () => ({ act: act(), other: link()?.elements.other.value ?? 'gone',
                          lag: link()?.elements.lag.value ?? 'gone', banner: banner() });
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        const id = await makeProject('V-610', 'فيلا الرفض القائم', days.today());
        location.hash = `#/projects/${id}/schedule`;
        return JSON.stringify({ at: middleOf(await waitFor(() => row('A1040'), 'the row A1040')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await waitFor(() => act() === 'A1040' && link(), 'the panel of A1040');
        return JSON.stringify({ focus: focusAll(link().elements.other) });
      )JS",
       false, held.press_held(1, "Z9999")},
      {"", h + R"JS(
        await tellWhen(link().elements.lag, '9');
        return JSON.stringify({ busy: pressed(link()), focus: focusAll(link().elements.lag) });
      )JS",
       false, held.type_then_answer(1, "9", 1)},
      {"", h + R"JS(
        const refused = await waitFor(() => banner(), 'the refusal');
        await waitFor(() => !pressed(link()), 'the press over');
        await frames();
        return JSON.stringify({ refused, ...seen(), at: middleOf(row('A1050')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const q = await waitFor(() => $('#confirm-dialog[open]'), 'the question');
        await frames();
        return JSON.stringify({ question: q.querySelector('p').textContent, at: middleOf($('#confirm-back')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await waitFor(() => !$('#confirm-dialog'), 'the question answered');
        await frames();
        const after = seen();
        await tellWhen(link().elements.lag, '91');
        link().elements.lag.focus();
        return JSON.stringify({ ...after, focus: document.activeElement === link().elements.lag });
      )JS",
       false,
       [&](const std::string&) {
         press_key(GDK_KEY_End);
         type_keys("1");
         EXPECT_TRUE(spin_until([&] { return held.keys_in >= 2; }, 60)) << "the keys never came";
       }},
      {"", h + R"JS(
        await frames();
        const after = seen();
        await tellWhen(link().elements.other, 'Z999');
        return JSON.stringify({ ...after, focus: focusEnd(link().elements.other) });
      )JS",
       false,
       [&](const std::string&) {
         press_key(GDK_KEY_BackSpace);
         EXPECT_TRUE(spin_until([&] { return held.keys_in >= 3; }, 60)) << "the keys never came";
       }},
      {"", h + R"JS(
        await frames();
        return JSON.stringify(seen());
      )JS"},
  };
  PageRun run = run_page_steps("refusal-stands", steps, nullptr, held.intercept());
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {1, 2, 5, 6}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  EXPECT_TRUE(flag_of(v[2], "busy")) << "the lag came while the save was on its way";
  const std::string refusal = "النشاط «Z9999» غير موجود في المشروع";
  EXPECT_EQ(text_of(v[3], "refused"), refusal);
  EXPECT_EQ(text_of(v[4], "question"), kAsked) << "the other row asks";
  EXPECT_EQ(text_of(v[5], "act"), "A1040") << "«رجوع» keeps the panel";
  EXPECT_EQ(text_of(v[5], "other"), "Z9999");
  EXPECT_EQ(text_of(v[5], "lag"), "9");
  EXPECT_EQ(text_of(v[5], "banner"), refusal) << "the refusal stands with its input";
  EXPECT_EQ(text_of(v[6], "lag"), "91");
  EXPECT_EQ(text_of(v[6], "banner"), refusal) << "keys in another field leave it";
  EXPECT_EQ(text_of(v[7], "other"), "Z999");
  EXPECT_EQ(text_of(v[7], "banner"), "") << "it goes with the input it refused";
}

// A dialog shows the state its save left: a working day made «عطلة طارئة»
// with the reason «dust», « storm» typed while the answer is held. Once it
// lands the day dialog stays with «dust storm», reads the day as the
// emergency day stored and offers to save the newer reason, not to make
// the day an emergency day again; a real click on that saves it.
TEST_F(ShellWindow, ADayDialogLeftOpenByNewerInputShowsWhatItsSaveStored) {
  HeldSaves held({"calendar_edit"});
  const std::string h = std::string(kPressHelpers) + R"JS(
    const dialog = () => $('#day-dialog[open]');
    const reason = () => $('#emergency-form')?.elements.name;
    const stored = async () => {
      const { call } = await import('/lib/call.js');
      const view = await call('calendar_view', { calendarId: null });
      const e = view.emergency.find((x) => x.date === window.__day);
      return e ? e.name ?? '' : 'none';
    };
    const seen = async () => ({
      open: Boolean(dialog()),
      reason: reason()?.value ?? 'gone',
      says: dialog() ? shownText(dialog().querySelector('.day-notes, #day-dialog-body > p')) : '',
      offers: $('#emergency-form button[type=submit]')?.textContent ?? '',
      stored: await stored(),
    });
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        location.hash = '#/calendars';
        (await waitFor(() => $('tr.calendar-row'), 'the calendars')).click();
        await waitFor(() => $('#year-grid td.day'), 'the year');
        const days = await import('/lib/days.js');
        const cell = $$('#year-grid td.day').find((c) => Number(c.dataset.day) > days.today() + 7 && c.classList.length === 1);
        window.__day = Number(cell.dataset.day);
        return JSON.stringify({ at: middleOf(cell) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await waitFor(() => dialog() && reason(), 'the day dialog');
        await frames();
        return JSON.stringify({ focus: focusAll(reason()) });
      )JS",
       false, held.press_held(1, "dust")},
      {"", h + R"JS(
        const f = reason();
        await tellWhen(f, 'dust storm');
        return JSON.stringify({ busy: pressed($('#emergency-form')), focus: focusEnd(f) });
      )JS",
       false, held.type_then_answer(1, " storm", 1)},
      {"", h + R"JS(
        const notice = await said('dust');
        const button = $('#emergency-form button[type=submit]');
        return JSON.stringify({ notice, ...(await seen()), focus: document.activeElement === reason(),
                                at: button ? middleOf(button) : null });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const refusal = () => dialog() && shown($('#day-dialog .dialog-error')) && shownText($('#day-dialog .dialog-error'));
        await waitFor(() => !dialog() || refusal(), 'the dialog closed');
        await frames();
        return JSON.stringify({ ...(await seen()), banner: banner(), refused: refusal() || '',
                                marked: $(`#year-grid td[data-day="${window.__day}"]`).classList.contains('emergency') });
      )JS"},
  };
  PageRun run = run_page_steps("day-dialog-newer", steps, nullptr, held.intercept());
  held.holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {1, 2, 3}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  EXPECT_TRUE(flag_of(v[2], "busy")) << "the keys came while the save was on its way";
  const json::Value& landed = v[3];
  EXPECT_TRUE(flag_of(landed, "open")) << "the dialog stays: " << json::write(landed);
  EXPECT_EQ(text_of(landed, "reason"), "dust storm") << "with what was typed";
  EXPECT_EQ(text_of(landed, "stored"), "dust");
  EXPECT_EQ(text_of(landed, "says"), "عطلة طارئة: dust") << "the day as its save left it";
  EXPECT_EQ(text_of(landed, "offers"), "حفظ السبب") << "not the action already done";
  EXPECT_TRUE(
      text_of(landed, "notice").ends_with("\n" + stored_before("سبب العطلة الطارئة", "dust")))
      << text_of(landed, "notice");
  EXPECT_FALSE(flag_of(v[4], "open")) << "the newer reason saved, the dialog closes";
  EXPECT_EQ(text_of(v[4], "stored"), "dust storm");
  EXPECT_TRUE(flag_of(v[4], "marked")) << "still an emergency day";
  EXPECT_EQ(text_of(v[4], "banner"), "");
  EXPECT_EQ(text_of(v[4], "refused"), "");
}

}  // namespace
}  // namespace orvel
