// Drawings through the headless program: a hand-made DXF read exactly, a
// drawing written by ezdxf drawn as ezdxf explodes it, DWG conversion
// through a stand-in converter, the files that are refused, drawing sheets,
// and a viewer refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_session.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::run_headless;

// Puts a newline after each item, the layout of DXF text: a group code on one line, its value on
// the next. Items must come in pairs, since leaving one out would make the values after it read as
// codes.
std::string lines(std::initializer_list<const char*> items) {
  std::string out;
  for (const char* i : items) (out += i) += "\n";
  return out;
}

// LINE, LINE beyond 1e9, ARC, TEXT %%c, MTEXT codes, POINT, paper-space LINE,
// and a block placed twice, once with an attribute, scale and rotation.
const std::string kHandDxf = lines({
    "0",  "SECTION",    "2",  "HEADER",
    "9",  "$INSUNITS",  "70", "4",
    "0",  "ENDSEC",     "0",  "SECTION",
    "2",  "BLOCKS",     "0",  "BLOCK",
    "2",  "DOOR",       "10", "1",
    "20", "1",          "0",  "LINE",
    "8",  "0",          "10", "1",
    "20", "1",          "11", "3",
    "21", "1",          "0",  "CIRCLE",
    "8",  "DOORS",      "10", "2",
    "20", "2",          "40", "0.5",
    "0",  "ENDBLK",     "0",  "ENDSEC",
    "0",  "SECTION",    "2",  "ENTITIES",
    "0",  "LINE",       "8",  "WALLS",
    "10", "0",          "20", "0",
    "11", "10",         "21", "0",
    "0",  "LINE",       "8",  "WALLS",
    "10", "0",          "20", "0",
    "11", "2000000000", "21", "5",
    "0",  "ARC",        "8",  "ARCS",
    "10", "5",          "20", "5",
    "40", "2",          "50", "0",
    "51", "90",         "0",  "TEXT",
    "8",  "TEXT",       "10", "1",
    "20", "2",          "40", "0.25",
    "1",  "%%c20",      "0",  "MTEXT",
    "8",  "TEXT",       "10", "3",
    "20", "4",          "40", "0.5",
    "3",  "ab",         "1",  "{\\fArial|b0;c}\\Pd",
    "0",  "POINT",      "8",  "PTS",
    "10", "1",          "20", "1",
    "0",  "LINE",       "67", "1",
    "8",  "PAPER",      "10", "0",
    "20", "0",          "11", "1",
    "21", "1",          "0",  "INSERT",
    "8",  "DOORS",      "2",  "DOOR",
    "10", "10",         "20", "20",
    "41", "2",          "42", "2",
    "50", "90",         "66", "1",
    "0",  "ATTRIB",     "8",  "0",
    "10", "10",         "20", "21",
    "40", "0.2",        "1",  "D1",
    "0",  "SEQEND",     "0",  "INSERT",
    "8",  "WALLS",      "2",  "DOOR",
    "10", "0",          "20", "10",
    "0",  "ENDSEC",     "0",  "EOF",
});

// DOOR has base point (1,1), so its line (1,1)-(3,1) becomes (0,0)-(2,0), then (0,0)-(4,0) at
// scale 2, (0,0)-(0,4) after 90 degrees and (10,20)-(10,24) at the insert. Lying on layer 0, it
// takes the insert's layer, DOORS, index 3. A line is five numbers (layer, two ends) and a circle
// four (layer, centre, radius). The line to x = 2000000000 is listed but does not stretch bbox,
// which ends at x = 10.
const char kHandJson[] =
    R"({"file":"hand.dxf","units":4,"layers":["WALLS","ARCS","TEXT","DOORS"],)"
    R"("lines":[0.0,0.0,0.0,10.0,0.0,0.0,0.0,0.0,2000000000.0,5.0,3.0,10.0,20.0,10.0,24.0,)"
    R"(0.0,0.0,10.0,2.0,10.0],)"
    R"("polys":[{"l":1,"c":false,"p":[7.0,5.0,6.961570560806461,5.390180644032257,)"
    R"(6.847759065022574,5.765366864730179,6.662939224605091,6.111140466039204,)"
    R"(6.414213562373095,6.414213562373095,6.111140466039204,6.662939224605091,)"
    R"(5.765366864730179,6.847759065022574,5.390180644032257,6.961570560806461,5.0,7.0]}],)"
    R"("texts":[{"l":2,"x":1.0,"y":2.0,"h":0.25,"s":"Ø20"},)"
    R"({"l":2,"x":3.0,"y":4.0,"h":0.5,"s":"abc d"},{"l":3,"x":10.0,"y":21.0,"h":0.2,"s":"D1"}],)"
    R"("circles":[3.0,8.0,22.0,1.0,3.0,1.0,11.0,0.5],)"
    R"("inserts":[{"l":3,"b":"DOOR","x":10.0,"y":20.0,"bb":[7.0,20.0,10.0,24.0]},)"
    R"({"l":0,"b":"DOOR","x":0.0,"y":10.0,"bb":[0.0,10.0,2.0,11.5]}],)"
    R"("bbox":[0.0,0.0,10.0,24.0],"skipped":1})";

