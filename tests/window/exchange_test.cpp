// Files in and out through the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cp1256.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "platform/scripted_dialogs.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// Files in and out through the page: the schedule's menu writes an Excel
// workbook, a Primavera XER file in Windows-1256 and an MS Project document;
// the consultant's XER programme is imported and compared, then cleared;
// the activities are renumbered; the project is saved as a project file,
// opened again through the list's dialog and imported under a new code with
// its codes, which then go back to the ids; and a take-off file written from
// it fills the new-project form. The file dialogs answer from a script.
TEST_F(ShellWindow, ExchangeFiles) {
  // HOME must be set, and must name a folder the tests may empty: the next line deletes its
  // exchange folder with all it holds.
  const fs::path files = fs::path(std::getenv("HOME")) / "exchange";
  // A file left by an earlier run would let the later checks on the saved files pass without this
  // run having written anything, so the folder starts out empty.
  fs::remove_all(files);
  fs::create_directories(files);
  // This one path serves four purposes: the save dialog's answer, the open dialog's answer, the
  // text put in place of the mark in a later step, and the expected wording of the save notice.
  const fs::path project_file = files / "V-201.cvproj";
  const fs::path takeoff_file = files / "V-201.ohx";
  const fs::path programme = fs::path(ORVEL_FIXTURES) / "exchange/consultant_programme.xer";
  {
    // The stream lives only inside this block, so its lines are flushed and the file closed before
    // from_file reads it below.
    std::ofstream script(files / "dialogs.txt");
    // In the order the steps open them: the consultant's file, then a save and
    // an open for each of the two exchange files.
    for (const fs::path& p : {programme, project_file, project_file, takeoff_file, takeoff_file})
      script << p.string() << '\n';
  }
  // Stops the test here when the script can't be read, since dialogs is dereferenced for the page
  // run.
  auto dialogs = platform::ScriptedDialogs::from_file(files / "dialogs.txt");
  ASSERT_TRUE(dialogs) << dialogs.error();

  // The steps run in order on one page, and each starts from the screen the last one left: the
  // Excel step leaves its result dialog open, and the XER step begins by closing it. The checks
  // below pick answers by position, v[0] to v[14], so adding or moving a step means renumbering
  // them, and a step that opens a file dialog also needs its line at the right place in the
  // script.
  std::vector<PageStep> steps = {
      {"01-files-menu", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا الخيران', client: 'عبدالله', model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#export-menu').click();
        await waitFor(() => shown($('#export-menu-list')), 'the menu');
        await frames();
        return JSON.stringify({
          rows: Number($('#schedule').dataset.rows),
          items: $$('#export-menu-list .x-menu-item').map((b) => b.textContent),
        });
      )JS"},
      {"02-excel", R"JS(
        $('#export-excel').click();
        await waitFor(() => $('#export-result') || banner(), 'the workbook');
        await frames();
        return JSON.stringify({ banner: banner(), facts: $$('#export-result dd').map((d) => d.textContent) });
      )JS"},
      {"03-xer-form", R"JS(
        $('#export-done').click();
        $('#export-menu').click();
        $('#export-xer').click();
        const f = await waitFor(() => $('#xer-form'), 'the XER form');
        const chosen = f.elements.encoding.value;
        f.elements.encoding.value = '1256';
        await frames();
        return JSON.stringify({ chosen, options: [...f.elements.encoding.options].map((o) => o.value) });
      )JS"},
      {"04-xer", R"JS(
        $('#xer-form').requestSubmit();
        await waitFor(() => $('#export-result') || $('.dialog-error:not([hidden])'), 'the XER file');
        await frames();
        return JSON.stringify({ facts: $$('#export-result dd').map((d) => d.textContent), form: Boolean($('#xer-form')) });
      )JS"},
      {"", R"JS(
        $('#export-done').click();
        $('#export-menu').click();
        $('#export-msp').click();
        await waitFor(() => $('#export-result') || banner(), 'the MS Project file');
        const facts = $$('#export-result dd').map((d) => d.textContent);
        $('#export-done').click();
        return JSON.stringify({ facts, banner: banner() });
      )JS"},
      {"05-consultant", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'جدول الاستشاري').click();
        await waitFor(() => $('#consultant-import'), 'the consultant screen');
        const before = $('#consultant .empty').textContent;
        const seenNotices = noticesFrom();
        $('#consultant-import').click();
        await waitFor(() => $('#consultant-pairs') || banner(), 'the comparison');
        await frames();
        const diffs = (act) => [...$(`#consultant-pairs tr[data-act="${act}"]`).querySelectorAll('.c-diff')].map((d) => d.textContent);
        const notice = seenNotices.last();
        // With the differences filter on, the count is of the rows it leaves.
        const title = $('#consultant-pairs-title').textContent;
        $('#consultant-diffs-only').click();
        const filtered = { title: $('#consultant-pairs-title').textContent, rows: $$('#consultant-pairs tr.c-pair').length };
        $('#consultant-diffs-only').click();
        await frames();
        return JSON.stringify({
          title, filtered,
          before, banner: banner(), notice,
          pairs: $$('#consultant-pairs tr.c-pair').map((r) => `${r.dataset.act}:${r.dataset.by}`),
          A1010: diffs('A1010'), A1020: diffs('A1020'), A1050: diffs('A1050'),
          bars: $$('#consultant-pairs .c-track i').length,
          oursOnly: $$('#consultant-ours-only tbody tr').length,
          theirsOnly: $$('#consultant-theirs-only tbody tr').map((r) => r.cells[0].textContent),
          facts: $$('#consultant-file dd').map((d) => d.textContent),
        });
      )JS"},
      {"", R"JS(
        const seenNotices = noticesFrom();
        $('#consultant-clear').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('#consultant .empty') || banner(), 'the programme cleared');
        const shell = await import('/shell.js');
        const stored = await shell.invoke('consultant_get', { projectId: Number($('#project-head').dataset.project) });
        return JSON.stringify({ stored, notice: seenNotices.last(), clear: Boolean($('#consultant-clear')) });
      )JS"},
      {"06-renumber", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'الجدول الزمني').click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#export-menu').click();
        $('#renumber').click();
        const f = await waitFor(() => $('#renumber-form'), 'the renumbering form');
        const offered = [f.elements.prefix.value, f.elements.start.value, f.elements.step.value];
        fill(f, { prefix: 'v', start: '1', step: '1' });
        f.dispatchEvent(new Event('input'));
        await frames();
        return JSON.stringify({
          offered, clear: Boolean($('#renumber-clear')),
          example: $$('#renumber-example tbody tr').map((r) => [...r.cells].map((c) => c.textContent).join('>')),
        });
      )JS"},
      {"07-codes", R"JS(
        $('#renumber-form').requestSubmit();
        await waitFor(() => (!$('#renumber-dialog') && $('.sched-row .c-id')?.textContent === 'V1') || $('.dialog-error:not([hidden])'), 'the codes');
        await frames();
        return JSON.stringify({ notice: toast(), first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent) });
      )JS"},
      {"", R"JS(
        $('#export-menu').click();
        $('#save-project-file').click();
        await waitFor(() => toast().startsWith('✔ حُفظ المشروع') || banner(), 'the project file');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS"},
      {"08-open-project-file", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#open-project-file'), 'the list')).click();
        const f = await waitFor(() => $('#project-file-form') || banner(), 'the preview');
        await frames();
        return JSON.stringify({
          banner: banner(), code: f.elements.code.value, name: f.elements.name.value,
          exists: $('#code-exists')?.textContent ?? '', facts: $$('#project-file-facts dd').map((d) => d.textContent),
        });
      )JS"},
      {"09-imported", R"JS(
        const f = $('#project-file-form');
        fill(f, { name: 'فيلا الخيران — نسخة الملف' });
        f.requestSubmit();
        await waitFor(() => ($('#project-title')?.textContent.startsWith('V-201-2') && $('#schedule .g-bar')) || $('.dialog-error:not([hidden])'), 'the imported schedule');
        await frames();
        return JSON.stringify({
          title: $('#project-title').textContent, rows: Number($('#schedule').dataset.rows),
          first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent), notice: toast(),
        });
      )JS"},
      {"", R"JS(
        // A file the program hands over (command line, second start) opens the same dialog.
        const shell = await import('/shell.js');
        const path = '__PROJECT_FILE__';
        const file = await shell.invoke('open_project_file', { path });
        document.dispatchEvent(new CustomEvent('orvel:project-file', { detail: { path, file } }));
        const f = await waitFor(() => $('#project-file-form'), 'the handed-over file');
        const code = f.elements.code.value;
        [...f.querySelectorAll('button')].find((b) => b.textContent === 'رجوع').click();
        await waitFor(() => !$('#project-file-dialog'), 'the dialog closed');
        $('#export-menu').click();
        $('#renumber').click();
        (await waitFor(() => $('#renumber-clear'), 'the way back')).click();
        await waitFor(() => $('.sched-row .c-id')?.textContent === 'A1000' || $('.dialog-error:not([hidden])'), 'the ids');
        const notice = toast();
        $('#export-menu').click();
        $('#send-hasr').click();
        await waitFor(() => toast().startsWith('✔ حُفظ ملف حصر') || banner(), 'the take-off file');
        return JSON.stringify({ handed: code, back: notice, first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent), sent: toast() });
      )JS"},
      {"10-from-takeoff", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#new-from-hasr'), 'the list')).click();
        const f = await waitFor(() => ($('#hasr-facts') && $('#create-project-form')) || banner(), 'the filled form');
        await waitFor(() => f.elements.startPhase.options.length > 0, 'the phase list');
        await frames();
        return JSON.stringify({
          title: $('.toolbar h1').textContent, code: f.elements.code.value, name: f.elements.name.value,
          client: f.elements.client.value, model: f.elements.model.value, area: f.elements.plot_area.value,
          plot: f.elements.plot_plot_no.value, reason: $('#hasr-reason').textContent,
          facts: $$('#hasr-facts dd').map((d) => d.textContent),
        });
      )JS"},
      {"", R"JS(
        const f = $('#create-project-form');
        fill(f, { code: 'V-301', start: '3/1/2027' });
        f.requestSubmit();
        await waitFor(() => ($('#project-title')?.textContent.startsWith('V-301') && $('#schedule .g-bar')) || banner(), 'the new project');
        return JSON.stringify({ title: $('#project-title').textContent });
      )JS"},
  };
  // The scripts are fixed literals, while the project file's path is known only at run time, so
  // the path is put in before the page runs. One replacement per step is enough: the mark stands
  // once, in the step that hands the file over. The loop takes each step by reference, as a copy
  // would leave the script unchanged.
  for (PageStep& step : steps) {
    const std::string mark = "__PROJECT_FILE__";
    if (auto at = step.script.find(mark); at != std::string::npos)
      step.script.replace(at, mark.size(), project_file.string());
  }
  // The count is asserted before any answer is read, because everything below indexes v directly,
  // up to v[14].
  auto v = answers_of(run_page_steps("exchange", steps, dialogs->get()), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  // Compares the whole list as one JSON text, so the wording, the number and the order of the
  // menu's items are all fixed here.
  EXPECT_EQ(json::write(*v[0].find("items")),
            "[\"حفظ كملف مشروع\",\"إرسال لحصر\",\"تصدير Excel\",\"تصدير بريمافيرا (XER)…\","
            "\"تصدير MS Project (XML)\",\"ترقيم الأنشطة…\"]");

  // The workbook in the export folder, as the dialog names it.
  const auto fact = [](const json::Value& step, std::size_t i) {
    // Gives the text of the i-th dd the step collected, or an empty string when there are no facts
    // or too few. A short list then shows up as a failed comparison instead of a read past the end
    // of the array.
    const json::Value* facts = step.find("facts");
    return facts && facts->as_array().size() > i ? facts->as_array()[i].as_string() : std::string();
  };
  EXPECT_EQ(text_of(v[1], "banner"), "");
  // Fact 0 is the full path of the written file, so it serves both to check the name and folder
  // shown to the user and to open the file itself.
  const fs::path xlsx = fact(v[1], 0);
  EXPECT_EQ(xlsx.filename(), "V-201.xlsx");
  EXPECT_EQ(xlsx.parent_path().filename(), "Orvel");
  EXPECT_EQ(file_text(xlsx).substr(0, 2), "PK") << "a zip package";

  // The step reads this value before it sets the field to 1256, so it is what the form offers by
  // itself. The choice of 1256 is confirmed further down, by fact 2 and by the bytes of the file.
  EXPECT_EQ(text_of(v[2], "chosen"), "auto") << "the office's setting";
  EXPECT_EQ(json::write(*v[2].find("options")), "[\"auto\",\"utf8\",\"1256\"]");
  // The wait in that step ends on a result or on an error in the dialog. After an error the form
  // would still be on the page, so its absence tells the two apart.
  EXPECT_FALSE(flag_of(v[3], "form"));
  const fs::path xer = fact(v[3], 0);
  EXPECT_EQ(xer.extension(), ".xer");
  // stoi reads the leading digits and ignores what follows, so words after the count do no harm. A
  // grouped number would: 1,234 reads as 1.
  EXPECT_GT(std::stoi(fact(v[3], 1)), 100) << "lines";
  EXPECT_EQ(fact(v[3], 2), "Windows-1256");
  const std::string xer_bytes = file_text(xer);
  // With a start position of 0, rfind can match only at the very beginning, so this asks whether
  // the file starts with the header word without searching the rest.
  EXPECT_EQ(xer_bytes.rfind("ERMHDR", 0), 0u);
  // The Arabic text looked for on the next line begins with the bytes C8 CF in Windows-1256. In
  // UTF-8, C8 must be followed by a byte from 80 to BF, so a file holding this text in the code
  // page can't pass as valid UTF-8.
  EXPECT_FALSE(is_valid_utf8(xer_bytes)) << "Arabic written in the code page";
  EXPECT_NE(xer_bytes.find(encode_cp1256("بداية المشروع")), std::string::npos);

  EXPECT_EQ(text_of(v[4], "banner"), "");
  const fs::path msp = fact(v[4], 0);
  EXPECT_EQ(msp.filename(), "V-201_MSProject.xml");
  EXPECT_NE(file_text(msp).find("<Project"), std::string::npos);
  EXPECT_GT(std::stoi(fact(v[4], 1)), 500) << "tasks";

  const json::Value& c = v[5];
  EXPECT_EQ(text_of(c, "banner"), "");
  EXPECT_NE(text_of(c, "before").find("لم يُستورد"), std::string::npos);
  // U+2066 and U+2069 isolate the Latin file name, so that it keeps its own direction inside the
  // right-to-left sentence. The 6 activities are the five pairs checked next plus C-900, which has
  // no counterpart on our side.
  EXPECT_EQ(text_of(c, "notice"),
            "✔ استُورد جدول الاستشاري من \u2066consultant_programme.xer\u2069 — 6 نشاط");
  // Each entry is our activity and what it was matched by. Four are matched by code and A1050 by
  // name, so both ways of matching are covered. The step switches the differences filter off again
  // before it collects these, so all five pairs are listed.
  EXPECT_EQ(json::write(*c.find("pairs")),
            "[\"A1000:code\",\"A1010:code\",\"A1020:code\",\"A1040:code\",\"A1050:name\"]");
  EXPECT_EQ(json::write(*c.find("A1010")), "[\"0\",\"+7\"]");
  // The minus here is U+2212, not the ASCII hyphen, and a differing activity carries its sign in
  // both directions: −2 as well as +7.
  EXPECT_EQ(json::write(*c.find("A1020")), "[\"−2\",\"0\"]");
  EXPECT_EQ(json::write(*c.find("A1050")), "[\"+2\",\"+2\"]");
  EXPECT_EQ(number_of(c, "bars"), 10) << "two bars a pair";
  EXPECT_EQ(text_of(c, "title"), "الأنشطة المتقابلة (5)");
  // Read while the filter was on: of five pairs, A1000 drops out and four stay. The title has to
  // give both numbers, so that a filtered list isn't taken for the whole.
  const json::Value& filtered = *c.find("filtered");
  EXPECT_EQ(number_of(filtered, "rows"), 4) << "all but A1000 differ";
  EXPECT_EQ(text_of(filtered, "title"), "الأنشطة المتقابلة (4 من 5)");
  EXPECT_EQ(json::write(*c.find("theirsOnly")), "[\"C-900\"]");
  EXPECT_GT(number_of(c, "oursOnly"), 500);
  // Facts are picked by position, so these four lines also fix the order in which the file's
  // details are shown.
  EXPECT_EQ(fact(c, 0), "consultant_programme.xer");
  EXPECT_EQ(fact(c, 1), "بريمافيرا (XER)");
  EXPECT_EQ(fact(c, 2), "V-201 برنامج الاستشاري");
  EXPECT_EQ(fact(c, 3), "31/01/2027");

  // The step asks the program itself through consultant_get, so this shows that the stored
  // programme is gone and not merely that the screen was emptied.
  EXPECT_TRUE(v[6].find("stored")->is_null()) << json::write(v[6]);
  EXPECT_EQ(text_of(v[6], "notice"), "✔ مُسح جدول الاستشاري");
  EXPECT_FALSE(flag_of(v[6], "clear"));

  // These are the values the form holds on opening, read before the step types its own prefix,
  // start and step.
  EXPECT_EQ(json::write(*v[7].find("offered")), "[\"A\",\"1000\",\"10\"]");
  EXPECT_FALSE(flag_of(v[7], "clear")) << "no codes yet";
  const json::Value& example = *v[7].find("example");
  // An assertion and not an expectation, because the two lines below index the array.
  ASSERT_GE(example.as_array().size(), 2u);
  // With start 1 and step 1 the first two activities get 1 and 1 + 1, hence V1 and V2. The step
  // typed a small v, so this also shows that the prefix comes out as a capital.
  EXPECT_EQ(example.as_array()[0].as_string(), "A1000>V1");
  EXPECT_EQ(example.as_array()[1].as_string(), "A1010>V2");
  // find returning 0 means the notice begins with these words. The rest of the sentence is left
  // open, and the whole answer is printed on failure.
  EXPECT_EQ(text_of(v[8], "notice").find("✔ رُقّم "), 0u) << json::write(v[8]);
  EXPECT_EQ(json::write(*v[8].find("first")), "[\"V1\",\"V2\",\"V3\"]");

  EXPECT_EQ(text_of(v[9], "banner"), "");
  EXPECT_EQ(text_of(v[9], "notice"), "✔ حُفظ المشروع في " + project_file.string());
  // Fixes the start of the saved file: an indented JSON object, two spaces a level, with baselines
  // as its first key.
  EXPECT_EQ(file_text(project_file).find("{\n  \"baselines\": "), 0u);

  const json::Value& o = v[10];
  EXPECT_EQ(text_of(o, "banner"), "");
  // V-201 is still in the list when its own file is opened, so the form can't offer that code
  // again and proposes the next one, while the name is kept as it was.
  EXPECT_EQ(text_of(o, "code"), "V-201-2") << "a free code offered";
  EXPECT_EQ(text_of(o, "name"), "فيلا الخيران");
  EXPECT_NE(text_of(o, "exists").find("V-201"), std::string::npos);
  EXPECT_EQ(fact(o, 0), project_file.string());
  EXPECT_NE(fact(o, 5).find("تقويم مطابق"), std::string::npos) << fact(o, 5);

  // The title is the code, a dash and the name. The name typed in this step has a dash of its own,
  // which is why two appear.
  EXPECT_EQ(text_of(v[11], "title"), "V-201-2 — فيلا الخيران — نسخة الملف");
  EXPECT_EQ(number_of(v[11], "rows"), number_of(v[0], "rows")) << "the same activities";
  // V1 to V3 were given to the first project before it was saved, so they can have reached this
  // one only through the project file.
  EXPECT_EQ(json::write(*v[11].find("first")), "[\"V1\",\"V2\",\"V3\"]") << "the codes came along";
  EXPECT_EQ(text_of(v[11], "notice").find("✔ استُورد المشروع V-201-2"), 0u);

  // By now V-201 and V-201-2 are both taken. The step leaves this dialog by its back button, so
  // V-201-3 is offered but never created, and the steps after it go on with V-201-2.
  EXPECT_EQ(text_of(v[12], "handed"), "V-201-3") << "the next free code";
  // Clearing the codes brings the ids back as they were before the renumbering, so the ids
  // themselves were not rewritten by it.
  EXPECT_EQ(json::write(*v[12].find("first")), "[\"A1000\",\"A1010\",\"A1020\"]");
  EXPECT_EQ(text_of(v[12], "sent"), "✔ حُفظ ملف حصر في " + takeoff_file.string());
  EXPECT_TRUE(fs::exists(takeoff_file));

  const json::Value& t = v[13];
  EXPECT_EQ(text_of(t, "title"), "مشروع جديد من حصر");
  // The take-off file was sent from the imported project, so the form shows that project's code
  // although it is in use. The next step types V-301 over it before submitting.
  EXPECT_EQ(text_of(t, "code"), "V-201-2");
  EXPECT_EQ(text_of(t, "name"), "فيلا الخيران — نسخة الملف");
  // The client, model, area and plot number were entered once, for V-201 in the first step. They
  // have since passed through the project file and then the take-off file, so a field lost in
  // either one shows here.
  EXPECT_EQ(text_of(t, "client"), "عبدالله");
  EXPECT_EQ(text_of(t, "model"), "13");
  EXPECT_EQ(text_of(t, "area"), "الخيران");
  EXPECT_EQ(text_of(t, "plot"), "112");
  EXPECT_EQ(text_of(t, "reason").find("نفس نموذج المشروع في الملف: "), 0u) << text_of(t, "reason");
  EXPECT_EQ(fact(t, 0), takeoff_file.string());
  EXPECT_EQ(fact(t, 1), "أورفل") << "the program that wrote it, by its name";
  const std::string created = fact(t, 2);
  // Ten characters of date, a space and five of time make 16. The length is asserted first because
  // the checks below read single characters at 2 and 5, where the slashes stand in a date such as
  // 03/01/2027.
  ASSERT_EQ(created.size(), 16u) << created;
  EXPECT_EQ(created[2], '/') << "dd/mm/yyyy hh:mm, not the file's ISO text: " << created;
  EXPECT_EQ(created[5], '/') << created;
  EXPECT_EQ(created.find('T'), std::string::npos) << created;
  EXPECT_GT(std::stoi(fact(t, 3)), 500) << "activities";
  // The name after the dash is not checked; it was filled in from the take-off file and not typed
  // in this step.
  EXPECT_EQ(text_of(v[14], "title").rfind("V-301 — ", 0), 0u) << json::write(v[14]);
}

