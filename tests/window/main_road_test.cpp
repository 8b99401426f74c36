// The planner's main road through the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmd/undo.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// The planner's main road: the first administrator, a new project on the
// seeded template, a longer critical activity, undo and redo, a bar dragged
// to a later finish, and a copy of the project that keeps the changes.
TEST_F(ShellWindow, MainRoadThroughThePage) {
  // The steps run in order on one page, and each starts from what the one before left on screen.
  // "edited" ends with the activity panel open, and "dragged" and "copy" read the activity's id
  // from that panel, so moving or dropping a step breaks those after it. Each script returns a
  // JSON string, read below by the step's place in this list.
  std::vector<PageStep> steps = {
      {"new-project-form", R"JS(
        await signInFirstAdmin();
        $('#new-project').click();
        const create = await waitFor(() => $('#create-project-form'), 'the create form');
        await waitFor(() => create.elements.startPhase.options.length > 0, 'the phase list');
        fill(create, { code: 'V-1', name: 'فيلا التجربة', client: 'عبدالله', start: '3/1/2027' });
        await frames();
        return JSON.stringify({ models: create.elements.model.options.length });
      )JS"},
      {"new-project", R"JS(
        $('#create-project-form').requestSubmit();
        await waitFor(() => $('#schedule .g-bar'), 'the new schedule');
        await frames();
        return JSON.stringify({ rows: Number($('#schedule').dataset.rows), inPage: $$('.sched-row').length });
      )JS"},
      {"edited", R"JS(
        // A critical activity with a duration: making it longer moves the finish.
        const row = $$('.sched-row.critical').find((r) => Number(r.querySelector('.c-dur').textContent) > 0);
        const id = row.dataset.act;
        row.click();
        const durInput = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the activity panel');
        const dur = Number(durInput.value);
        const durOf = () => Number($(`#activity-panel[data-act="${id}"] #act-dur`).value);
        const first = summary();
        await changed(() => {
          durInput.value = String(dur + 5);
          $('#duration-form').requestSubmit();
        });
        const longer = { dur: durOf(), summary: summary(), notice: toast() };
        await waitFor(() => !$('#undo').disabled, 'undo to be offered');
        const undoTitle = $('#undo').title;
        $('#undo').click();
        await waitFor(() => $('#schedule') && $('#activity-search'), 'the schedule after undo');
        await waitFor(() => summary() === first, 'the undone finish');
        const undone = { summary: summary(), notice: toast() };
        await waitFor(() => !$('#redo').disabled, 'redo to be offered');
        $('#redo').click();
        await waitFor(() => summary() === longer.summary, 'the redone finish');
        const redone = { summary: summary() };
        // Back to the activity: found by its id.
        const search = $('#activity-search');
        search.value = id;
        search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await waitFor(() => $(`#activity-panel[data-act="${id}"]`), 'the activity found');
        await frames();
        return JSON.stringify({ id, dur, first, longer, undoTitle, undone, redone, redoneDur: durOf() });
      )JS"},
      {"dragged", R"JS(
        // The bar's end dragged two days later: the chart's own scale gives the place.
        const id = $('#activity-panel').dataset.act;
        const bar = $(`.g-bar[data-act="${id}"]`);
        const handle = bar.querySelector('.g-handle');
        const px = Number($('#gantt').dataset.px);
        const r = handle.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const before = Number($(`#activity-panel #act-dur`).value);
        await changed(() => {
          handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: r.left + 4, clientY: y }));
          window.dispatchEvent(new PointerEvent('pointermove', { clientX: bar.getBoundingClientRect().left - 3 * px, clientY: y }));
          window.dispatchEvent(new PointerEvent('pointerup', { clientX: bar.getBoundingClientRect().left, clientY: y }));
        });
        await waitFor(() => $('#undo') && !$('#undo').disabled, 'undo after the drag');
        await frames();
        return JSON.stringify({ before, after: Number($('#act-dur').value), undoTitle: $('#undo').title, notice: toast() });
      )JS"},
      {"copy", R"JS(
        const id = $('#activity-panel').dataset.act;
        const dur = Number($('#act-dur').value);
        const finish = summary();
        $('#menu-projects').click();
        (await waitFor(() => $('tr.project-row .copy-project'), 'the copy button')).click();
        const copy = await waitFor(() => $('#copy-form'), 'the copy form');
        fill(copy, { code: 'V-2', name: 'فيلا النسخة' });
        copy.requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 2, 'the copy in the list');
        const listed = $$('tr.project-row').map((r) => r.dataset.code);
        $('tr.project-row[data-code="V-2"]').click();
        await waitFor(() => $('#project-title')?.textContent.startsWith('V-2') && $('#schedule .g-bar'), 'the copy');
        const search = $('#activity-search');
        search.value = id;
        search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await waitFor(() => $(`#activity-panel[data-act="${id}"]`), 'the activity in the copy');
        await frames();
        return JSON.stringify({ dur, finish, listed, copied: Number($('#act-dur').value), copiedFinish: summary(), banner: banner() });
      )JS"},
      {"refused-undo", R"JS(
        // A step, then a new data date set where this page does not see it
        // (the same user at another computer): the undo still offered is
        // refused with the reason, and the buttons then offer nothing.
        const dur = $('#act-dur');
        await changed(() => {
          dur.value = String(Number(dur.value) + 1);
          $('#duration-form').requestSubmit();
        });
        await waitFor(() => !$('#undo').disabled, 'undo to be offered');
        const shell = await import('/shell.js');
        await shell.invoke('set_data_date', { projectId: Number($('#project-head').dataset.project), date: 46100 });
        $('#undo').click();
        await waitFor(() => banner() && $('#undo').disabled, 'the refusal');
        return JSON.stringify({ banner: banner(), redo: $('#redo').disabled, undoTitle: $('#undo').title });
      )JS"},
  };
  // v keeps the order of the steps: v[0] answers "new-project-form" and v[5] answers
  // "refused-undo".
  auto v = answers_of(run_page_steps("main-road", steps), steps.size());
  // An ASSERT leaves the test at once, so the indexing up to v[5] below is not reached with an
  // answer missing.
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[0], "models"), 18);
  // rows is the figure the schedule states in data-rows, while inPage counts the .sched-row
  // elements present. The two limits work together: a page that drew every line would pass this
  // one and fail the next.
  EXPECT_GT(number_of(v[1], "rows"), 500) << "the seeded template's activities for the model";
  EXPECT_LT(number_of(v[1], "inPage"), 120) << "only the lines in view are in the page";

  // The activity is the first critical row in the page with a duration above zero. It has to be
  // critical, because one with slack could take up the five extra days and leave the finish where
  // it was.
  const json::Value& e = v[2];
  auto dur = std::int64_t(number_of(e, "dur"));
  // The script looks the duration field up again by activity id after the change instead of
  // keeping the old element, so the value comes from the panel as it then stands. A duration of 10
  // is sent as 15 and must read 15 here.
  EXPECT_EQ(std::int64_t(number_of(*e.find("longer"), "dur")), dur + 5);
  // The undo part of the script waits for the summary to equal first again. Were longer and first
  // the same text, that wait would end at once and prove nothing, so this check gives the undo its
  // meaning.
  EXPECT_NE(text_of(*e.find("longer"), "summary"), text_of(e, "first")) << "the finish moved";
  // The title is read before undo is clicked, while the longer duration is still the last step
  // taken. The whole text is compared, so it must name this activity and nothing more.
  EXPECT_EQ(text_of(e, "undoTitle"), "تراجع: مدة " + text_of(e, "id"));
  // find returning 0 means that the notice starts with this text; a text found further in, or npos
  // for one not found, fails. What follows the prefix is left open.
  EXPECT_EQ(text_of(*e.find("undone"), "notice").find("↶ تم التراجع عن: مدة "), 0u)
      << json::write(e);
  EXPECT_EQ(text_of(*e.find("redone"), "summary"), text_of(*e.find("longer"), "summary"));
  // After the redo the script opens the activity again through the search and reads its duration
  // there. This shows that the redo brought back the duration itself and not only the project's
  // finish.
  EXPECT_EQ(std::int64_t(number_of(e, "redoneDur")), dur + 5);

  const json::Value& d = v[3];
  // Time runs from right to left in the chart, so a bar's finish is its left edge and a later
  // finish lies further left. The pointer moves to three times data-px left of the bar: with a
  // scale of 10 and an edge at 400, it goes to 370. Only a longer duration is asked for, not an
  // exact number of days.
  EXPECT_GT(number_of(d, "after"), number_of(d, "before")) << json::write(d);
  // Only the start of the title is fixed: the drag, the activity's id and the word before the new
  // place. The place itself is not compared.
  EXPECT_EQ(text_of(d, "undoTitle").find("تراجع: سحب " + text_of(e, "id") + " إلى "), 0u)
      << json::write(d);

  const json::Value& c = v[4];
  // Comparing the written JSON checks the number of projects, their codes and their order at once.
  EXPECT_EQ(json::write(*c.find("listed")), "[\"V-2\",\"V-1\"]") << "newest first";
  // dur is read in V-1 before leaving it, and copied in V-2 after searching for the same id. Equal
  // values mean that the copy took the edited and dragged duration rather than the template's own.
  EXPECT_EQ(number_of(c, "copied"), number_of(c, "dur"));
  EXPECT_EQ(text_of(c, "copiedFinish"), text_of(c, "finish"));
  // The banner is read last, after the copy was opened and the activity found, so a message still
  // showing from those actions fails here.
  EXPECT_EQ(text_of(c, "banner"), "");

  const json::Value& r = v[5];
  // The script first makes an ordinary change so that undo is offered, then sets the data date
  // through shell.invoke, past the page's own controls. The button is therefore still on when
  // clicked, and the refusal comes from the program. The expected text is taken from
  // nothing_to_undo, so the wording is kept in one place.
  EXPECT_EQ(text_of(r, "banner"), nothing_to_undo(false, UndoEnd::kDataDate));
  // find gives a pointer, so a missing redo is replaced by an empty Value instead of being
  // dereferenced. The field holds the button's disabled state: true means that redo is off.
  EXPECT_EQ(json::write(r.find("redo") ? *r.find("redo") : json::Value()), "true");
  EXPECT_EQ(text_of(r, "undoTitle"), nothing_to_undo(false, UndoEnd::kDataDate))
      << "the button tells why it is off";
}