// The path goes into the JSON unescaped, so it must hold no quote or backslash.
std::string open_dxf(const std::string& id, const fs::path& path) {
  return R"({"id":")" + id + R"(","cmd":"dxf_open","args":{"path":")" + path.string() + R"("}})";
}
std::string open_sheet(const std::string& id, const fs::path& path) {
  return R"({"id":")" + id + R"(","cmd":"drawings_open","args":{"path":")" + path.string() +
         R"("}})";
}
// args is pasted in as finished JSON, braces included, so any text inside it must already be
// escaped.
std::string call(const std::string& id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}
// Comes first in each run here. The requests after it need the admin's rights but send no login,
// so creating the account must also sign it in.
const std::string kAdmin =
    call("admin", "create_admin",
         R"({"username":"admin","displayName":"المدير","password":"secret-pass"})");
const std::string kSignIn = call("in", "login", R"({"username":"admin","password":"secret-pass"})");

// A null becomes NaN instead of being dropped, so later numbers keep their positions, and
// expect_near_all then fails on it because NaN is near nothing.
std::vector<double> numbers(const json::Value& v) {
  std::vector<double> out;
  for (const json::Value& n : v.as_array()) out.push_back(n.is_null() ? NAN : n.to_double());
  return out;
}

// ASSERT_EQ leaves this helper only, not the test that called it. It keeps the loop from indexing
// past the shorter list.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want,
                     const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The tolerance grows with the wanted value: 1e-9 around 0, about 1e-6 around 1000.
    EXPECT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << what << " #" << i;
  }
}

// Each test gets an emptied root_ for the program to work in. The inputs sit apart in files_, so
// what the program leaves elsewhere under root_ can be checked on its own.
class DrawingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("drawings-e2e");
    files_ = root_ / "files";
    fs::create_directories(files_);
  }
  // GoogleTest runs this after a fatal assertion too, so a failed test leaves no folder behind.
  void TearDown() override { fs::remove_all(root_); }

  // Binary mode keeps the bytes as given. The temporary stream closes at the end of its statement,
  // so the file is complete before its path is handed out.
  fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(files_ / name, std::ios::binary) << content;
    return files_ / name;
  }

  fs::path root_, files_;
};

