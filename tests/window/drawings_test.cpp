// Drawings, the assistant and updates in the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/test_dir.h"
#include "platform/test_pdf.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;
using testing_support::Child;

// A small plan in DXF: axes, four columns, an outline, a door swing, a room
// name, a layer whose name looks like markup and one entity the reader skips.
std::string window_test_dxf() {
  std::string out =
      "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  auto line = [&](const char* layer, double x1, double y1, double x2, double y2) {
    out += "0\nLINE\n8\n" + std::string(layer) + "\n10\n" + std::to_string(x1) + "\n20\n" +
           std::to_string(y1) + "\n11\n" + std::to_string(x2) + "\n21\n" + std::to_string(y2) +
           "\n";
  };
  for (int i = 0; i <= 2; ++i) {
    line("A-AXIS", i * 5000.0, -1000, i * 5000.0, 9000);
    line("A-AXIS", -1000, i * 4000.0, 11000, i * 4000.0);
  }
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 2; ++j) {
      const double x = i * 5000.0 - 150, y = j * 4000.0 - 150;
      out += "0\nLWPOLYLINE\n8\nS-COLS\n70\n1\n10\n" + std::to_string(x) + "\n20\n" +
             std::to_string(y) + "\n10\n" + std::to_string(x + 300) + "\n20\n" + std::to_string(y) +
             "\n10\n" + std::to_string(x + 300) + "\n20\n" + std::to_string(y + 300) + "\n10\n" +
             std::to_string(x) + "\n20\n" + std::to_string(y + 300) + "\n";
    }
  out +=
      "0\nLWPOLYLINE\n8\nA-WALL\n70\n1\n10\n-300\n20\n-300\n10\n10300\n20\n-300\n10\n10300\n20\n"
      "8300\n10\n-300\n20\n8300\n";
  out += "0\nARC\n8\nA-DOOR\n10\n2000\n20\n-300\n40\n900\n50\n0\n51\n90\n";
  out += "0\nTEXT\n8\nA-TEXT\n10\n1200\n20\n2000\n40\n350\n1\nغرفة نوم 1\n";
  line("<img src=x onerror=alert(1)>", 0, 0, 300, 300);
  out += "0\nSPLINE\n8\nA-WALL\n0\nENDSEC\n0\nEOF\n";
  return out;
}

// A one-page PDF drawn by hand: a frame, a diagonal and a title.
std::string window_test_pdf() {
  const std::string content =
      "2 w 40 40 515 340 re S 40 40 m 555 380 l S BT /F1 28 Tf 70 330 Td (Ground floor) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 420] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return platform::pdf_of(objects, "/Root 1 0 R");
}

// What check_update answers in this test: a package that the program's own
// key signed cannot be made here, so the check's answer stands in for one.
const char kUpdateOffer[] =
    R"({"current":"1.0.0","dir":"/var/lib/orvel/updates","found":{"kind":"update",)"
    R"("version":"9.9.9","released":"2026-11-02","setup":"Orvel-9.9.9.exe","sha256":"ab",)"
    R"("size":73400320,"notes":"إصلاحات <b>مهمة</b> في الجدول\nوسطر تاني"},)"
    R"x("rejected":["old.cvupdate: توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)"]})x";

