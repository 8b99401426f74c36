// The site office's records: settings, reports, inspections, contracts and
// backups.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;
using testing_support::Child;

// The site office's records as an administrator keeps them: the settings
// and logo (a GIF refused with the program's text), an owner report issued
// with captioned photos, saved as a picture and its successor deleted, an
// inspection rejected then accepted with the gate on, the contract's
// parties and payments, a backup made and restored, and the sign-in asked
// for again. A picture of every screen.
constexpr const char* kRecordHelpers = R"JS(
  const type = (el, value) => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  // A picture file drawn here: a sky, a block of a building and its windows.
  const drawn = async (w, h, hue, mime = 'image/png', name = 'site.png') => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const x = c.getContext('2d');
    const g = x.createLinearGradient(0, 0, 0, h);
    g.addColorStop(0, `hsl(${hue}, 60%, 78%)`);
    g.addColorStop(1, `hsl(${hue + 30}, 45%, 40%)`);
    x.fillStyle = g;
    x.fillRect(0, 0, w, h);
    x.fillStyle = '#e7e2d6';
    x.fillRect(w * 0.2, h * 0.4, w * 0.6, h * 0.45);
    x.fillStyle = '#3b4252';
    for (let i = 0; i < 4; i++) x.fillRect(w * (0.25 + i * 0.14), h * 0.5, w * 0.08, h * 0.12);
    const blob = await new Promise((r) => c.toBlob(r, mime, 0.9));
    return new File([blob], name, { type: mime });
  };
  const choose = (input, files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(f);
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  };
  const tab = async (title, route) => {
    $$('.tabs .tab').find((t) => t.textContent === title).click();
    await screenOf(route);
  };
  const dialogError = () => {
    const e = $('dialog[open] .dialog-error');
    return e && !e.hidden ? shownText(e) : '';
  };
  // Whether a time under EL reads day first, hours after, left to right as
  // it is written (16/12/2026 02:26), whatever sentence stands around it.
  const dayBeforeHours = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const box = (re) => {
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const m = re.exec(n.data);
        if (!m) continue;
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        return r.getBoundingClientRect();
      }
      return null;
    };
    const day = box(/\d\d\/\d\d\/\d{4}/);
    walker.currentNode = el;
    const hours = box(/\d\d:\d\d/);
    return Boolean(day && hours) && Math.abs(day.top - hours.top) < 4 && day.left < hours.left;
  };
  const closeDialog = async (id) => {
    $(`#${id} .dialog-head button`).click();
    await waitFor(() => !$(`#${id}`), id + ' closed');
  };
)JS";