// One process answers the whole list, so requests that succeed after a refusal show that the
// refusal did not end the session.
TEST_F(DrawingsE2E, ReadsRefusesAndKeepsAnswering) {
  // Six nested blocks of 30 entries each: L0 to L4 insert the next level 30 times and L5 holds 30
  // lines. With 30 inserts of L0 at the top, a small file asks for 30^7 lines, nearly 22 billion,
  // so the program must stop before expanding it in full.
  std::string bomb_blocks;
  for (int level = 0; level < 6; ++level) {
    bomb_blocks += "0\nBLOCK\n2\nL" + std::to_string(level) + "\n";
    for (int i = 0; i < 30; ++i) {
      bomb_blocks +=
          level == 5 ? "0\nLINE\n11\n1\n" : "0\nINSERT\n2\nL" + std::to_string(level + 1) + "\n";
    }
    bomb_blocks += "0\nENDBLK\n";
  }
  std::string bomb_top;
  for (int i = 0; i < 30; ++i) bomb_top += "0\nINSERT\n2\nL0\n";
  const fs::path hand = write("hand.dxf", kHandDxf);
  // The length is given because the text has NUL bytes. Without the 10, the string would end after
  // AC1032.
  const fs::path renamed = write("renamed.dxf", std::string("AC1032\0\0\1\2", 10));
  const fs::path binary = write("binary.dxf", "AutoCAD Binary DXF\r\n\x1a\0");
  const fs::path junk = write("junk.dxf", "hello\nworld\n");
  const fs::path bomb =
      write("bomb.dxf", "0\nSECTION\n2\nBLOCKS\n" + bomb_blocks +
                            "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + bomb_top + "0\nENDSEC\n");
  // A device that never ends, behind a .dxf name. Reading it to the end would hang the run, so the
  // refusal has to come from the kind of file the link leads to.
  fs::create_symlink("/dev/zero", files_ / "zero.dxf");
  const fs::path pdf = write("plan.PDF", "%PDF-1.4");
  const fs::path dwg_sheet = write("sheet.dwg", "x");
  // The content is valid DXF under a .dwg name, so the refusal below shows that the extension
  // alone sends it to conversion.
  const fs::path dwg = write("Villa.dwg", kHandDxf);
  // Dialog answers, used up in order: the dash cancels the first dialog and the path answers the
  // second. The requests "cancel" and "dialog" must keep this order.
  write("dialog.txt", "-\n" + hand.string() + "\n");

  // PATH is cut to the system folders so that a converter elsewhere on the developer's own PATH is
  // not picked up. The viewer's login comes near the end because requests after it run with the
  // viewer's rights.
  auto r = run_headless(
      root_, {{"PATH", "/usr/bin:/bin"}, {"ORVEL_DIALOG_SCRIPT", (files_ / "dialog.txt").string()}},
      {kAdmin, call("conv", "dxf_converter"), open_dxf("hand", hand), open_dxf("renamed", renamed),
       open_dxf("binary", binary), open_dxf("junk", junk), open_dxf("missing", files_ / "no.dxf"),
       open_dxf("zero", files_ / "zero.dxf"), open_dxf("bomb", bomb), open_dxf("dwg", dwg),
       call("cancel", "dxf_open"), call("dialog", "dxf_open", R"({"path":null})"),
       open_sheet("pdf", pdf), open_sheet("sheet_dwg", dwg_sheet),
       call(
           "viewer", "add_user",
           R"({"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"})"),
       call("vin", "login", R"({"username":"viewer","password":"password-1"})"),
       open_dxf("v_dxf", hand), open_sheet("v_pdf", pdf), call("v_conv", "dxf_converter")});
  ASSERT_EQ(r.exit_status, 0);

  ASSERT_TRUE(r.ok("conv"));
  // A reply of null still gives a pointer, so the assertion above proves an answer came and this
  // one that no converter was found.
  EXPECT_TRUE(r.ok("conv")->is_null());
  ASSERT_TRUE(r.ok("hand"));
  // Compared as text, so key order and number formatting count as well as the values.
  EXPECT_EQ(json::write(*r.ok("hand")), kHandJson);
  EXPECT_EQ(r.err("renamed"), "ده ملف DWG مش DXF");
  EXPECT_EQ(r.err("binary"), "ملف DXF ثنائي (Binary) — احفظه من الأوتوكاد كـ DXF عادي (ASCII)");
  EXPECT_EQ(r.err("junk"), "الملف مش DXF سليم");
  EXPECT_EQ(r.err("missing"), "تعذّرت قراءة الملف: No such file or directory");
  EXPECT_EQ(r.err("zero"), "تعذّرت قراءة الملف: Not a regular file");
  EXPECT_TRUE(r.err("bomb").starts_with("اللوحة فيها عناصر كتير أوي")) << r.err("bomb");
  EXPECT_EQ(r.err("dwg"),
            "ملف DWG محتاج تحويل: احفظه من الأوتوكاد كـ DXF (Save As ← DXF)، أو نزّل ODA File "
            "Converter المجاني");
  ASSERT_TRUE(r.ok("cancel"));
  EXPECT_TRUE(r.ok("cancel")->is_null());
  ASSERT_TRUE(r.ok("dialog"));
  EXPECT_EQ(json::write(*r.ok("dialog")), kHandJson);

  const json::Value* sheet = r.ok("pdf");
  ASSERT_TRUE(sheet);
  // The upper-case .PDF is accepted, the name keeps its case, and b64 is the eight bytes
  // "%PDF-1.4".
  EXPECT_EQ(json::write(*sheet),
            R"({"name":"plan.PDF","mime":"application/pdf","b64":"JVBERi0xLjQ="})");
  EXPECT_EQ(r.err("sheet_dwg"), "نوع الملف مش مدعوم (PDF أو صورة PNG/JPG)");

  EXPECT_EQ(r.err("v_dxf"), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(r.err("v_pdf"), "هذه الصلاحية غير متاحة لحسابك");
  // A viewer may ask about the converter even though opening drawings is refused.
  EXPECT_TRUE(r.ok("v_conv"));
}

TEST_F(DrawingsE2E, DwgThroughAStandInConverterOnPath) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // The stand-in "converts" by copying: the drawing it is given holds DXF text.
  std::ofstream(bin / "ODAFileConverter") << "#!/bin/sh\ncp \"$1/$7\" \"$2/in.dxf\"\n";
  // Without the execute bit the script could not be run as a program.
  fs::permissions(bin / "ODAFileConverter", fs::perms::owner_all);
  const fs::path dwg = write("Villa.DWG", kHandDxf);
  // The script copies this text unchanged, so conversion itself succeeds and the refusal comes
  // from reading its result, which still starts with AC1032.
  const fs::path bad = write("Broken.dwg", "AC1032 not really");
  // The system folders stay on PATH because the script calls cp.
  auto r = run_headless(root_, {{"PATH", bin.string() + ":/usr/bin:/bin"}},
                        {kAdmin, call("conv", "dxf_converter"), open_dxf("dwg", dwg),
                         open_dxf("bad", bad), call("after", "dxf_converter")});
  ASSERT_EQ(r.exit_status, 0);
  ASSERT_TRUE(r.ok("conv"));
  EXPECT_EQ(json::write(*r.ok("conv")), R"("ODA")");
  const json::Value* drawing = r.ok("dwg");
  ASSERT_TRUE(drawing);
  // The reply must differ from the plain DXF one in the file name alone, which is that of the
  // drawing opened and not the script's in.dxf.
  std::string expected = kHandJson;
  expected.replace(expected.find("hand.dxf"), 8, "Villa.DWG");
  EXPECT_EQ(json::write(*drawing), expected);
  // The successful conversion's folder is gone; the failed one's stays.
  EXPECT_EQ(r.err("bad"), "ده ملف DWG مش DXF");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
    left.push_back(e.path().filename().string());
  }
  // Stops here unless one folder is left, since left[0] is read next.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::exists(root_ / "tmp" / left[0] / "Broken.dxf"));
  EXPECT_TRUE(r.ok("after"));
}