// The three screens of drawings, the assistant and updates, clicked through:
// a DXF plan imported and its layers given roles, the service key stored and
// a question with a PDF sheet sent to a stand-in service, and an update
// offered, confirmed and started.
TEST_F(ShellWindow, DrawingsAssistantAndUpdates) {
  const fs::path files = platform::fresh_test_dir("window-files");
  const fs::path seen = files / "seen";
  fs::create_directories(seen);
  const fs::path dxf = files / "Villa plan.dxf";
  const fs::path pdf = files / "sheet.pdf";
  std::ofstream(dxf, std::ios::binary) << window_test_dxf();
  std::ofstream(pdf, std::ios::binary) << window_test_pdf();
  Child stub({"/usr/bin/python3", std::string(ORVEL_FIXTURES) + "/ai_stub.py", seen.string()}, {});
  auto port = stub.read_line(30s);
  ASSERT_TRUE(port) << stub.all_stderr();
  ::setenv("ORVEL_AI_BASE_URL", ("http://127.0.0.1:" + *port).c_str(), 1);

  std::atomic<int> installs{0};
  auto intercept = [&](const RouteContext& ctx, std::string_view cmd, std::string_view,
                       platform::Reply& reply) {
    if (cmd == "dxf_open" || cmd == "drawings_open") {
      const fs::path& file = cmd == "dxf_open" ? dxf : pdf;
      invoke_from_shell(ctx, cmd, R"({"path":)" + json::write(json::Value(file.string())) + "}",
                        std::move(reply));
      return true;
    }
    if (cmd == "check_update") {
      reply(true, kUpdateOffer);
      return true;
    }
    if (cmd == "install_update") {
      ++installs;
      reply(true, "\"9.9.9\"");
      return true;
    }
    return false;
  };
  std::vector<PageStep> steps = {
      {"20-drawings", R"JS(
        await signInFirstAdmin();
        const line = shown($('#update-line')) ? $('#update-line span').textContent : '';
        $('#menu-drawings').click();
        await waitFor(() => $('#dxf-hint')?.textContent, 'the converter hint');
        // The busy line shows once the file is chosen, while it is read.
        let busy = false;
        const watch = new MutationObserver(() => (busy ||= shown($('#dxf-busy')) && $('#dxf-import').disabled));
        watch.observe($('#dxf-busy'), { attributes: true });
        $('#dxf-import').click();
        await waitFor(() => ($('#dxf-plan') && $('#dxf-template-form')) || banner(), 'the plan and the saved maps');
        watch.disconnect();
        const role = setRole;
        role('A-AXIS', 'axes');
        role('S-COLS', 'columns');
        role('A-WALL', 'outlines');
        role('A-DOOR', 'openings');
        const hide = $$('.dxf-layer-row').find((r) => r.dataset.name === 'A-TEXT').querySelector('input');
        hide.click();
        const hidden = $$('#dxf-plan g.dxf-layer')[4].style.display;
        hide.click();
        // The roles saved as the office's map, one role taken off, the map applied again.
        fill($('#dxf-template-form'), { name: 'مكتب الاستشاري' });
        $('#dxf-template-form').requestSubmit();
        await waitFor(() => $('#dxf-template option'), 'the saved map');
        role('S-COLS', '');
        $('#dxf-template-apply').click();
        await waitFor(() => toast().startsWith('✔ طُبّق'), 'the map applied');
        await frames();
        const plan = $('#dxf-plan').getBoundingClientRect();
        const shell = await import('/shell.js');
        const stored = await shell.invoke('dxf_templates', {});
        return JSON.stringify({
          stored: stored.map((t) => t.map),
          line, busy, banner: banner(), hint: $('#dxf-hint').textContent,
          file: $('#dxf-file').textContent, skipped: $('#dxf-skipped')?.textContent ?? '',
          layers: $$('.dxf-layer-row .layer-name').map((n) => n.textContent),
          images: $$('#drawings img').length,
          texts: $$('#dxf-plan text').map((t) => t.textContent),
          roles: $$('#dxf-plan g.dxf-layer').map((g) => g.getAttribute('class').trim()),
          planSize: [Math.round(plan.width), Math.round(plan.height)],
          hidden, maps: $$('#dxf-template option').map((o) => o.textContent), applied: toast(),
        });
      )JS"},
      {"21-assistant-key", R"JS(
        $('#menu-assistant').click();
        const f = await waitFor(() => $('#ai-key-form'), 'the key form');
        const before = $('#ai-key-status').textContent;
        const needsKey = Boolean($('#ai-needs-key'));
        fill(f, { key: '  sk-ant-window-test-0123456789wxyz ' });
        f.requestSubmit();
        await waitFor(() => $('#ai-key-status')?.dataset.hint || banner(), 'the key stored');
        await waitFor(() => $('#ai-form'), 'the chat');
        await frames();
        return JSON.stringify({ before, needsKey, hint: $('#ai-key-status').dataset.hint, shown: $('#ai-key-status').textContent, notice: toast(), banner: banner() });
      )JS"},
      {"22-assistant-chat", R"JS(
        $('#ai-attach').click();
        await waitFor(() => $('.ai-sheet') || $('.ai-msg.error') || banner(), 'the sheet');
        const sheet = $('.ai-sheet')?.textContent ?? '';
        $('#ai-question').value = 'كام عمود في اللوحة دي؟';
        $('#ai-form').requestSubmit();
        await waitFor(() => $('.ai-msg.assistant') || $('.ai-msg.error'), 'the reply');
        await frames();
        return JSON.stringify({
          sheet, banner: banner(),
          messages: $$('.ai-msg').map((m) => [m.className.replace('ai-msg ', ''), m.querySelector('.ai-text').textContent]),
          working: shown($('#ai-working')),
        });
      )JS"},
      {"23-updates", R"JS(
        $('#update-open').click();
        await waitFor(() => $('#update-found'), 'the update screen');
        await frames();
        return JSON.stringify({
          current: $('#update-current').textContent, dir: $('#update-dir').textContent,
          version: $('#update-found').dataset.version, notes: $('#update-notes').textContent,
          bold: $$('#update-notes b').length,
          rejected: $$('#update-rejected li').map((li) => li.textContent),
        });
      )JS"},
      {"24-update-confirm", R"JS(
        $('#update-install').click();
        await waitFor(() => $('#confirm-dialog'), 'the confirmation');
        await frames();
        return JSON.stringify({ text: $('#confirm-dialog p').textContent });
      )JS"},
      {"", R"JS(
        $('#confirm-yes').click();
        // A notice of an earlier step may still be showing.
        await waitFor(() => toast().includes('9.9.9') || banner(), 'the installer started');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("drawings", steps, nullptr, intercept), steps.size());
  ::unsetenv("ORVEL_AI_BASE_URL");
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& d = v[0];
  EXPECT_EQ(text_of(d, "line"), "فيه تحديث جديد للبرنامج: النسخة 9.9.9");
  EXPECT_TRUE(flag_of(d, "busy")) << "the import shows that it works";
  EXPECT_EQ(text_of(d, "banner"), "");
  EXPECT_EQ(text_of(d, "hint"), "مفيش محوّل DWG على الجهاز: احفظ اللوحة من الأوتوكاد كـ DXF الأول.");
  EXPECT_EQ(text_of(d, "file"), "Villa plan.dxf");
  EXPECT_EQ(text_of(d, "skipped"), "عناصر لم تُرسم: 1");
  EXPECT_EQ(json::write(*d.find("layers")),
            R"(["A-AXIS","S-COLS","A-WALL","A-DOOR","A-TEXT","<img src=x onerror=alert(1)>"])");
  EXPECT_EQ(number_of(d, "images"), 0) << "a layer name is text, never markup";
  EXPECT_EQ(json::write(*d.find("texts")), R"(["غرفة نوم 1"])");
  EXPECT_EQ(json::write(*d.find("roles")),
            R"(["dxf-layer role-axes","dxf-layer role-columns","dxf-layer role-outlines",)"
            R"("dxf-layer role-openings","dxf-layer","dxf-layer"])");
  EXPECT_GT(d.find("planSize")->as_array()[0].to_double(), 500);
  EXPECT_EQ(text_of(d, "hidden"), "none");
  EXPECT_EQ(json::write(*d.find("maps")), R"(["مكتب الاستشاري"])");
  EXPECT_EQ(text_of(d, "applied"), "✔ طُبّق قالب «مكتب الاستشاري» على طبقات اللوحة");
  EXPECT_EQ(
      json::write(*d.find("stored")),
      R"([{"axes":["A-AXIS"],"columns":["S-COLS"],"openings":["A-DOOR"],"outlines":["A-WALL"]}])")
      << "the office's map, kept by the program";

  EXPECT_EQ(text_of(v[1], "before"), "مفيش مفتاح Claude API محفوظ على الجهاز ده.");
  EXPECT_TRUE(flag_of(v[1], "needsKey")) << "the key is asked for before the chat";
  EXPECT_EQ(text_of(v[1], "hint"), "…wxyz");
  EXPECT_EQ(text_of(v[1], "banner"), "");

  const json::Value& c = v[2];
  EXPECT_EQ(text_of(c, "banner"), "");
  EXPECT_EQ(text_of(c, "sheet").find("sheet.pdf (1)"), 0u) << json::write(c);
  EXPECT_EQ(json::write(*c.find("messages")),
            R"([["user","كام عمود في اللوحة دي؟"],["assistant","أهلاً — الرد"]])");
  EXPECT_FALSE(flag_of(c, "working"));
  // The request as the service got it: the page as an image, then the question.
  std::ifstream body_file(seen / "1.body", std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(body_file)),
                         std::istreambuf_iterator<char>());
  auto sent = json::parse(body);
  ASSERT_TRUE(sent);
  const auto& content = sent->find("messages")->as_array().at(0).find("content")->as_array();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(text_of(*content[0].find("source"), "media_type"), "image/jpeg");
  EXPECT_GT(text_of(*content[0].find("source"), "data").size(), 10000u) << "a drawn page";
  EXPECT_EQ(text_of(content[1], "text"), "كام عمود في اللوحة دي؟");
  EXPECT_EQ(text_of(*sent, "fallbacks"), "default");
  EXPECT_EQ(sent->find("max_tokens")->to_double(), 4000);

  EXPECT_EQ(text_of(v[3], "version"), "9.9.9");
  EXPECT_EQ(text_of(v[3], "notes"), "إصلاحات <b>مهمة</b> في الجدول\nوسطر تاني");
  EXPECT_EQ(number_of(v[3], "bold"), 0) << "package notes are text";
  EXPECT_EQ(json::write(*v[3].find("rejected")),
            R"x(["old.cvupdate: توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)"])x");
  EXPECT_NE(text_of(v[4], "text").find("9.9.9"), std::string::npos);
  EXPECT_EQ(text_of(v[5], "notice"), "✔ بدأ تثبيت النسخة 9.9.9 — البرنامج هيقفل دلوقتي");
  EXPECT_EQ(installs.load(), 1);
  fs::remove_all(files);
}

}  // namespace
}  // namespace orvel