// One long walk in a single test: each step carries on from the page and the stored data the step
// before left behind, so the steps can't be reordered or run alone. The scripts only gather
// answers as JSON, apart from a few callbacks. Nearly all the checks come after the whole run, and
// they read those answers by position.
TEST_F(ShellWindow, RecordsWalk) {
  // Puts the helpers in front of each script, so every step declares them afresh and no script can
  // count on another's local variables. What has to last between steps lives in the page, such as
  // the form step 02 leaves open for step 03 to submit. Steps that also need a callback build
  // their PageStep by hand and join the same two pieces.
  auto step = [](std::string name, std::string script) {
    return PageStep{std::move(name), kRecordHelpers + script};
  };
  // The copies of a run before in this home would stand in the list.
  fs::remove_all(fs::path(std::getenv("HOME")) / "Documents" / "Orvel" / "Backups");
  // One path serves three readers: the print is sent to it, the poppler tools open it, and the
  // notice in the page must quote it in full.
  const fs::path pdf = fs::path(ORVEL_ARTIFACTS) / "page" / "records-report.pdf";
  fs::create_directories(pdf.parent_path());
  // A PDF left by an earlier run would satisfy the page and text checks even if nothing was
  // printed this time. Removing a file that isn't there is no error.
  fs::remove(pdf);
  // Declared outside the step list because two callbacks hold it by reference: the one of step 02
  // hands it to the print, and the one of step 03 waits on it. It has to outlive the run below.
  bool printed = false;
  // The position in this list is the index into v further down, and unnamed steps count too. A
  // step put in the middle shifts every later index. The two steps that end by pressing Escape, 5
  // and 14, return an empty object, and what the key did is read by the step after each.
  std::vector<PageStep> steps = {
      step("01-settings", R"JS(
        await signInFirstAdmin();
        $('#menu-settings').click();
        const f = await waitFor(() => $('#settings-form'), 'the settings');
        fill(f, { company: '  شركة البناء المتحد ', p6: '24.12', encoding: '1256', keep: '7' });
        f.requestSubmit();
        await waitFor(() => toast() || banner(), 'the settings saved');
        const saved = toast();
        // A GIF is the program's to refuse, with its own text.
        const gif = new File([new Uint8Array(300).fill(7).map((b, i) => (i < 6 ? 'GIF89a'.charCodeAt(i) : b))], 'logo.gif', { type: 'image/gif' });
        choose($('#logo-input'), [gif]);
        await waitFor(() => banner(), 'the refusal');
        const refused = banner();
        $('#banner .banner-close').click();
        choose($('#logo-input'), [await drawn(360, 140, 170, 'image/png', 'logo.png')]);
        await waitFor(() => $('#logo-preview img'), 'the logo');
        await frames();
        return JSON.stringify({
          saved, refused, company: f.elements.company.value, banner: banner(),
          encodings: [...f.elements.encoding.options].map((o) => o.textContent),
          cards: $$('#settings h2').map((h) => h.textContent),
        });
      )JS"),
      PageStep{"02-report-form", kRecordHelpers + std::string(R"JS(
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '7' };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا السجلات', client: 'سالم العتيبي', model_idx: 13, start: days.today() - 120,
          target: days.today() + 420, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/reports`;
        await screenOf('/projects/:id/reports');
        const next = await waitFor(() => $('#issue-report')?.dataset.code, 'the next code');
        $('#issue-report').click();
        const f = await waitFor(() => $('#issue-report-form'), 'the issue form');
        fill(f, { subject: 'التقدم في أعمال الهيكل الخرساني', notes: 'اكتملت أعمال الحفر والقواعد.\nالعمل جارٍ في الرقاب والأعمدة.' });
        choose($('#report-photo-input'), [await drawn(1600, 1200, 30), await drawn(900, 1200, 200)]);
        await waitFor(() => $$('#report-photo-grid .photo-card').length === 2, 'the photos');
        type($$('#report-photo-grid .photo-caption')[0], 'صب القواعد');
        type($$('#report-photo-grid .photo-caption')[1], '<b>حديد</b> الرقاب');
        const img = $('#report-photo-grid img');
        await Promise.all($$('#report-photo-grid img').map((i) => i.decode()));
        $('#report-photo-grid').scrollIntoView();
        await frames();
        return JSON.stringify({
          next, shrunk: [img.naturalWidth, img.naturalHeight], src: img.src.slice(0, 23),
          count: $('.photo-head .count').textContent, kpi: $$('#issue-kpi .rs-figure').length,
        });
      )JS"),
               false, [&](const std::string&) { print_to_pdf(pdf, &printed); }},
      PageStep{"03-report", kRecordHelpers + std::string(R"JS(
        // The printer gets the sheet on numbered pages, each table with its header.
        const printed = async () => {
          // The pages are gone once printed: caught as they come.
          let area = null;
          const watch = new MutationObserver((records) => {
            for (const r of records) for (const n of r.addedNodes) if (n.id === 'print-area') area = n;
          });
          watch.observe(document.body, { childList: true });
          $('#print-report').click();
          await waitFor(() => area?.querySelector('.print-page'), 'the pages to print');
          watch.disconnect();
          const pages = [...area.querySelectorAll('.print-page')];
          return {
            pages: pages.length,
            numbers: pages.map((p) => p.querySelector('.print-number').textContent),
            heads: pages.map((p) => p.querySelectorAll('thead').length),
            rows: area.querySelectorAll('tbody tr').length,
          };
        };
        $('#issue-report-form').requestSubmit();
        const sheet = await waitFor(() => $('#report-dialog #report-sheet'), 'the issued report');
        await waitFor(() => $$('#report-photos img').every((i) => i.complete), 'the photos');
        await frames();
        const issued = $$('#report-sheet .rs-meta div').find((d) => d.querySelector('dt').textContent === 'تاريخ الإصدار');
        return JSON.stringify({
          notice: toast(), code: sheet.dataset.code, issuedInOrder: dayBeforeHours(issued.querySelector('dd')),
          figures: $$('#report-kpi .rs-figure strong').map((s) => s.textContent),
          captions: $$('#report-photos figcaption').map((c) => c.textContent),
          markup: $$('#report-sheet b').length,
          company: $('.rs-company').textContent, logo: Boolean($('.rs-logo')),
          lines: $$('#report-sheet .rs-lines tbody tr').length,
          print: await printed(),
        });
      )JS"),
               false,
               [&](const std::string&) {
                 // The script has only seen the pages laid out in the document, while the file is
                 // written on its own time. The walk is held here until the flag is set, because
                 // the next step looks for the print's notice and the checks below open the PDF.
                 EXPECT_TRUE(spin_until([&] { return printed; }, 60)) << "the print written";
               }},
      step("", R"JS(
        // The print went to a file: a notice over the report says where.
        const printedNotice = await waitFor(() => toast().startsWith('✔ حُفظت الطباعة') && toast(), "the print's notice");
        const n = $('#toast').getBoundingClientRect();
        const noticeOnTop = document.elementFromPoint(n.left + n.width / 2, n.top + n.height / 2)?.closest('#toast') !== null;
        $('#report-picture').click();
        const saved = await waitFor(() => shown($('#report-saved')) && $('#report-saved .path').textContent, 'the picture saved');
        $('#reveal-picture').click();
        $('#share-report').click();
        // Both have reached the opener once the program has answered them.
        await settled();
        await closeDialog('report-dialog');
        // A second report; only the newest of a kind may be deleted.
        $('#issue-report').click();
        (await waitFor(() => $('#issue-report-form'), 'the second form')).requestSubmit();
        const second = (await waitFor(() => $('#report-dialog #report-sheet'), 'the second report')).dataset.code;
        await closeDialog('report-dialog');
        await waitFor(() => $$('tr.report-row').length === 2, 'two reports');
        const deletable = $$('tr.report-row').filter((r) => r.querySelector('.delete-report')).map((r) => r.dataset.code);
        $('tr.report-row .delete-report').click();
        (await waitFor(() => $('#confirm-yes'), 'the confirmation')).click();
        await waitFor(() => $$('tr.report-row').length === 1, 'one report left');
        await waitFor(() => $('#issue-report').dataset.code === second || banner(), 'the freed code offered again');
        return JSON.stringify({
          saved, second, deletable, notice: toast(), printedNotice, noticeOnTop,
          left: $$('tr.report-row').map((r) => r.dataset.code), next: $('#issue-report').dataset.code,
        });
      )JS"),
      step("04-inspection-form", R"JS(
        await tab('استلامات الجودة', '/projects/:id/qa');
        $('#qa-gate').click();
        await waitFor(() => toast().includes('بوابة') || banner(), 'the gate on');
        const gateNotice = toast();
        $('#new-inspection').click();
        const f = await waitFor(() => $('#qa-form'), 'the inspection form');
        const shell = await import('/shell.js');
        const logic = await import('/screens/records/qa-logic.js');
        const catalogue = await shell.invoke('qa_kinds', {});
        // A pour: the word itself, not the same letters inside another word.
        // The activities are offered as a code and a name; a picked one leaves its code.
        const offered = $$('#qa-activities option').map((o) => o.value);
        const nameOf = (o) => o.value.split(' — ')[1] ?? '';
        const option = $$('#qa-activities option').find((o) => /(^|\s)صب\s/.test(nameOf(o)) && logic.tradeOf(nameOf(o), catalogue)?.key === 'concrete');
        type(f.elements.act, option.value);
        await frames();
        const act = f.elements.act.value;
        const items = $$('#qa-checklist .check-item');
        items.forEach((it, i) => it.querySelector(i === 2 ? '.r-fail input' : i === 3 ? '.r-na input' : '.r-ok input').click());
        type($$('#qa-checklist .check-note')[2], 'الهبوط 14 سم — أعلى من المسموح');
        fill(f, { consultant: 'م. خالد', notes: 'تُعاد تجربة الهبوط قبل الصب' });
        choose($('#qa-photo-input'), [await drawn(1400, 1050, 90)]);
        await waitFor(() => $('#qa-photo-grid img'), 'the photo');
        await frames();
        return JSON.stringify({
          gateNotice, act, offered: offered.slice(0, 2), name: $('#qa-act-name').textContent, kind: f.elements.kind.value,
          items: items.length, photo: $('#qa-photo-grid .photo-card').dataset.name,
        });
      )JS"),
      // Escape in the half-filled inspection: the window's own key.
      PageStep{"", kRecordHelpers + std::string(R"JS(
        // Away from the activity field, whose suggestions would take the key.
        const note = $$('#qa-checklist .check-note')[0];
        note.focus();
        // The key goes once the window has the page's focus (press_key).
        await waitFor(() => document.activeElement === note, 'the note to have the focus');
        return JSON.stringify({});
      )JS"),
               false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      step("04-escape-asks", R"JS(
        const asked = await waitFor(() => $('#confirm-dialog') || !$('#qa-dialog'), 'the question or the dialog gone');
        await frames();
        const seen = { asked: asked.id === 'confirm-dialog', text: $('#confirm-dialog p')?.textContent ?? '' };
        $('#confirm-back').click();
        await waitFor(() => !$('#confirm-dialog'), 'the question answered');
        // Kept open with what was entered.
        seen.kept = Boolean($('#qa-dialog')) && $$('#qa-checklist .check-item[data-result="ok"]').length > 0;
        // The photo's thumbnail opens it large.
        $('#qa-photo-grid img').click();
        const large = await waitFor(() => $('#photo-dialog img.photo-large'), 'the photo opened');
        await large.decode();
        await frames();
        seen.large = { width: large.getBoundingClientRect().width, same: large.src === $('#qa-photo-grid img').src };
        return JSON.stringify(seen);
      )JS"),
      step("", R"JS(
        await closeDialog('photo-dialog');
        return JSON.stringify({ open: Boolean($('#qa-dialog')) });
      )JS"),
      step("05-inspections", R"JS(
        $('#qa-fail').click();
        await waitFor(() => $('tr.qa-row') && !$('#qa-dialog'), 'the inspection listed');
        const failed = $('tr.qa-row').dataset.status;
        // Accepted with an item still failed: refused, with the program's text.
        $('tr.qa-row').click();
        await waitFor(() => $('#qa-form'), 'the inspection again');
        const signed = $('#qa-signed')?.textContent ?? '';
        const signedInOrder = dayBeforeHours($('#qa-signed'));
        const photoShown = await waitFor(() => $('#qa-photo-grid img')?.src.startsWith('data:image/jpeg;base64,'), 'the stored photo');
        $('#qa-pass').click();
        await waitFor(() => dialogError(), 'the refusal');
        const refused = dialogError();
        $$('#qa-checklist .check-item')[2].querySelector('.r-ok input').click();
        $('#qa-pass').click();
        await waitFor(() => $('tr.qa-row')?.dataset.status === 'passed' && !$('#qa-dialog'), 'the accepted inspection');
        await frames();
        return JSON.stringify({
          failed, signed, signedInOrder, photoShown, refused, notice: toast(), status: $('tr.qa-row').dataset.status,
          cells: $$('tr.qa-row td').map((t) => t.textContent),
        });
      )JS"),
      step("06-finance", R"JS(
        await tab('المالية', '/projects/:id/finance');
        const days = await import('/lib/days.js');
        $('#add-party').click();
        type($$('tr.party-row')[0].querySelector('input[name=name]'), 'سالم العتيبي (المالك)');
        type($$('tr.party-row')[0].querySelector('input[name=amount]'), '450000');
        $('#add-party').click();
        type($$('tr.party-row')[1].querySelector('input[name=name]'), 'مؤسسة النور للكهرباء');
        type($$('tr.party-row')[1].querySelector('input[name=amount]'), '38,000');
        const acts = $$('#finance-activities option').map((o) => o.value);
        const pay = (party, name, pct, act, paid) => {
          $('#add-payment').click();
          const r = $$('tr.payment-row').at(-1);
          type(r.querySelector('select[name=party]'), String(party));
          type(r.querySelector('input[name=name]'), name);
          type(r.querySelector('input[name=pct]'), pct);
          if (act) type(r.querySelector('input[name=trigger]'), act);
          if (paid) {
            type(r.querySelector('input[name=paid]'), paid[0]);
            type(r.querySelector('input[name=paidAmount]'), paid[1]);
          }
        };
        pay(1, 'الدفعة المقدمة', '10', null, [days.format(days.today() - 100), '45000']);
        pay(1, 'نهاية الهيكل', '30', acts[Math.floor(acts.length / 3)], null);
        pay(1, 'التسليم', '60', acts.at(-1), null);
        pay(2, 'التمديدات', '50', acts[Math.floor(acts.length / 2)], null);
        $('#save-finance').click();
        await waitFor(() => toast().startsWith('✔ حُفظت بيانات المالية') || banner(), 'the finance saved');
        await frames();
        return JSON.stringify({
          notice: toast(), banner: banner(), parties: $$('tr.party-row').length, payments: $$('tr.payment-row').length,
          states: $$('tr.payment-row td:nth-child(10)').map((t) => t.textContent),
          months: $$('tr.flow-row').length, totals: $$('#finance-totals strong').map((s) => s.textContent),
        });
      )JS"),
      step("07-backups", R"JS(
        $('#menu-backups').click();
        await waitFor(() => $('#backups') && $('#backup-list > *'), 'the backups');
        $('#create-backup').click();
        await waitFor(() => $('tr.backup-row[data-kind="manual"]') || banner(), 'the new copy');
        $('#open-backup-dir').click();
        // Opened before the restore below ends the sign-in.
        await settled();
        return JSON.stringify({
          notice: toast(), auto: $('#auto-note').textContent,
          rows: $$('tr.backup-row').map((r) => [r.dataset.file, r.dataset.kind]),
        });
      )JS"),
      step("08-restored", R"JS(
        $('tr.backup-row[data-kind="manual"] .restore-backup').click();
        (await waitFor(() => $('#confirm-yes'), 'the confirmation')).click();
        await waitFor(() => $('#restore-dialog') || banner(), 'the restore');
        await frames();
        return JSON.stringify({ banner: banner(), counts: [$('#restored-projects')?.textContent, $('#restored-users')?.textContent] });
      )JS"),
      step("09-sign-in-again", R"JS(
        $('#restore-sign-in').click();
        const login = await waitFor(() => $('#login-form'), 'the sign-in form');
        await frames();
        return JSON.stringify({ notice: login.querySelector('.notice')?.textContent, side: shown($('#side')) });
      )JS"),
      step("", R"JS(
        fill($('#login-form'), { username: 'admin', password: 'password1' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length, 'the projects');
        const projects = $$('tr.project-row').length;
        $('tr.project-row').click();
        await waitFor(() => $('.tabs .tab'), 'the project');
        await tab('التقارير', '/projects/:id/reports');
        await waitFor(() => $('#report-list > *'), 'the reports');
        return JSON.stringify({ projects, reports: $$('tr.report-row').map((r) => r.dataset.code) });
      )JS"),
      // A report half-written, and Escape pressed: the window's own key.
      PageStep{"", kRecordHelpers + std::string(R"JS(
        $('#issue-report').click();
        const f = await waitFor(() => $('#issue-report-form'), 'the issue form');
        type(f.elements.notes, 'الأعمدة جاهزة للصب');
        f.elements.notes.focus();
        // The key goes once the window has the page's focus (press_key).
        await waitFor(() => document.activeElement === f.elements.notes, 'the notes to have the focus');
        return JSON.stringify({});
      )JS"),
               false, [](const std::string&) { press_key(GDK_KEY_Escape); }},
      step("10-report-escape-asks", R"JS(
        const asked = await waitFor(() => $('#confirm-dialog') || !$('#issue-report-dialog'), 'the question or the form gone');
        await frames();
        const seen = { asked: asked.id === 'confirm-dialog', text: $('#confirm-dialog p')?.textContent ?? '' };
        $('#confirm-back').click();
        await waitFor(() => !$('#confirm-dialog'), 'the question answered');
        seen.kept = $('#issue-report-form')?.elements.notes.value ?? '';
        // «رجوع» asks the same; yes lets the notes go.
        $$('#issue-report-form .actions button').find((b) => b.textContent === 'رجوع').click();
        (await waitFor(() => $('#confirm-yes'), 'the question again')).click();
        await waitFor(() => !$('#issue-report-dialog'), 'the form closed');
        seen.reports = $$('tr.report-row').length;
        return JSON.stringify(seen);
      )JS"),
  };
  // Runs the whole list in order. The result carries the answers and also, in opened, what the
  // program handed to the desktop's opener, which is checked at the very end.
  PageRun run = run_page_steps("records", steps);
  auto v = answers_of(run, steps.size());
  // An assertion rather than an expectation: everything below indexes v directly, up to v[15], so
  // a short list of answers has to stop the test here.
  ASSERT_EQ(v.size(), steps.size());

  // Answer of step 01: the settings saved, then two logos offered one after the other.
  const json::Value& settings = v[0];
  EXPECT_EQ(text_of(settings, "saved"), "✔ حُفظت الإعدادات");
  // The file offered has the GIF89a signature in its first six bytes, 294 filler bytes after it,
  // and the image/gif type. The step closes this banner before offering the PNG, so the empty
  // banner checked below speaks for the second logo alone.
  EXPECT_EQ(text_of(settings, "refused"), "يجب أن يكون الشعار صورة PNG أو JPG أو WEBP");
  // The name was typed with two spaces before it and one after. It is read back from the form's
  // own field once the save has been announced.
  EXPECT_EQ(text_of(settings, "company"), "شركة البناء المتحد") << "stored trimmed";
  EXPECT_EQ(text_of(settings, "banner"), "") << "the PNG logo is taken";
  EXPECT_EQ(settings.find("encodings")->as_array().size(), 3u);
  // Comparing the written JSON checks the headings, their number and their order in one go.
  EXPECT_EQ(json::write(*settings.find("cards")),
            "[\"شعار الشركة\",\"إعدادات البرنامج\",\"عن البرنامج\"]");

  // The project was created in this same step and has no reports yet, so numbering starts at 01.
  EXPECT_EQ(text_of(v[1], "next"), "MPR-01");
  // The first photo is drawn at 1600 by 1200. Bringing the long side to 1280 is a factor of 0.8,
  // and 1200 times 0.8 gives 960, so the proportions hold.
  EXPECT_EQ(json::write(*v[1].find("shrunk")), "[1280,960]") << "photos are shrunk before sending";
  // The script keeps the first 23 characters of the source, exactly the length of this prefix. The
  // photo was drawn as a PNG, so the JPEG type shows it was encoded again and not just passed
  // through.
  EXPECT_EQ(text_of(v[1], "src"), "data:image/jpeg;base64,");
  EXPECT_EQ(text_of(v[1], "count"), "2 / 8");
  // The preview in the form has to show as many figures as the issued sheet, which is checked for
  // five as well further down.
  EXPECT_EQ(number_of(v[1], "kpi"), 5) << "the figures the report will carry";

  // Answer of step 03: the report as issued and, under print, what was laid out for the printer.
  const json::Value& report = v[2];
  EXPECT_EQ(text_of(report, "notice"), "✔ أُصدر التقرير MPR-01");
  // The same code the form offered before issuing, now carried by the sheet itself.
  EXPECT_EQ(text_of(report, "code"), "MPR-01");
  // Judged by where the text lands on the screen, not by its order in the string, since a
  // right-to-left sentence can move the parts about. The day and the hours must have tops less
  // than 4 pixels apart, with the day further left.
  EXPECT_TRUE(flag_of(report, "issuedInOrder")) << "«تاريخ الإصدار» reads its day before its hours";
  EXPECT_EQ(json::write(*report.find("captions")), "[\"صب القواعد\",\"<b>حديد</b> الرقاب\"]");
  // The second caption was typed with bold tags around a word. The captions above must give the
  // tags back as plain characters, and no b element may exist anywhere in the sheet.
  EXPECT_EQ(number_of(report, "markup"), 0) << "a caption is text, never markup";
  EXPECT_NE(text_of(report, "company").find("شركة البناء المتحد"), std::string::npos);
  EXPECT_TRUE(flag_of(report, "logo"));
  // Must be above zero for the row comparison below to mean anything: an empty table would match
  // an empty print.
  EXPECT_GT(number_of(report, "lines"), 0);
  EXPECT_EQ(report.find("figures")->as_array().size(), 5u);
  // Printed: numbered pages, the activity table's header on each page it
  // reaches, every row once; the PDF has the pages the page laid out.
  const json::Value& print = *report.find("print");
  // Turned into an unsigned size once, as it is compared with loop counters and with the count
  // parsed from pdfinfo.
  const auto pages = static_cast<std::size_t>(number_of(print, "pages"));
  // With a single page, neither the repeated header nor the numbering across pages would be put to
  // the test.
  EXPECT_GE(pages, 2u) << json::write(print);
  // The print splits the table over several pages. An equal count means no row was dropped at a
  // page break or printed on both sides of it.
  EXPECT_EQ(number_of(print, "rows"), number_of(report, "lines"));
  // The array counts from 0 and the pages from 1: with three pages, entry 0 must read as page 1 of
  // 3 and entry 2 as page 3 of 3.
  for (std::size_t i = 0; i < pages; ++i) {
    EXPECT_EQ(print.find("numbers")->as_array()[i].as_string(),
              "صفحة " + std::to_string(i + 1) + " من " + std::to_string(pages));
  }
  // Entry 1 is the second page. It needs at least one table header of its own, as the header on
  // page 1 does not carry over.
  EXPECT_GE(print.find("heads")->as_array()[1].to_double(), 1) << "the header again on page 2";
  const auto pdfinfo = find_on_path("pdfinfo");
  const auto pdftotext = find_on_path("pdftotext");
  // Both results are dereferenced below, so a missing tool has to end the test here, with a hint
  // on how to get it.
  ASSERT_TRUE(pdfinfo && pdftotext) << "scripts/setup installs poppler-utils";
  // From here on the file itself is examined, apart from what the page says about it. The output
  // is read before the wait, so the tool can't be stuck on a full pipe while the test waits for it
  // to exit.
  Child info({*pdfinfo, pdf.string()}, {});
  info.close_input();
  const std::string facts = info.rest_of_stdout();
  EXPECT_EQ(info.wait(), 0) << facts;
  const std::size_t at = facts.find("Pages:");
  ASSERT_NE(at, std::string::npos) << facts;
  // Skips the six characters of the label. stoul passes over the padding and stops at the first
  // character that isn't a digit, so a line such as "Pages:          3" gives 3.
  EXPECT_EQ(std::stoul(facts.substr(at + 6)), pages) << facts;
  // Its dates are the time it was printed, in the office's time zone
  // (the tests' TZ, Asia/Kuwait), in the words the PDF has for them.
  Child raw({*pdfinfo, "-rawdates", pdf.string()}, {});
  raw.close_input();
  const std::string dates = raw.rest_of_stdout();
  EXPECT_EQ(raw.wait(), 0) << dates;
  // Both stamps go through the same checks: the time zone first, then the distance from now.
  for (const char* key : {"CreationDate:", "ModDate:"}) {
    const std::size_t k = dates.find(key);
    ASSERT_NE(k, std::string::npos) << dates;
    // A PDF date is 23 characters here: "D:", fourteen digits from year to second, then a
    // seven-character offset. For example, D:20261216022600+03'00' is 16 December 2026, 02:26:00.
    // The search starts at the key, so each key finds its own date.
    const std::string date = dates.substr(dates.find("D:", k), 23);
    // What follows the first 16 characters is the offset. It is asserted before the digits are
    // used, because mktime below reads them as local time and the result is right only if the
    // stamp was written in that same zone.
    ASSERT_EQ(date.substr(16), "+03'00'") << key << " " << date;
    std::tm stamped{};
    // tm counts years from 1900 and, on the next line, months from 0: the digits 2026 and 12
    // become 126 and 11.
    stamped.tm_year = std::stoi(date.substr(2, 4)) - 1900;
    stamped.tm_mon = std::stoi(date.substr(6, 2)) - 1;
    stamped.tm_mday = std::stoi(date.substr(8, 2));
    stamped.tm_hour = std::stoi(date.substr(10, 2));
    stamped.tm_min = std::stoi(date.substr(12, 2));
    stamped.tm_sec = std::stoi(date.substr(14, 2));
    // A negative value leaves it to mktime to work out whether daylight saving applies, where the
    // zero from the initialiser would claim it doesn't.
    stamped.tm_isdst = -1;
    // Ten minutes either way. That leaves room for the rest of the walk, since the PDF is written
    // in step 03 and this line runs only after the last step, yet an error of one hour in the zone
    // would still fail.
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&stamped))), 600)
        << key << " " << date << ": the time it was printed";
  }
  // Extracts one page at a time by giving the same number as first and last page; the final dash
  // sends the text to standard output. Pages count from 1 here, unlike the loop above.
  for (std::size_t i = 1; i <= pages; ++i) {
    Child text({*pdftotext, "-f", std::to_string(i), "-l", std::to_string(i), pdf.string(), "-"},
               {});
    text.close_input();
    const std::string page = text.rest_of_stdout();
    EXPECT_EQ(text.wait(), 0);
    // Looks for the number in digits anywhere in the page's text. The full wording around it was
    // already checked on the page's own elements.
    EXPECT_NE(page.find(std::to_string(i)), std::string::npos) << "page " << i << ":\n" << page;
  }

  // The trailing underscore is needed because register is a reserved word in C++. This answer
  // covers the notice, the saved picture and the second report.
  const json::Value& register_ = v[3];
  EXPECT_EQ(text_of(register_, "printedNotice"), "✔ حُفظت الطباعة في " + pdf.string())
      << "where the print went";
  // The step asks the browser which element is at the middle of the notice while the report dialog
  // is still open. Being in the document is not enough; the notice has to be what is hit there.
  EXPECT_TRUE(flag_of(register_, "noticeOnTop")) << "the notice shows over the report";
  // Kept for later as well: the folder handed to the opener, checked at the end, must be the one
  // this picture lies in.
  const std::string picture = text_of(register_, "saved");
  // The file is named after the project's code and then the report's. Only the end is compared, as
  // the path leading up to the folder is not fixed here.
  EXPECT_TRUE(picture.ends_with("/تقارير المالك/V-201 MPR-01.png")) << picture;
  std::ifstream png(picture, std::ios::binary);
  // Eight zero bytes to begin with, so a file that can't be opened or is too short leaves a
  // mismatch with the PNG signature below instead of passing.
  std::string head(8, '\0');
  png.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << picture;
  // An image of the right type could still be a nearly blank sheet, so the size in bytes stands in
  // for its content. file_size throws if the file doesn't exist, which fails the test too.
  EXPECT_GT(fs::file_size(picture), 100000u) << "the picture carries the photos";
  EXPECT_EQ(text_of(register_, "second"), "MPR-02");
  // Gathered while both reports were listed: the row of MPR-02 has a delete button and that of
  // MPR-01 has none.
  EXPECT_EQ(json::write(*register_.find("deletable")), "[\"MPR-02\"]") << "only the newest";
  EXPECT_EQ(json::write(*register_.find("left")), "[\"MPR-01\"]");
  // MPR-02 was issued and then deleted, so the button offers the same number again instead of
  // moving on to MPR-03.
  EXPECT_EQ(text_of(register_, "next"), "MPR-02") << "the freed number comes back";
  EXPECT_EQ(text_of(register_, "notice"), "✔ حُذف التقرير MPR-02");

  // Answer of step 04, read while the inspection was filled in but not yet stored.
  const json::Value& form = v[4];
  EXPECT_EQ(text_of(form, "gateNotice"), "✔ بوابة الاستلام تعمل");
  // The script never touches this field. It only picks a concrete pouring activity, so the value
  // can only have come from that choice.
  EXPECT_EQ(text_of(form, "kind"), "concrete") << "the trade the activity's name proposes";
  EXPECT_NE(text_of(form, "name"), "");
  // The whole suggestion, code and name, was put into the field. What stays must be the code
  // alone, which is why the next check allows no space in it.
  EXPECT_TRUE(text_of(form, "act").starts_with("A")) << "the code alone: " << text_of(form, "act");
  EXPECT_EQ(text_of(form, "act").find(' '), std::string::npos) << text_of(form, "act");
  for (const json::Value& o : form.find("offered")->as_array())
    EXPECT_NE(o.as_string().find(" — "), std::string::npos)
        << "a code with its name: " << o.as_string();
  // The step marks the third item failed, the fourth not applicable and the other five accepted.
  // The refusal and the later acceptance both rest on this mix.
  EXPECT_EQ(number_of(form, "items"), 7);
  const std::string photo = text_of(form, "photo");
  // The prefix takes 3 characters and the extension 4, which leaves 16 between them.
  EXPECT_TRUE(photo.size() == 23 && photo.starts_with("qa_") && photo.ends_with(".jpg")) << photo;

  // v[5] is skipped: that step only sets the focus and sends the key, and the outcome shows here.
  const json::Value& escape = v[6];
  // The step waits for either the question or the dialog's disappearance, so a dialog that closes
  // without asking gives false here rather than a wait that runs out.
  EXPECT_TRUE(flag_of(escape, "asked")) << "Escape asks before losing the work";
  EXPECT_EQ(text_of(escape, "text"),
            "ما أدخلته في هذا الاستلام لم يُحفظ بعد. هل تريد إغلاقه بدون حفظ؟");
  // Read after declining to close: the dialog must still be there with at least one accepted item,
  // not opened again empty.
  EXPECT_TRUE(flag_of(escape, "kept"));
  EXPECT_GT(number_of(*escape.find("large"), "width"), 400) << "the photo opened large";
  // The large view uses the very source of the thumbnail, so it shows the photo that was clicked.
  EXPECT_TRUE(flag_of(*escape.find("large"), "same"));
  EXPECT_TRUE(flag_of(v[7], "open")) << "closing the photo leaves the inspection";

  // Answer of step 05: the inspection is saved as rejected, opened again, refused as accepted,
  // corrected and then accepted.
  const json::Value& qa = v[8];
  EXPECT_EQ(text_of(qa, "failed"), "failed");
  // Only the start is fixed, as the time of signing follows it. Comparing the position with 0
  // makes this a prefix check.
  EXPECT_EQ(text_of(qa, "signed").find("موقّع: مدير المكتب — "), 0u) << json::write(qa);
  EXPECT_TRUE(flag_of(qa, "signedInOrder")) << "the «موقّع» line reads its day before its hours";
  // The inspection was closed and opened again before this was read, so the photo comes from what
  // was stored and not from the file chosen in the form.
  EXPECT_TRUE(flag_of(qa, "photoShown"));
  // The third item was still marked failed at this point. Correcting that one item is enough for
  // the status below to pass; the fourth stays not applicable and doesn't stand in the way.
  EXPECT_EQ(text_of(qa, "refused"),
            "ما ينفعش «مقبول» وفيه بنود ✗ أو لسه ما اتفحصتش — صلّحها أو اختار «مرفوض»");
  EXPECT_EQ(text_of(qa, "status"), "passed");
  EXPECT_EQ(text_of(qa, "notice"), "✔ اعتُمد الاستلام رقم 1: مقبول");

  const json::Value& money = v[9];
  EXPECT_EQ(text_of(money, "notice"), "✔ حُفظت بيانات المالية") << json::write(money);
  EXPECT_EQ(text_of(money, "banner"), "");
  EXPECT_EQ(number_of(money, "parties"), 2);
  // Three payments for the first party, of 10, 30 and 60 percent, and one of 50 percent for the
  // second.
  EXPECT_EQ(number_of(money, "payments"), 4);
  // The first payment is the only one entered with a date and an amount paid.
  EXPECT_EQ(money.find("states")->as_array()[0].as_string(), "مدفوعة");
  EXPECT_GE(number_of(money, "months"), 3);
  // The contract and the paid sum of each party in turn: 450,000 with 45,000 paid, which is its 10
  // percent advance, then 38,000 with nothing paid. The second amount was typed with its comma, so
  // this also shows that separators are accepted on entry.
  EXPECT_EQ(json::write(*money.find("totals")), "[\"450,000\",\"45,000\",\"38,000\",\"0\"]");

  const json::Value& backups = v[10];
  // The project count is part of the fixed beginning; whatever follows the colon is left open.
  EXPECT_EQ(text_of(backups, "notice").find("✔ حُفظت النسخة الاحتياطية (1 مشروع): "), 0u)
      << json::write(backups);
  // Seven is the number of copies to keep that step 01 typed into the settings, so the note
  // follows the saved value.
  EXPECT_NE(text_of(backups, "auto").find("بآخر 7 نسخة"), std::string::npos);
  const auto& rows = backups.find("rows")->as_array();
  // Exactly one, which holds only because the backup folder was emptied before the run. It is an
  // assertion since the next line reads the first row.
  ASSERT_EQ(rows.size(), 1u) << json::write(backups);
  EXPECT_TRUE(rows[0].as_array()[0].as_string().starts_with("Orvel_"));

  EXPECT_EQ(text_of(v[11], "banner"), "");
  // One project and one user, quoted because the step returns the text of the elements and not
  // numbers.
  EXPECT_EQ(json::write(*v[11].find("counts")), "[\"1\",\"1\"]");
  EXPECT_EQ(text_of(v[12], "notice"), "تم الاسترجاع (1 مشروع، 1 مستخدم) — سجّل الدخول من جديد");
  // The side menu must be hidden while the sign-in form is up.
  EXPECT_FALSE(flag_of(v[12], "side")) << "nobody is signed in after a restore";
  EXPECT_EQ(number_of(v[13], "projects"), 1);
  // The second report was deleted before the copy was made, so the restored list holds the first
  // alone. Getting this far also shows that the administrator's account works after the restore.
  EXPECT_EQ(json::write(*v[13].find("reports")), "[\"MPR-01\"]") << "the restored data";

  // Follows v[14], the step that typed the notes and pressed Escape. This one answers the question
  // twice: first going back, then leaving for good.
  const json::Value& report_escape = v[15];
  EXPECT_TRUE(flag_of(report_escape, "asked")) << "Escape asks before losing the notes";
  EXPECT_EQ(text_of(report_escape, "text"),
            "ما أدخلته في هذا التقرير لم يُصدر بعد. هل تريد إغلاقه بدون إصدار؟");
  // Read from the form after going back, so the typed notes must have survived the question word
  // for word.
  EXPECT_EQ(text_of(report_escape, "kept"), "الأعمدة جاهزة للصب");
  // Counted after the form was closed on purpose: the list still holds only the restored report.
  EXPECT_EQ(number_of(report_escape, "reports"), 1) << "nothing issued";

  // The report's folder shown, its text shared by chat, the backup folder
  // opened. The first two are clicked one after the other and run side by
  // side, so either may reach the opener first.
  ASSERT_EQ(run.opened.size(), 3u);
  // Copies, so that the two can be exchanged without touching the run's own record.
  std::string folder = run.opened[0], chat = run.opened[1];
  // If the second entry is the picture's folder, the two arrived the other way round and are
  // swapped. In any other case they stay put and the checks below report what really came.
  if (chat == fs::path(picture).parent_path().string()) std::swap(folder, chat);
  EXPECT_EQ(folder, fs::path(picture).parent_path().string());
  // The message is percent-encoded: %20 is a space and %E2%80%94 the three UTF-8 bytes of a long
  // dash, so it starts with the report's code, a dash and the project's code.
  EXPECT_TRUE(chat.starts_with("https://wa.me/?text=MPR-01%20%E2%80%94%20V-201%20")) << chat;
  // The place of this one is certain: it is opened several steps later, after the first two were
  // waited for, and that step waits for it before the restore ends the sign-in.
  EXPECT_TRUE(run.opened[2].ends_with("/Orvel/Backups")) << run.opened[2];
}

}  // namespace
}  // namespace orvel