// ezdxf writes the drawing and explodes its references itself; the program
// draws the same lines, circles and polylines in the same order.
TEST_F(DrawingsE2E, MatchesEzdxfBlockExplosion) {
  // The single quotes let the shell take paths with spaces, though not one with a quote in it. The
  // script gets the folder where plan.dxf and exploded.json are then read.
  const std::string cmd = std::string("/usr/bin/python3 '") + ORVEL_FIXTURES + "/ezdxf_plan.py' '" +
                          files_.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3-ezdxf is needed (scripts/setup)";
  auto r = run_headless(root_, {}, {kAdmin, open_dxf("plan", files_ / "plan.dxf")});
  const json::Value* drawing = r.ok("plan");
  ASSERT_TRUE(drawing);
  std::ifstream f(files_ / "exploded.json");
  std::stringstream text;
  text << f.rdbuf();
  auto exploded = json::parse(text.str());
  ASSERT_TRUE(exploded) << exploded.error();

  // Both sides are flattened to plain runs of numbers and compared by position, so a change in
  // drawing order fails as well.
  std::vector<double> want_lines, want_circles;
  for (const json::Value& l : exploded->find("lines")->as_array()) {
    for (double v : numbers(l)) want_lines.push_back(v);
  }
  for (const json::Value& c : exploded->find("circles")->as_array()) {
    for (double v : numbers(c)) want_circles.push_back(v);
  }
  // Drop the layer index in front of each line and circle.
  std::vector<double> got_lines, got_circles;
  std::vector<double> all = numbers(*drawing->find("lines"));
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each line is five numbers, so indexes 0, 5, 10 are layers: [3,10,20,10,24] leaves
    // 10,20,10,24. Circles go the same way in fours.
    if (i % 5 != 0) got_lines.push_back(all[i]);
  }
  all = numbers(*drawing->find("circles"));
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 4 != 0) got_circles.push_back(all[i]);
  }
  expect_near_all(got_lines, want_lines, "lines");
  expect_near_all(got_circles, want_circles, "circles");
  const auto& want_polys = exploded->find("polys")->as_array();
  const auto& got_polys = drawing->find("polys")->as_array();
  ASSERT_EQ(got_polys.size(), want_polys.size());
  for (std::size_t i = 0; i < got_polys.size(); ++i) {
    expect_near_all(numbers(*got_polys[i].find("p")), numbers(want_polys[i]),
                    "poly " + std::to_string(i));
  }
  // The count is fixed here, so it must change along with the references that the Python script
  // places.
  EXPECT_EQ(drawing->find("inserts")->as_array().size(), 4u);
}

}  // namespace
}  // namespace orvel