// The project forms offer the program's lists: an area, a suburb and a
// block picked from them (a company typed freely) make a new project, and
// the project's data shows them with the same lists.
TEST_F(ShellWindow, ProjectFormsOfferTheLists) {
  // The second step submits the form that the first one filled. pick sends an input event by hand
  // because setting a field's value from a script raises none, and the page would not hear of the
  // choice. input.list is null while a field has no list attached, hence the ?. in the wait.
  std::vector<PageStep> steps = {
      {"lists-new-project", R"JS(
        await signInFirstAdmin();
        $('#new-project').click();
        const create = await waitFor(() => $('#create-project-form'), 'the create form');
        const { plot_area: area, plot_suburb: suburb, plot_block: block } = create.elements;
        // The lists and the model's phases are read apart.
        await waitFor(() => area.list?.options.length > 0 && create.elements.startPhase.options.length > 0,
                      'the areas and the phases');
        const pick = (input, at) => {
          input.value = input.list.options[at].value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          return input.value;
        };
        const picked = { area: pick(area, 7), suburb: pick(suburb, 4), block: pick(block, 2) };
        fill(create, { code: 'V-7', name: 'فيلا القوائم', start: '3/1/2027', plot_company: 'شركة البناء' });
        await frames();
        return JSON.stringify({
          picked,
          counts: [area, suburb, block].map((i) => i.list.options.length),
          company: Boolean(create.elements.plot_company.list),
          phases: create.elements.startPhase.options.length,
        });
      )JS"},
      {"lists-project-info", R"JS(
        $('#create-project-form').requestSubmit();
        await waitFor(() => $('#schedule .g-bar') || banner(), 'the new schedule');
        [...$$('.tabs .tab')].find((t) => t.textContent === 'بيانات المشروع').click();
        await screenOf('/projects/:id/info');
        const info = await waitFor(() => $('#info-form'), 'the project data');
        const names = ['plot_area', 'plot_suburb', 'plot_block', 'plot_company'];
        await frames();
        return JSON.stringify({
          shown: names.map((n) => info.elements[n].value),
          counts: names.slice(0, 3).map((n) => info.elements[n].list?.options.length ?? 0),
          banner: banner(),
        });
      )JS"},
  };
  auto v = answers_of(run_page_steps("form-lists", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  const json::Value& made = v[0];
  // The counts stand in the order area, suburb, block, and are taken after the three picks, so
  // choosing an entry must not shorten any list.
  EXPECT_EQ(json::write(*made.find("counts")), "[75,12,10]");
  // A field without a list has a null list property, which the script turns into false.
  EXPECT_FALSE(made.find("company")->as_bool()) << "the company is typed";
  EXPECT_GT(number_of(made, "phases"), 30);
  const json::Value& picked = *made.find("picked");
  // pick counts from zero, so places 7, 4 and 2 are the eighth area, the fifth suburb and the
  // third block. Reordering the program's lists changes these three values.
  EXPECT_EQ(text_of(picked, "area"), "الخيران السكنية");
  EXPECT_EQ(text_of(picked, "suburb"), "N5");
  EXPECT_EQ(text_of(picked, "block"), "3");
  const json::Value& info = v[1];
  // The area goes through json::write on both sides, so quoting and escaping agree. The order is
  // that of names in the script: area, suburb, block, company.
  EXPECT_EQ(json::write(*info.find("shown")),
            "[" + json::write(*picked.find("area")) + ",\"N5\",\"3\",\"شركة البناء\"]");
  // A field without a list counts as 0 in the script, so a list lost on this form shows up as a
  // wrong number here rather than as a script error.
  EXPECT_EQ(json::write(*info.find("counts")), "[75,12,10]");
  // The wait after submitting also ends on a banner, so that a refusal does not have to run out
  // the time.
  EXPECT_EQ(text_of(info, "banner"), "");
}

}  // namespace
}  // namespace orvel
