// The template screen, a scratch project and a villa model's drawing.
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

// The administrator's template screen, a project built from scratch and a
// villa-model drawing, each clicked through: a draft opened with one
// duration changed and one link switched off, its two differences and its
// effect on every model, then published; a scratch project with nodes 1 and
// 1.1, three activities, two links, a dragged bar, a branch deleted and
// undone; a drawing pasted and drawn as a plan, and a layer map saved.
TEST_F(ShellWindow, TemplateScratchAndVillaScreens) {
  // The steps share one page and run in order, each starting on the screen and data the one before
  // it left: only 01 signs in, 02 to 04 work on the draft made in 01, 06 submits the form filled
  // in 05, and 07 and 08 stay in the project created in 06. Moving or dropping a step breaks those
  // after it. Each body returns a JSON text, whose keys the checks below look up by name. Many
  // waits end on the expected result or on an error banner or dialog message, so a refused action
  // comes back in the answer instead of running the wait out.
  std::vector<PageStep> steps = {
      {"01-template-draft", R"JS(
        await signInFirstAdmin();
        $('#menu-templates').click();
        await screenOf('/templates');
        const published = (await waitFor(() => $('#versions-table tr.version-row'), 'the versions')).dataset.id;
        $('#new-draft').click();
        await waitFor(() => $('#versions-table tr.version-row[data-status="draft"]') && $('#publish-draft'), 'the draft');
        // One link switched off.
        $('.part-tabs [data-part="relations"]').click();
        const rel = (await waitFor(() => $$('#template-relations tr.tpl-rel'), 'the links')).find((r) => r.textContent.includes('فعّالة'));
        rel.querySelector('.edit-rel').click();
        rel.querySelector('input[name="disabled"]').checked = true;
        rel.querySelector('.save-rel').click();
        await waitFor(() => toast().startsWith('✔ حُفظت العلاقة') || banner(), 'the link saved');
        const relNotice = toast();
        // One duration changed, in place.
        $('.part-tabs [data-part="activities"]').click();
        const tr = (await waitFor(() => $$('#template-activities tr.tpl-act'), 'the activities'))
          .find((r) => Number(r.children[5].textContent) > 0);
        const id = tr.dataset.act;
        const before = Number(tr.children[5].textContent);
        tr.querySelector('.edit-act').click();
        tr.querySelector('input[name="dur_default"]').value = String(before + 2);
        tr.querySelector('.save-act').click();
        await waitFor(() => toast().startsWith('✔ حُفظ النشاط') || banner(), 'the activity saved');
        await frames();
        return JSON.stringify({
          published, id, before, after: Number($(`#template-activities tr[data-act="${id}"]`).children[5].textContent),
          relNotice, notice: toast(), banner: banner(),
          statuses: $$('#versions-table tr.version-row').map((r) => r.dataset.status),
        });
      )JS"},
      {"02-template-diff", R"JS(
        $('.part-tabs [data-part="diff"]').click();
        await waitFor(() => $('#template-diff') || $('#template-content .empty:not(:first-child)') || banner(), 'the differences');
        await frames();
        return JSON.stringify({ fields: $$('#template-diff tbody tr').map((r) => r.children[2].textContent) });
      )JS"},
      {"03-template-impact", R"JS(
        $('.part-tabs [data-part="impact"]').click();
        (await waitFor(() => $('#impact-form'), 'the impact form')).requestSubmit();
        await waitFor(() => $('#template-impact') || banner(), 'the impact');
        await frames();
        return JSON.stringify({ models: $$('#template-impact tr.impact-row').length, banner: banner() });
      )JS"},
      {"04-template-published", R"JS(
        $('#publish-draft').click();
        (await waitFor(() => $('#publish-form'), 'the publish form')).requestSubmit();
        await waitFor(() => toast().startsWith('✔ نُشر القالب') || $('.dialog-error:not([hidden])'), 'the publication');
        await waitFor(() => !$('#publish-dialog'), 'the dialog closed');
        await waitFor(() => $('#versions-table tr.version-row')?.dataset.status === 'published', 'the new list');
        await frames();
        return JSON.stringify({
          notice: toast(), statuses: $$('#versions-table tr.version-row').map((r) => r.dataset.status),
          newDraft: shown($('#new-draft')),
        });
      )JS"},
      {"05-scratch-new", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#new-scratch-project'), 'the scratch button')).click();
        const f = await waitFor(() => $('#create-scratch-form'), 'the scratch form');
        fill(f, { code: 'S-1', name: 'فيلا من الصفر', client: 'سالم', start: '3/1/2027' });
        await frames();
        return JSON.stringify({});
      )JS"},
      {"06-scratch", R"JS(
        $('#create-scratch-form').requestSubmit();
        await waitFor(() => $('#scratch') && $('#wbs-tree'), 'the scratch screen');
        const nodes = () => $$('#wbs-list .wbs-node').map((n) => n.dataset.code);
        const rows = () => Number($('#scratch').dataset.rows);
        const addNode = async (button, name, count) => {
          $(button).click();
          fill(await waitFor(() => $('#wbs-node-form'), 'the node form'), { name });
          $('#wbs-node-form').requestSubmit();
          await waitFor(() => nodes().length === count || banner(), 'the node');
        };
        await addNode('#wbs-add-top', 'الأعمال الإنشائية', 1);
        await addNode('#wbs-add-child', 'القواعد', 2);
        const addActivity = async (name, dur, count) => {
          $('#scratch-add-activity').click();
          fill(await waitFor(() => $('#scratch-activity-form'), 'the activity form'), { name, dur });
          $('#scratch-activity-form').requestSubmit();
          await waitFor(() => (rows() === count && !$('#scratch-activity-dialog')) || $('.dialog-error:not([hidden])'), 'the activity');
          // An activity added after a chosen one is then linked to it, and
          // the screen read again.
          await settled();
        };
        await addActivity('حفر القواعد', '5', 1);
        $('.sched-row[data-act="A1"]').click();
        await addActivity('صب القواعد', '3', 2);
        $('.sched-row[data-act="A2"]').click();
        await addActivity('ردم', '2', 3);
        // The link A2 → A3 given a lag of 2 from A3's panel.
        $('.sched-row[data-act="A3"]').click();
        const rel = await waitFor(() => $('#scratch-panel[data-act="A3"] #scratch-relation-form'), 'the link form');
        fill(rel, { side: 'pred', other: 'A2', kind: 'FS', lag: '2' });
        const v0 = Number($('#scratch').dataset.version);
        rel.requestSubmit();
        await waitFor(() => Number($('#scratch').dataset.version) > v0 || banner(), 'the lag');
        // A1's bar end dragged three days later.
        const bar = await waitFor(() => $('.g-bar[data-act="A1"]'), 'the bar of A1');
        const handle = bar.querySelector('.g-handle');
        const px = Number($('#gantt').dataset.px);
        const r = handle.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const v1 = Number($('#scratch').dataset.version);
        handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: r.left + 4, clientY: y }));
        window.dispatchEvent(new PointerEvent('pointermove', { clientX: bar.getBoundingClientRect().left - 3 * px, clientY: y }));
        window.dispatchEvent(new PointerEvent('pointerup', { clientX: bar.getBoundingClientRect().left, clientY: y }));
        await waitFor(() => (Number($('#scratch').dataset.version) > v1 && toast().startsWith('✔ مدة A1')) || banner(), 'the drag');
        const dragNotice = toast();
        $('.sched-row[data-act="A3"]').click();
        await waitFor(() => $('#scratch-panel[data-act="A3"]'), 'the panel of A3');
        const shell = await import('/shell.js');
        const pid = Number($('#scratch').dataset.project);
        const schedule = await shell.invoke('project_schedule', { projectId: pid });
        await frames();
        return JSON.stringify({
          nodes: nodes(), rows: rows(), dragNotice, banner: banner(),
          preds: schedule.rows.map((row) => `${row.act_id}:${row.wbs}:${row.preds.join('|')}`),
          phases: schedule.phases.map((p) => p.name),
          links: $$('#scratch-link-list li').length,
          critical: $$('.g-bar.critical').length,
          tabs: $$('.tabs .tab').map((t) => t.textContent),
        });
      )JS"},
      {"07-scratch-undo", R"JS(
        // The branch 1.1 deleted after its counts were shown, then undone.
        $('#wbs-list .wbs-node[data-code="1.1"]').click();
        await waitFor(() => $('#wbs-delete'), 'the node tools');
        $('#wbs-delete').click();
        const confirm = await waitFor(() => $('#confirm-dialog'), 'the counts');
        const asked = confirm.querySelector('p').textContent;
        $('#confirm-yes').click();
        await waitFor(() => Number($('#scratch').dataset.rows) === 0 || banner(), 'the branch deleted');
        const deleted = toast();
        await waitFor(() => !$('#undo').disabled && $('#undo').title.includes('WBS'), 'undo of the deletion offered');
        const undoTitle = $('#undo').title;
        $('#undo').click();
        await waitFor(() => $('#scratch') && Number($('#scratch').dataset.rows) === 3, 'the branch back');
        await waitFor(() => $$('#wbs-list .wbs-node').length === 2, 'the tree back');
        await frames();
        return JSON.stringify({ asked, deleted, undoTitle, undone: toast(), nodes: $$('#wbs-list .wbs-node').map((n) => n.dataset.code) });
      )JS"},
      {"08-villa", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'موديل الفيلا').click();
        await screenOf('/projects/:id/villa');
        await waitFor(() => $('#villa-model')?.dataset.state && $('#layer-maps header'), 'the villa screen');
        const before = $('#villa-model').dataset.state;
        $('#villa-paste').click();
        const paste = await waitFor(() => $('#villa-paste-form'), 'the paste form');
        const model = {
          plot: { w: 20, d: 30 },
          axesX: { A: 3, B: 9, C: 15 },
          axesY: { 1: 4, 2: 12, 3: 20 },
          levels: [0, 4, 7.5, 11],
          floors: [
            { name: 'الأرضي', rects: [[3, 4, 15, 20]] },
            { name: 'الأول', rects: [[3, 4, 15, 12], [9, 12, 15, 20]] },
            { name: 'السطح', polygon: [[3, 4], [15, 4], [15, 12], [3, 12]] },
          ],
          columns: [['A', '1'], ['B', '1'], ['C', '1'], ['A', '2'], ['B', '2'], ['C', '2'], ['A', '3'], ['B', '3'], { x: 'C', y: '3', w: 0.4, d: 0.6 }],
        };
        fill(paste, { name: 'فيلا النموذج أ', model: '\uFEFF' + JSON.stringify(model) });
        paste.requestSubmit();
        await waitFor(() => $('#plan') || $('.dialog-error:not([hidden])'), 'the plan');
        const floors = $$('.floor-picker .floor');
        floors[1].click();
        await waitFor(() => $('#plan')?.dataset.floor === '1', 'the first floor');
        $('#new-layer-map').click();
        const map = await waitFor(() => $('#layer-map-form'), 'the layer-map form');
        fill(map, { name: 'مكتب الهندسة المتحدة', map: '{"axes":"S-GRID","columns":"S-COLS","floors":"A-WALL"}' });
        map.requestSubmit();
        await waitFor(() => $('#layer-map-table tr.layer-map') || $('.dialog-error:not([hidden])'), 'the layer map');
        await frames();
        return JSON.stringify({
          before, after: $('#villa-model').dataset.state, name: $('#villa-name').textContent,
          floors: floors.map((f) => f.textContent),
          outlines: $$('#plan .outline').length, columns: $$('#plan .column').length, axes: $$('#plan .axis').length,
          maps: $$('#layer-map-table tr.layer-map').map((r) => r.dataset.name),
          banner: banner(),
        });
      )JS"},
  };
  // Answers come back in step order and are counted from 0, so v[5] belongs to "06-scratch".
  auto v = answers_of(run_page_steps("screens17", steps), steps.size());
  // This has to stop the test, not just record a failure: the checks below index up to v[7], which
  // a shorter list would not have.
  ASSERT_EQ(v.size(), steps.size());

  // The references d, s, u and m point into v, so v must stay unchanged while they are in use.
  const json::Value& d = v[0];
  // Step 01 takes the first activity whose duration is above 0 and reads the cell again from the
  // table after saving. An activity of 5 days must then show 7.
  EXPECT_EQ(number_of(d, "after"), number_of(d, "before") + 2) << json::write(d);
  // The activity is picked at run time, so the expected notice is built from the id in the same
  // answer.
  EXPECT_EQ(text_of(d, "notice"), "✔ حُفظ النشاط " + text_of(d, "id") + " في المسودة");
  // A find result of 0 means the notice starts with this text. What follows it names the link and
  // is left open.
  EXPECT_EQ(text_of(d, "relNotice").find("✔ حُفظت العلاقة "), 0u) << json::write(d);
  // The newest version comes first. Comparing the whole list checks order and number together: a
  // second draft or another old version would fail here, so the test needs data that starts with a
  // single published version.
  EXPECT_EQ(json::write(*d.find("statuses")), "[\"draft\",\"published\"]");
  // One entry for each row of the differences table, taken from its third cell: the duration, then
  // the link. This is the table's order, not the order of editing, as step 01 saved the link
  // first.
  EXPECT_EQ(json::write(*v[1].find("fields")), "[\"المدة\",\"العلاقة\"]")
      << "exactly the two edits";
  // If the impact ends in an error, the step still returns, with the text in its banner field and
  // no rows counted, so the printed answer shows the cause.
  EXPECT_EQ(number_of(v[2], "models"), 18) << json::write(v[2]);
  EXPECT_EQ(text_of(v[3], "notice"), "✔ نُشر القالب — الإصدار 2");
  // Publishing keeps the number of rows at two: the draft becomes the published version and the
  // one published before it is archived. The step waits for the first row to say published before
  // it reads the list, because until the redraw that row is still the draft.
  EXPECT_EQ(json::write(*v[3].find("statuses")), "[\"published\",\"archived\"]");
  EXPECT_TRUE(flag_of(v[3], "newDraft"));

  // v[4] is passed over because step 05 only fills the form in and returns an empty object.
  const json::Value& s = v[5];
  // The step types only the names; the codes are given by the program, 1 for the top node and 1.1
  // for the child added under it.
  EXPECT_EQ(json::write(*s.find("nodes")), "[\"1\",\"1.1\"]");
  EXPECT_EQ(number_of(s, "rows"), 3);
  // Each entry reads activity:node:predecessors and comes from the project_schedule command, not
  // from the drawn table. A1 has nothing before it, so its entry ends in a colon. A2 and A3 were
  // each added with the previous row chosen, which made the links. Saving the form for A2 with a
  // lag of 2 changed the link already there; a second link would show as two items with a bar
  // between them.
  EXPECT_EQ(json::write(*s.find("preds")), "[\"A1:1.1:\",\"A2:1.1:A1 FS\",\"A3:1.1:A2 FS+2\"]")
      << json::write(s);
  // All three activities sit in 1.1, and node 1, with none of its own, gives no phase.
  EXPECT_EQ(json::write(*s.find("phases")), "[\"1.1 — القواعد\"]");
  // The drag is worked out from the chart's own scale, data-px for one day. Time runs to the left
  // on this screen, so the step moves the pointer to 3 * px left of the bar to make it end later.
  EXPECT_EQ(text_of(s, "dragNotice").find("✔ مدة A1 أصبحت "), 0u) << json::write(s);
  EXPECT_EQ(number_of(s, "links"), 1) << "A3 follows A2";
  // The activities form a single chain, A1 to A2 to A3, so none has any slack and each bar is
  // critical. With the durations first entered that is 5 + 3 + 2 + 2 = 12 days, lag included.
  EXPECT_EQ(number_of(s, "critical"), 3);
  // The complete list in screen order, so a tab added, renamed or moved has to be changed here
  // too. Step 08 finds the last one by this same text.
  EXPECT_EQ(json::write(*s.find("tabs")),
            "[\"الجدول الزمني\",\"المتابعة\",\"الفرق\",\"اللحاق بالتأخير\",\"السيناريوهات\","
            "\"المعالم\",\"استلامات الجودة\",\"المالية\",\"التقارير\",\"جدول الاستشاري\","
            "\"بيانات المشروع\",\"موديل الفيلا\"]")
      << "no template-only tabs for a project built from scratch";
  // Several waits in step 06 also end when a banner appears, so an empty banner is what shows that
  // they ended on their result.
  EXPECT_EQ(text_of(s, "banner"), "");

  const json::Value& u = v[6];
  // The question counts what would go: node 1.1 itself and its three activities. Node 1 stays and
  // is not counted.
  EXPECT_NE(text_of(u, "asked").find("1 عنصر"), std::string::npos) << json::write(u);
  EXPECT_NE(text_of(u, "asked").find("3 نشاط"), std::string::npos) << json::write(u);
  // Read as soon as the row count reached 0, before the undo puts up a notice of its own.
  EXPECT_EQ(text_of(u, "deleted"), "✔ حُذف عنصر WBS (1 عنصر، 3 نشاط)");
  // The undo button names the change it would take back, in the words of the deletion's notice.
  // The step waits for that title as well as for the button to be enabled, since being enabled
  // alone does not tell which change is next.
  EXPECT_EQ(text_of(u, "undoTitle"), "تراجع: حُذف عنصر WBS (1 عنصر، 3 نشاط)");
  // The undone branch returns under its old code and in its old place. The step itself has already
  // waited for the three rows.
  EXPECT_EQ(json::write(*u.find("nodes")), "[\"1\",\"1.1\"]");

  const json::Value& m = v[7];
  EXPECT_EQ(text_of(m, "before"), "none");
  // The pasted text starts with a byte order mark before its JSON, so reaching this state also
  // shows that the paste form accepts one.
  EXPECT_EQ(text_of(m, "after"), "own");
  EXPECT_EQ(text_of(m, "name"), "فيلا النموذج أ");
  // The roof is given as a polygon and the other two floors as rectangles; the picker lists all
  // three.
  EXPECT_EQ(m.find("floors")->as_array().size(), 3u);
  // The ground floor and the roof have one shape each, so two outlines also show that the plan
  // changed to the floor that was clicked.
  EXPECT_EQ(number_of(m, "outlines"), 2) << "the first floor's two rectangles";
  // Eight columns are given as a pair of axis names and the ninth as an object with its own width
  // and depth; both forms must be drawn.
  EXPECT_EQ(number_of(m, "columns"), 9);
  // Three axes across, A to C, and three along, 1 to 3.
  EXPECT_EQ(number_of(m, "axes"), 6);
  EXPECT_EQ(json::write(*m.find("maps")), "[\"مكتب الهندسة المتحدة\"]");
  EXPECT_EQ(text_of(m, "banner"), "");
}

}  // namespace
}  // namespace orvel
