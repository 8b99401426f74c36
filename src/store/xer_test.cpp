/*
 * Checks the XER writers from the smallest text helper up to the finished file. The text tests
 * call the cleaning, date, header and encoding functions directly. The fill and scratch tests then
 * compare whole lines, found by index, for a project built on the template and for one built from
 * its own WBS nodes and activities. The last test runs the export from the database, with the
 * template stored as a setting. A tiny template with recognisable parts such as "PRE" and "OFF"
 * shows where each piece ends up.
 */
#include "store/xer.h"

#include <gtest/gtest.h>

#include "core/cp1256.h"
#include "store/codes.h"
#include "store/projects_testing.h"
#include "store/settings.h"
#include "store/wbs.h"

namespace orvel {
namespace {

// A small export template in the stored template's shape.
XerTemplate tiny_template() {
  // The shape matters more than the content: 38 header lines make index 38 the first line after
  // the header, and the task rows get ids 101 to 106 in the order S, A, B, C, X, F. The relation
  // rows refer to those ids, so S>A has task 102 and predecessor 101.
  XerTemplate x;
  for (int i = 0; i < 38; ++i) x.header.push_back("H" + std::to_string(i));
  x.erm_rest = "REST";
  x.project_tpl = "%R\tP\t§PNO§\t§SD§\t§PE§";
  x.calendar_tpl = "%R\t77\tCal\t§CAL§\t§WH§";
  x.cal_pre = "PRE";
  x.cal_sat = "SAT";
  x.cal_satoff = "OFF";
  x.cal_mid = "MID";
  x.cal_exc = "EXC";
  x.proj_wbs_tpl = "%R\t5000\t§PNO§\t§PN§";
  // The name is field 9 of a row with 13 fields, counting "%R" as 0. The scratch test relies on
  // the same width when it expects the code, name and parent in fields 9, 10 and 12.
  for (const char* code : {"W0", "W1", "W2", "W3"})
    x.wbs.push_back(
        {"%R\t1\t2\t3\t4\t5\t6\t7\t8\t§W§\t10\t11\t12", "{BF} " + std::string(code), code});
  x.codes = {"%T\tACTVTYPE"};
  x.fields = {
      "%F\ttask_id\ttask_code\ttask_name\ttotal_float_hr_cnt\tdriving_path_flag\t"
      "early_start_date\tearly_end_date\tcstr_type\tcstr_date\tfree_float_hr_cnt\twbs_id",
      "%F\ttask_id\tactv_code_type_id\tactv_code_id\tproj_id",
      "%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\tpred_type\t"
      "lag_hr_cnt\tcomments\tfloat_path\taref\tarls"};
  int tid = 100;
  for (const char* id : {"S", "A", "B", "C", "X", "F"})
    x.task_tpl[id] =
        "%R\t" + std::to_string(++tid) + "\t" + id + "\t§N§\t§TF§\t§C§\t§S§\t§F§\t§CT§\t§CD§";
  // The row names the successor first and then the predecessor, the reverse of the key.
  x.rel_lines["S>A>111111111"] = "%R\t1\t102\t101\t4511\t4511\tPR_FS\t0\t\t\t\t";
  x.rel_lines["A>B>111111111"] = "%R\t2\t103\t102\t4511\t4511\tPR_FS\t0\t\t\t\t";
  x.code_ids["1|هندسة"] = "9";
  x.proj_id = "4511";
  return x;
}

TEST(XerText, CleaningDatesAndTimes) {
  EXPECT_EQ(clean_xer_text(std::string(45, 'c'), 40), std::string(40, 'c'));
  // The tab turns into a space while the quote vanishes without leaving one.
  EXPECT_EQ(clean_xer_text("a\tb\"c", 40), "a bc");
  EXPECT_EQ(clean_xer_text("فيلا\r\nثانية\x01", 100), "فيلا  ثانية ");
  // The cut comes first: three characters are kept, all of them quotes, and removing them leaves
  // nothing. The x is not pulled in to fill the gap.
  EXPECT_EQ(clean_xer_text("\"\"\"x", 3), "");
  // Day 46000 is Tuesday 2025-12-09; the other day numbers in these tests count from there.
  EXPECT_EQ(xer_start_time(46000), "2025-12-09 08:00");
  EXPECT_EQ(xer_finish_time(46001), "2025-12-10 16:00");  // Wednesday
  EXPECT_EQ(xer_finish_time(46002), "2025-12-11 16:00");  // Thursday
  EXPECT_EQ(xer_finish_time(46005), "2025-12-14 17:00");  // Sunday
  EXPECT_EQ(xer_midnight_time(46000), "2025-12-09 00:00");
}

TEST(XerText, HeaderLines) {
  const XerTemplate x = tiny_template();
  XerExportInfo info;
  info.code = std::string(45, 'K');
  info.name = "n";
  // A version text with a line break and "%E" could otherwise end the file early. CR and LF become
  // two spaces, so it stays in one field.
  info.p6_version = "25.12\r\n%E";
  info.today = 46000;
  info.start = 46001;
  std::vector<std::string> lines = xer_header_lines(x, info);
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(lines[0], "ERMHDR\t25.12  %E\t2025-12-09\tREST");
  // Without a target date the last field is empty, but its tab stays.
  EXPECT_EQ(lines[29], "%R\tP\t" + std::string(40, 'K') + "\t2025-12-10 00:00\t");
  EXPECT_EQ(lines[32], "%R\t77\tCal\tPREOFFMIDEXC))))\t40");
  EXPECT_EQ(lines[1], "H1");
  // Deliberately out of order: the exceptions are numbered 36, 37 and 38 in the order given, not
  // by date.
  info.holiday_days = {46010, 45000, 46005};
  info.saturday_works = true;
  info.target_date = 46100;
  lines = xer_header_lines(x, info);
  EXPECT_EQ(lines[29].substr(lines[29].rfind('\t') + 1), "2026-03-19 00:00");
  EXPECT_EQ(lines[32],
            "%R\t77\tCal\tPRESATMIDEXC\x7f\x7f    (0||36(d|46010)())\x7f\x7f    (0||37(d|45000)())"
            "\x7f\x7f    (0||38(d|46005)())))))\t40");
}

TEST(XerText, EncodingBothWays) {
  EXPECT_EQ(encode_xer_text({"A", "B"}, true), "A\r\nB\r\n");
  EXPECT_EQ(encode_xer_text({}, false), "");
  // The em dash is replaced by "-" in both encodings, so both outputs hold the same wording.
  const std::string wbs = "اعمال صبة النظافة واللبشة المسلحة — القبو";
  EXPECT_EQ(encode_xer_text({wbs}, true), "اعمال صبة النظافة واللبشة المسلحة - القبو\r\n");
  const std::string cp = encode_xer_text({wbs}, false);
  EXPECT_EQ(decode_cp1256(cp), "اعمال صبة النظافة واللبشة المسلحة - القبو\r\n");
  // One byte for the letter in Windows-1256, two in UTF-8, plus CR LF.
  EXPECT_EQ(encode_xer_text({"ب"}, false).size(), 3u);
  EXPECT_EQ(encode_xer_text({"ب"}, true).size(), 4u);
  // U+4E2D is 20013 in decimal, the number in the character reference.
  EXPECT_EQ(encode_xer_text({"a中b"}, false), "a&#20013;b\r\n");
  EXPECT_EQ(encode_xer_text({"a中b"}, true), "a中b\r\n");
  // The last character, U+00E9, shows that a letter outside the replaced set passes through
  // unchanged.
  EXPECT_EQ(
      normalize_xer_chars("\u200Fx\u202Ay\u2069\u00A0\u202F\u00AB\u201C\u2026\u2212\u2010\u00E9"),
      "xy  ''...--\u00E9");
}

class XerFill : public testing_support::SeededDb {};

TEST_F(XerFill, TemplateProjectLinesForItsModel) {
  Template tpl = testing_support::small_template();
  // The ids must agree with those in the tiny template's task rows, since the relation rows refer
  // to them.
  for (std::size_t i = 0; i < tpl.activities.size(); ++i) tpl.activities[i].p6_task_id = 101 + i;
  tpl.activities[1].department = "هندسة";
  tpl.activities[1].floor = "{BF}";
  tpl.activities[1].executor = "مقاول";
  // A placeholder, a tab, quotes and a line break in one name: the result must still be a single
  // field.
  tpl.activities[1].name = "حفر {BF}\t\"عميق\"\nسطر";
  tpl.relations[1].lag = 2;  // A>B changed from the template's 0
  VillaModel model{.index = 7, .name = "م", .basement = BasementKind::Half, .floors = 1};
  const ModelSelection sel = select_model(model, 1);
  std::vector<CpmRow> rows;
  for (const char* id : {"S", "A", "B", "C", "F"}) {
    CpmRow r;
    r.act_id = id;
    r.dur = 2;
    // Float is in days here and in hours in the file, at 8 hours a day: -2 becomes -16 and 1
    // becomes 8.
    r.tf = std::string(id) == "A" ? -2 : 1;
    r.start = r.late_start = 46000;    // Tuesday
    r.finish = r.late_finish = 46001;  // Wednesday
    rows.push_back(r);
  }
  XerExportInfo info;
  info.code = "V";
  info.name = "فيلا";
  info.p6_version = "25.12";
  info.today = info.start = 46000;
  info.footing_constraint = 46003;
  XerTemplate xer = tiny_template();
  xer.task_tpl.erase("C");  // as for a custom activity outside the template's slots
  const std::vector<std::string> lines = fill_xer_template(tpl, xer, model, sel, rows, info);
  auto at = [&](std::string_view l) {
    return std::find(lines.begin(), lines.end(), l) - lines.begin();
  };
  EXPECT_EQ(lines[38], "%R\t5000\tV\tفيلا");
  // Every WBS row with a scheduled activity (X is not scheduled, C is), named for the model.
  EXPECT_EQ(lines[39], "%R\t1\t2\t3\t4\t5\t6\t7\t8\tالقبو W0\t10\t11\t12");
  // The fourth WBS row gets a name of its own for this model, not the template's "{BF} W3" with
  // the basement word filled in.
  EXPECT_EQ(lines[42], "%R\t1\t2\t3\t4\t5\t6\t7\t8\tاعمال الحفر والتدعيم وبئر المصعد\t10\t11\t12");
  const auto task = at("%T\tTASK");
  // S takes the start-of-day time at both ends, so its finish on 46001 reads 08:00, not 16:00. The
  // constraint day 46003 shows as 2025-12-12 because each tiny task row has the constraint
  // placeholders.
  EXPECT_EQ(lines[task + 2],
            "%R\t101\tS\tنشاط S\t8\tN\t2025-12-09 08:00\t2025-12-10 08:00\t"
            "CS_MSOA\t2025-12-12 08:00");
  EXPECT_EQ(lines[task + 3],
            "%R\t102\tA\tحفر القبو عميق سطر\t-16\tY\t2025-12-09 08:00\t"
            "2025-12-10 16:00\tCS_MSOA\t2025-12-12 08:00");
  // F takes the end-of-day time at both ends: 17:00 on Tuesday and 16:00 on Wednesday.
  EXPECT_EQ(lines[task + 6],
            "%R\t106\tF\tنشاط F\t8\tN\t2025-12-09 17:00\t2025-12-10 16:00\t"
            "CS_MSOA\t2025-12-12 08:00");
  const auto actv = at("%T\tTASKACTV");
  // Two heading lines and five task rows make seven, so C has a row although its template row was
  // erased, and X has none.
  EXPECT_EQ(actv, task + 7);
  // Only "1|هندسة" is in the template's code ids, so the department gets id 9. The floor and
  // executor rows are still written, with an empty id.
  EXPECT_EQ(lines[actv + 2], "%R\t102\t910001\t9\t4511");
  EXPECT_EQ(lines[actv + 3], "%R\t102\t910002\t\t4511");
  EXPECT_EQ(lines[actv + 4], "%R\t102\t910003\t\t4511");
  const auto pred = at("%T\tTASKPRED");
  EXPECT_EQ(pred, actv + 5);
  // An unchanged relation keeps the template's row as it is. A>B has a new lag, so it gets a row
  // with a new id and 2 days written as 16 hours.
  EXPECT_EQ(lines[pred + 2], "%R\t1\t102\t101\t4511\t4511\tPR_FS\t0\t\t\t\t");
  EXPECT_EQ(lines[pred + 3], "%R\t820001\t103\t102\t4511\t4511\tPR_FS\t16\t\t\t\t");
  EXPECT_EQ(lines.back(), "%E");
  // No text made a line of its own.
  for (const std::string& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
}

TEST_F(XerFill, ScratchProjectLines) {
  const XerTemplate x = tiny_template();
  auto node = [](std::int64_t id, std::optional<std::int64_t> parent, std::string code,
                 std::string name, std::int64_t sort) {
    WbsNode n;
    n.id = id;
    n.parent_id = parent;
    n.code = std::move(code);
    n.name = std::move(name);
    n.sort = sort;
    return n;
  };
  // Listed out of order on purpose: node 2 sorts before node 1, and node 3 is a child of node 1,
  // so the tree order is 2, 1, 3.
  const std::vector<WbsNode> nodes = {node(1, std::nullopt, "A", "أ", 2),
                                      node(2, std::nullopt, std::string(25, 'b'), "ب", 1),
                                      node(3, 1, "C", "ج\nد", 1)};
  std::vector<ScratchXerActivity> acts(3);
  const char* ids[] = {"T1", "T2", "T3"};
  for (int i = 0; i < 3; ++i) {
    acts[i].act_id = ids[i];
    acts[i].name = "نشاط";
    acts[i].wbs_node = 3;
    acts[i].row.start = acts[i].row.late_start = 46001;
    acts[i].row.finish = acts[i].row.late_finish = 46001;
  }
  acts[1].act_type = 1;
  acts[2].act_type = 2;
  acts[2].cons_start = 46003;
  acts[2].row.critical = true;
  // ZZ is not an activity of the project, so its link must not reach the file.
  const std::vector<ScratchXerLink> links = {{"ZZ", "T1", RelKind::FS, 0},
                                             {"T1", "T3", RelKind::SS, -1}};
  XerExportInfo info;
  info.code = "S";
  info.name = "n";
  info.today = 46000;
  info.start = 46001;
  const std::vector<std::string> lines =
      build_scratch_xer(x, info, wbs_tree_order(nodes), acts, links);
  // Node ids are written as 700000 plus the id, and field 4 as the sort value plus one. The
  // 25-character code is cut to 20, and a root node has the project's own row, 5000, as parent.
  EXPECT_EQ(lines[39],
            "%R\t700002\t2\t3\t2\t5\t6\t7\t8\t" + std::string(20, 'b') + "\tب\t11\t5000");
  EXPECT_EQ(lines[40], "%R\t700001\t2\t3\t3\t5\t6\t7\t8\tA\tأ\t11\t5000");
  EXPECT_EQ(lines[41], "%R\t700003\t2\t3\t2\t5\t6\t7\t8\tC\tج د\t11\t700001");
  EXPECT_EQ(lines[42], "%T\tTASK");
  // T1 is an ordinary activity with a start and a finish time. T2 of type 1 has 08:00 twice and T3
  // of type 2 has 16:00 twice, as for milestones at the start and the end of a day.
  EXPECT_EQ(lines[44],
            "%R\t600001\tT1\tنشاط\t0\tN\t2025-12-10 08:00\t2025-12-10 16:00\t\t\t\t700003");
  EXPECT_EQ(lines[45],
            "%R\t600002\tT2\tنشاط\t0\tN\t2025-12-10 08:00\t2025-12-10 08:00\t\t\t\t700003");
  EXPECT_EQ(lines[46],
            "%R\t600003\tT3\tنشاط\t0\tY\t2025-12-10 16:00\t2025-12-10 16:00\tCS_MSOA\t"
            "2025-12-12 08:00\t\t700003");
  EXPECT_EQ(lines[47], "%T\tTASKPRED");
  // The dropped link leaves no gap: the remaining one is numbered 900001. Its lag of -1 day
  // becomes -8 hours.
  EXPECT_EQ(lines[49], "%R\t900001\t600003\t600001\t4511\t4511\tPR_SS\t-8\t\t\t\t");
  EXPECT_EQ(lines[50], "%E");
}

TEST_F(XerFill, BuildXerFromTheDatabase) {
  const std::int64_t id = add_project("V/12");
  ASSERT_TRUE(recalc_project_results(db, id));
  // The project exists and is calculated, so the missing template setting is the only thing left
  // to fail.
  EXPECT_EQ(error_of(build_xer(db, id, 46000, true)), "قالب ملف XER غير موجود");
  ASSERT_TRUE(set_setting(db, "xer_template_v1", write_xer_template(tiny_template())));
  // Slashes and colons must not reach the file name, so each becomes "_".
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET p6_version='../25:12' WHERE id=?", id));
  ASSERT_TRUE(save_act_codes(db, id, {{"A", "K-1"}}));
  auto xer = build_xer(db, id, 46000, false);
  ASSERT_TRUE(xer) << xer.error();
  EXPECT_EQ(xer->file_name, "V_12_P6_.._25_12.xer");
  EXPECT_TRUE(xer->bytes.ends_with("%E\r\n"));
  EXPECT_EQ(static_cast<std::size_t>(std::count(xer->bytes.begin(), xer->bytes.end(), '\n')),
            xer->lines);
  // The project's own code replaces the activity id in the file. Both texts are ASCII, so they can
  // be searched in the Windows-1256 bytes.
  EXPECT_NE(xer->bytes.find("\tK-1\t"), std::string::npos);
  EXPECT_EQ(xer->bytes.find("\tA\t"), std::string::npos);
  EXPECT_EQ(error_of(build_xer(db, 999, 46000, true)), "Query returned no rows");
}

}  // namespace
}  // namespace orvel