// The real save dialog of a project file opens in the export folder
// (Documents/Orvel, made when missing), not in the process's working
// folder, and nothing is printed on the terminal while it opens and closes
// (without a session bus the settings it writes stay in memory).
TEST_F(ShellWindow, SaveDialogOpensInTheExportFolder) {
  const fs::path exports = fs::path(std::getenv("HOME")) / "Documents/Orvel";
  // Removing the folder first is what gives the last check on it its meaning: if it exists at the
  // end, this run made it. HOME must therefore not be a folder whose exports anyone needs.
  fs::remove_all(exports);
  // Notes the dialog's folder once it shows, and cancels it.
  struct Watch {
    // Shared between the timer's callback, which fills it in, and the checks at the end. It is
    // declared before watcher and so outlives it, which keeps the pointer captured by the callback
    // valid.
    std::string folder;
    // Counts only the rounds in which the dialog was showing but had no folder yet.
    int looks = 0;
    bool cancelled = false;
  } watch;
  // Has to be in place before the page runs: the page's save_project_file call gets its answer
  // only when the dialog closes, and nobody else is there to close it.
  Every watcher(100, [w = &watch] {
    GList* tops = gtk_window_list_toplevels();
    // Testing cancelled in the loop condition ends the walk right after the response. Handling
    // that response may destroy windows, so no further entry of the list is looked at.
    for (GList* l = tops; l && !w->cancelled; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
        continue;
      // The chooser settles on its folder a moment after it shows.
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(l->data));
      // The chooser may have no folder and return null, which std::string can't be built from, so
      // null becomes empty. The text is copied before the next line frees the original.
      w->folder = folder ? folder : "";
      g_free(folder);
      // An empty folder means another try on a later tick. The count goes up only when the folder
      // is empty, and the 50th such look falls through and cancels anyway, so the run doesn't hang
      // on the dialog and the folder check below fails with an empty value.
      if (w->folder.empty() && ++w->looks < 50) continue;
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
      w->cancelled = true;
    }
    // The caller owns the list but not the windows in it, so only the list's nodes are freed.
    g_list_free(tops);
    // Stays true while there is still a dialog to wait for, including the time before it first
    // shows, and turns false once it has been cancelled.
    return !w->cancelled;
  });
  // What the program (and its page's processes) print meanwhile.
  StderrCapture printed;
  // The run below is given no scripted dialogs, unlike the one in the test above, so saving opens
  // the real GTK chooser.
  std::vector<PageStep> steps = {{"", R"JS(
    await signInFirstAdmin();
    const shell = await import('/shell.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const calc = await shell.invoke('create_project', { input: {
      code: 'V-301', name: 'فيلا الحفظ', client: null, model_idx: 13, start: 46390,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
    const path = await shell.invoke('save_project_file', { projectId: calc.project_id });
    return JSON.stringify({ path });
  )JS"}};
  PageRun run = run_page_steps("save-dialog", steps);
  // Taken as soon as the run is over, so it covers the dialog's opening and closing.
  const std::string out = printed.text();
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), 1u);
  // Cancelling is an ordinary answer to the page: the call returns a null path and does not throw,
  // otherwise the step would have no path to report.
  EXPECT_TRUE(v[0].find("path")->is_null()) << "the dialog was cancelled";
  // Checked apart from the folder, so that a dialog that never appeared isn't mistaken for one
  // that opened in the wrong place.
  EXPECT_TRUE(watch.cancelled) << "the dialog never showed";
  EXPECT_EQ(watch.folder, exports.string());
  EXPECT_TRUE(fs::is_directory(exports));
  // Only two words are searched for: dconf, for complaints from the settings store, and CRITICAL,
  // which GLib prints in its critical messages. Any other output passes, and the captured text is
  // shown on failure.
  EXPECT_EQ(out.find("dconf"), std::string::npos) << out;
  EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvel
