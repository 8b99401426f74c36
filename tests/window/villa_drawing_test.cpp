// A consultant's drawing turned into a project's villa model in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace window_testing;

// A consultant's drawing made with ezdxf becomes a project's villa model
// through the drawings screen: the layers given their roles and saved as
// the office's map, «إنشاء موديل الفيلا من اللوحة», the drawing shown and
// saved to the project and drawn in its villa tab; the office's second
// drawing gets its roles from the saved map and goes to a second project.
TEST_F(ShellWindow, DrawingIntoVillaModel) {
  // The script writes the three drawings here, and the page's open command later reads them from
  // here. The directory must therefore outlive run_page_steps, so it is removed only at the end of
  // the test.
  const fs::path files = platform::fresh_test_dir("window-villa-dxf");
  // std::system hands this line to a shell. The single quotes keep a fixture or test path
  // containing spaces as one argument.
  const std::string make = "/usr/bin/python3 '" + std::string(ORVEL_FIXTURES) +
                           "/ezdxf_villa.py' '" + files.string() + "'";
  // An ASSERT rather than an EXPECT, because no step can run without the drawings: a non-zero
  // status ends the test before a window is opened.
  ASSERT_EQ(std::system(make.c_str()), 0) << "python3-ezdxf is needed (scripts/setup)";
  // Counts the drawings opened so far across all the steps. The intercept holds it by reference,
  // so it has to stay alive until the window run is over.
  std::atomic<int> opened{0};
  // Stands in for the file picker. Only dxf_open is answered here; returning false leaves other
  // commands, such as create_project and villa_model_get, to their usual handling.
  auto intercept = [&](const RouteContext& ctx, std::string_view cmd, std::string_view,
                       platform::Reply& reply) {
    if (cmd != "dxf_open") return false;
    const char* names[] = {"first.dxf", "second.dxf", "labelled.dxf"};
    // The post-increment yields the old count, so opens 0, 1 and 2 take first.dxf, second.dxf and
    // labelled.dxf. The cap at 2 keeps the index inside the array: a fourth open would get
    // labelled.dxf again.
    const fs::path file = files / names[std::min(opened++, 2)];
    // Issues the same command again with a path added, written through json::write so that quotes
    // or backslashes in it stay valid JSON. The reply is moved into that call, which now has to
    // answer it, so the intercept must return true afterwards.
    invoke_from_shell(ctx, cmd, R"({"path":)" + json::write(json::Value(file.string())) + "}",
                      std::move(reply));
    return true;
  };
  // The steps share one page and must keep this order. The first leaves window.__first,
  // window.__second and window.__saveAndRead for later ones, and stops with the villa form open,
  // which the second submits. The first, third and fourth each click the import button once, which
  // is what pairs them with the three file names. Many waits also accept a banner, so an error on
  // the page ends the wait and then fails the empty-banner check below.
  std::vector<PageStep> steps = {
      {"40-drawing-roles", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const made = (code, name) => shell.invoke('create_project', { input: {
          code, name, client: null, model_idx: 13, start: days.today(), target: null, footing: null,
          start_phase: null, end_phase: null, plot } });
        const first = (await made('V-101-2', 'فيلا الخيران')).project_id;
        window.__second = (await made('V-102', 'فيلا العدان')).project_id;
        window.__first = first;
        // Saves the villa-model form F and reads the model PROJECT stores.
        window.__saveAndRead = async (f, project) => {
          f.requestSubmit();
          await screenOf('/projects/:id/villa');
          await waitFor(() => $('#plan') || banner(), 'the villa plan');
          const stored = await shell.invoke('villa_model_get', { projectId: project });
          await frames();
          return stored;
        };
        location.hash = `#/projects/${first}/villa`;
        await screenOf('/projects/:id/villa');
        (await waitFor(() => $('#villa-from-dxf'), 'the drawing button')).click();
        await screenOf('/drawings/for/:id');
        $('#dxf-import').click();
        await waitFor(() => ($('#dxf-plan') && $('#dxf-template-form')) || banner(), 'the plan and the saved maps');
        await frames();
        // The first view: every text of the drawing inside it.
        const [vx, vy, vw, vh] = $('#dxf-plan').getAttribute('viewBox').split(' ').map(Number);
        const outside = $$('#dxf-plan text').filter((t) => {
          const b = t.getBBox();
          return b.x < vx || b.y < vy || b.x + b.width > vx + vw || b.y + b.height > vy + vh;
        }).map((t) => t.textContent);
        const role = setRole;
        role('S-GRID', 'axes');
        role('S-COLS', 'columns');
        role('A-WALL', 'outlines');
        fill($('#dxf-template-form'), { name: 'مكتب الهندسة المتحدة' });
        $('#dxf-template-form').requestSubmit();
        await waitFor(() => $('#dxf-template option'), 'the saved map');
        $('#dxf-villa').click();
        const f = await waitFor(() => $('#dxf-villa-form'), 'the villa-model form');
        await waitFor(() => $('#dxf-villa-preview #plan-preview'), 'the preview');
        const preview = {
          cutSelects: cutSelects(),
          project: f.elements.projectId.value, name: f.elements.name.value, facts: $('#dxf-villa-facts').textContent,
          columns: $$('#plan-preview .column').length, axes: $$('#plan-preview .axis').length,
          labels: $$('#plan-preview .axis-label').map((t) => t.textContent),
        };
        await frames();
        return JSON.stringify({ first, outside, texts: $$('#dxf-plan text').length, preview, banner: banner() });
      )JS"},
      {"41-villa-tab", R"JS(
        $('#dxf-villa-form').requestSubmit();
        await screenOf('/projects/:id/villa');
        await waitFor(() => $('#plan') || banner(), 'the villa plan');
        const shell = await import('/shell.js');
        const stored = await shell.invoke('villa_model_get', { projectId: window.__first });
        await frames();
        return JSON.stringify({
          notice: toast(), banner: banner(), route: location.hash, name: $('#villa-name').textContent,
          columns: $$('#plan .column').length, axes: $$('#plan .axis').length, outlines: $$('#plan .outline').length,
          model: stored.model,
        });
      )JS"},
      {"42-second-drawing", R"JS(
        $('#menu-drawings').click();
        await screenOf('/drawings');
        $('#dxf-import').click();
        await waitFor(() => ($('#dxf-plan') && $('#dxf-template')) || banner(), 'the second plan and the saved maps');
        $('#dxf-template').value = 'مكتب الهندسة المتحدة';
        $('#dxf-template-apply').click();
        await waitFor(() => toast().startsWith('✔ طُبّق'), 'the map applied');
        $('#dxf-villa').click();
        const f = await waitFor(() => $('#dxf-villa-form'), 'the villa-model form');
        f.elements.projectId.value = String(window.__second);
        f.elements.floors.value = '2';
        f.elements.floors.dispatchEvent(new Event('change'));
        await waitFor(() => $$('#dxf-villa-preview .floor').length === 2, 'two floors');
        const stored = await window.__saveAndRead(f, window.__second);
        return JSON.stringify({
          banner: banner(), floors: $$('.floor-picker .floor').length, polygon: $$('#plan polygon.outline').length,
          model: stored.model,
        });
      )JS"},
      // Another office writes its axis names on a layer of their own, which
      // takes no role: the model's axes and columns take those names.
      {"43-labelled-axes", R"JS(
        $('#menu-drawings').click();
        await screenOf('/drawings');
        $('#dxf-import').click();
        await waitFor(() => $('#dxf-plan') || banner(), 'the labelled plan');
        const role = setRole;
        role('S-GRID', 'axes');
        role('S-COLS', 'columns');
        role('A-WALL', 'outlines');
        $('#dxf-villa').click();
        const f = await waitFor(() => $('#dxf-villa-form'), 'the villa-model form');
        f.elements.projectId.value = String(window.__second);
        const stored = await window.__saveAndRead(f, window.__second);
        return JSON.stringify({ banner: banner(), model: stored.model,
                                labels: $$('#plan .axis-label').map((t) => t.textContent) });
      )JS"},
  };
  // The window on a laptop's 1366 x 768 screen.
  platform::WindowConfig window;
  window.width = 1366;
  window.height = 768;
  auto v = answers_of(run_page_steps("villa-dxf", steps, nullptr, intercept, window), steps.size());
  // The checks below index v[0] to v[3], one answer per step, so a missing answer has to stop the
  // test here.
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& d = v[0];
  EXPECT_EQ(text_of(d, "banner"), "");
  EXPECT_EQ(json::write(*d.find("outside")), "[]") << "the first view holds every label";
  EXPECT_EQ(number_of(d, "texts"), 10) << "A–C at both ends, 1–3 and the room name";
  const json::Value& p = *d.find("preview");
  // The form gives its project as text while the answer holds the id as a number. Going through
  // int avoids the decimals std::to_string would print for a floating value.
  EXPECT_EQ(text_of(p, "project"), std::to_string(int(number_of(d, "first"))));
  EXPECT_EQ(text_of(p, "name"), "first");
  // Three lettered and three numbered axes make 6, and a column at each of their 3 x 3 crossings
  // makes 9.
  EXPECT_EQ(text_of(p, "facts"), "6 محور، 9 عمود، 1 حد مغلق");
  EXPECT_EQ(number_of(p, "columns"), 9);
  EXPECT_EQ(number_of(p, "axes"), 6);
  EXPECT_EQ(json::write(*p.find("labels")), R"(["A","B","C","1","2","3"])");
  EXPECT_EQ(json::write(*p.find("cutSelects")), "[]") << "every select of the form shows its value";

  // The villa model as stored: the plan's axes, columns and outline in
  // metres from the plot's corner, the columns placed on their axes.
  const json::Value& m = v[1];
  EXPECT_EQ(text_of(m, "banner"), "");
  EXPECT_EQ(text_of(m, "notice"), "✔ حُفظ موديل الفيلا «first»");
  EXPECT_EQ(text_of(m, "name"), "first");
  EXPECT_EQ(number_of(m, "columns"), 9);
  EXPECT_EQ(number_of(m, "axes"), 6);
  EXPECT_EQ(number_of(m, "outlines"), 1);
  const json::Value& first = *m.find("model");
  // The models are compared as written text, so key order and number formatting count too. The
  // plot reaches half a 0.3 m column past the last axes: 9.15 + 0.15 = 9.3 wide and 10.15 + 0.15 =
  // 10.3 deep.
  EXPECT_EQ(json::write(*first.find("plot")), R"({"d":10.3,"w":9.3})");
  EXPECT_EQ(json::write(*first.find("axesX")), R"({"A":0.15,"B":4.15,"C":9.15})");
  EXPECT_EQ(json::write(*first.find("axesY")), R"({"1":0.15,"2":5.15,"3":10.15})");
  // A rectangular outline is stored under rects with no polygon key; the L-shaped one further down
  // has a polygon and empty rects.
  EXPECT_EQ(json::write(*first.find("floors")), R"([{"name":"الأرضي","rects":[[0,0,9.3,10.3]]}])");
  // Guards the indexes 0 and 8 used next.
  ASSERT_EQ(first.find("columns")->as_array().size(), 9u);
  // A column standing on axes stores their names in x and y instead of metres, here the crossing
  // of A and 1.
  EXPECT_EQ(json::write(first.find("columns")->as_array()[0]),
            R"({"d":0.3,"w":0.3,"x":"A","y":"1"})");
  EXPECT_EQ(json::write(first.find("columns")->as_array()[8]),
            R"({"d":0.3,"w":0.3,"x":"C","y":"3"})");

  const json::Value& s = v[2];
  EXPECT_EQ(text_of(s, "banner"), "");
  EXPECT_EQ(number_of(s, "floors"), 2);
  EXPECT_EQ(number_of(s, "polygon"), 1) << "the L-shaped outline";
  const json::Value& second = *s.find("model");
  EXPECT_EQ(json::write(*second.find("plot")), R"({"d":8.3,"w":6.3})");
  EXPECT_EQ(json::write(*second.find("axesX")), R"({"A":0.15,"B":6.15})");
  EXPECT_EQ(json::write(*second.find("axesY")), R"({"1":0.15,"2":8.15})");
  // Two floors give three levels, the base of each and the top of the last, 3.5 apart.
  EXPECT_EQ(json::write(*second.find("levels")), "[0,3.5,7]");
  // The L is the 6.3 x 8.3 plot without its corner beyond x 3.15 and y 4.15, which gives six
  // points.
  EXPECT_EQ(
      json::write(second.find("floors")->as_array()[1]),
      R"({"name":"الأول","polygon":[[0,0],[6.3,0],[6.3,4.15],[3.15,4.15],[3.15,8.3],[0,8.3]],"rects":[]})");
  // Neither 3.15 nor 4.15 matches an axis (0.15 and 6.15, 0.15 and 8.15), so both coordinates stay
  // numbers. The point is the inner corner of the L.
  EXPECT_EQ(json::write(second.find("columns")->as_array().back()),
            R"({"d":0.6,"w":0.3,"x":3.15,"y":4.15})")
      << "a column off the axes, in metres";

  // This step saves to the second project as well, but v[2] was read before that, so the checks
  // above still see the earlier model.
  const json::Value& l = v[3];
  EXPECT_EQ(text_of(l, "banner"), "");
  const json::Value& named = *l.find("model");
  // Here the numbers run along x and the letters along y, the reverse of the first drawing, which
  // shows the names come from the drawing's labels. The axes are 4 m apart: 0.15 + 4 x 4 = 16.15
  // for axis 5.
  EXPECT_EQ(json::write(*named.find("axesX")),
            R"({"1":0.15,"2":4.15,"3":8.15,"4":12.15,"5":16.15})");
  EXPECT_EQ(json::write(*named.find("axesY")), R"({"A":0.15,"B":4.15,"C":8.15,"D":12.15})");
  bool c3 = false;
  // Searches the whole list, so the check does not depend on where the column falls in it.
  for (const json::Value& c : named.find("columns")->as_array())
    c3 = c3 || json::write(c) == R"({"d":0.3,"w":0.3,"x":"3","y":"C"})";
  EXPECT_TRUE(c3) << "the consultant's column C3 stands on axes 3 and C";
  fs::remove_all(files);
}

}  // namespace
}  // namespace orvel
