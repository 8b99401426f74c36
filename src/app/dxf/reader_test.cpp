/*
 * These tests build small DXF texts in memory, hand them to the reader and compare the drawing or
 * the error message that comes back. Lists of (code, value) pairs are joined into sections by
 * `dxf` and turned into text by `join`; `read_ok` and `read_err` then run the reader and unwrap
 * the drawing or the message. The result vectors are flat, so many checks index by position: a
 * line takes five numbers (layer index, x1, y1, x2, y2) and a circle four. Layer indexes follow
 * the order in which the reader first meets the layers, which makes the order of entities in a
 * test part of what it checks. Only the last test touches the disk.
 */
#include "app/dxf/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using Pairs = std::vector<std::pair<int, std::string>>;

// Each pair becomes two lines, so {0, "EOF"} gives "0\nEOF\n". The closing newline matters to
// tests that append to the result: what they add starts on a line of its own.
std::string join(const Pairs& pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) {
    out += std::to_string(code) + "\n" + value + "\n";
  }
  return out;
}

// A file with the given entities, and blocks when any are given.
std::string dxf(const Pairs& entities, const Pairs& blocks = {}, const Pairs& header = {}) {
  Pairs all;
  if (!header.empty()) {
    all.insert(all.end(), {{0, "SECTION"}, {2, "HEADER"}});
    all.insert(all.end(), header.begin(), header.end());
    all.push_back({0, "ENDSEC"});
  }
  if (!blocks.empty()) {
    all.insert(all.end(), {{0, "SECTION"}, {2, "BLOCKS"}});
    all.insert(all.end(), blocks.begin(), blocks.end());
    all.push_back({0, "ENDSEC"});
  }
  // The ENTITIES section and the EOF pair are written even for an empty list, so `dxf({})` is a
  // well-formed drawing with nothing in it.
  all.insert(all.end(), {{0, "SECTION"}, {2, "ENTITIES"}});
  all.insert(all.end(), entities.begin(), entities.end());
  all.insert(all.end(), {{0, "ENDSEC"}, {0, "EOF"}});
  return join(all);
}

// A refused file records a test failure with its message, then yields an empty drawing so that the
// test can go on. Callers therefore check a size with ASSERT_EQ or use `at()` before relying on an
// element.
DxfDrawing read_ok(const std::string& text) {
  auto r = read_dxf_bytes(text, "t.dxf");
  EXPECT_TRUE(r) << r.error();
  return r.value_or(DxfDrawing{});
}

// A file that was read gives "read", which equals none of the error messages, so an unexpected
// success fails the caller's comparison.
std::string read_err(const std::string& text) {
  auto r = read_dxf_bytes(text, "t.dxf");
  return r ? std::string("read") : r.error();
}

// `std::to_string` writes a double with six decimals and no exponent: 2000000000 becomes
// "2000000000.000000". Values finer than a millionth would be lost here.
Pairs line(std::string layer, double x1, double y1, double x2, double y2) {
  return {{0, "LINE"},
          {8, std::move(layer)},
          {10, std::to_string(x1)},
          {20, std::to_string(y1)},
          {11, std::to_string(x2)},
          {21, std::to_string(y2)}};
}

// Joins lists end to end. A bare braced list cannot be an operand of +, which is why the tests
// spell out `Pairs{...}` around each piece.
Pairs operator+(Pairs a, const Pairs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case must yield exactly its own message, so the binary and DWG files have to be recognised
// before they are judged as malformed pairs.
TEST(DxfRead, RefusedFiles) {
  struct Case {
    const char* what;
    // Held as `std::string` because the DWG case contains NUL bytes: its `s` suffix keeps the full
    // length, where a plain literal would be cut at the first NUL. The overflow case uses
    // 2147483648, one more than the largest signed 32-bit value.
    std::string text;
    std::string_view error;
  } cases[] = {
      {"binary", "AutoCAD Binary DXF\r\n\x1a", kDxfBinary},
      {"dwg content", "AC1032\0\0\0"s, kDxfIsDwg},
      {"byte-order mark", "\xEF\xBB\xBF" + dxf({}), kDxfMalformed},
      {"letters in a code", "0\nSECTION\n2x\nENTITIES\n", kDxfMalformed},
      {"empty code line", "\n\n", kDxfMalformed},
      {"lone sign", "+\nX\n", kDxfMalformed},
      {"plus then minus", "+-1\nX\n", kDxfMalformed},
      {"32-bit overflow", "2147483648\nX\n", kDxfMalformed},
      {"junk after EOF", dxf({}) + "junk\nmore\n", kDxfMalformed},
  };
  for (const Case& c : cases) EXPECT_EQ(read_err(c.text), c.error) << c.what;
  // The last unpaired line is never looked at; white space around a code is.
  EXPECT_EQ(read_ok(dxf({}) + "junk").skipped, 0u);
  // The code "-0" counts as 0, and the carriage return before the newline is trimmed with the
  // other white space. The second code starts with a UTF-8 NO-BREAK SPACE; the literal is split
  // after it because a hex escape would otherwise swallow the digit 0 that follows.
  EXPECT_EQ(read_ok(" \t-0 \r\nX\n\xC2\xA0"
                    "0\nY\n")
                .skipped,
            0u);
}

// A drawing without a usable $INSUNITS has units 0. The value must be a whole number, so "4.5"
// gives 0 rather than 4, and when the variable appears twice the later value wins.
TEST(DxfRead, UnitsAndEmptyBox) {
  EXPECT_EQ(read_ok(dxf({})).units, 0);
  EXPECT_EQ(read_ok(dxf({}, {}, {{9, "$INSUNITS"}, {70, "4"}})).units, 4);
  EXPECT_EQ(read_ok(dxf({}, {}, {{9, "$INSUNITS"}, {70, " +6 "}})).units, 6);
  EXPECT_EQ(read_ok(dxf({}, {}, {{9, "$INSUNITS"}, {70, "4.5"}})).units, 0);
  EXPECT_EQ(read_ok(dxf({}, {}, {{9, "$INSUNITS"}, {70, "4"}, {9, "$INSUNITS"}, {70, "1"}})).units,
            1);
  // Texts and hatches offer no point to the box.
  DxfDrawing d = read_ok(dxf({{0, "TEXT"}, {8, "T"}, {10, "50"}, {20, "60"}, {1, "x"}}));
  // {0, 0, 1, 1} is the box of a drawing in which no point was offered, so the text at (50, 60)
  // has left no trace in it.
  EXPECT_EQ(d.bbox, (std::array<double, 4>{0, 0, 1, 1}));
  EXPECT_EQ(d.texts.size(), 1u);
  // Lines that end in carriage returns only are one line: no pair at all.
  d = read_ok("0\rSECTION\r2\rENTITIES\r");
  EXPECT_TRUE(d.layers.empty());
  EXPECT_EQ(d.bbox, (std::array<double, 4>{0, 0, 1, 1}));
}

// The limit works on single points, not on whole lines. In the second drawing the near end (0, 0)
// is boxed while the far end is dropped with both its coordinates: its y of 5 would otherwise show
// as the top. The resulting {0, 0, 0, 0} also differs from the {0, 0, 1, 1} of a drawing with no
// boxed point.
TEST(DxfRead, LinesBeyondTheBoxLimitAreKeptButNotBoxed) {
  DxfDrawing d = read_ok(dxf(line("W", 0, 0, 2000000000, 5) + line("W", -1, -2, 3, 4)));
  ASSERT_EQ(d.lines.size(), 10u);
  EXPECT_EQ(d.lines[3], 2000000000.0);
  EXPECT_EQ(d.bbox, (std::array<double, 4>{-1, -2, 3, 4}));
  d = read_ok(dxf(line("W", 0, 0, 2000000000, 5)));
  EXPECT_EQ(d.bbox, (std::array<double, 4>{0, 0, 0, 0}));
}

// Text that is not entirely a number reads as 0 instead of refusing the file, so "1e" does not
// become 1 and "0x10" is not taken as hexadecimal. Values too large for a double become infinity,
// and ones too small become zero.
TEST(DxfRead, NumbersAndIntegers) {
  // Read through text heights, which no transform mixes with another value.
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"2.5", 2.5},   {" +3 ", 3},       {"-1e2", -100},
      {"1.", 1},      {".5e1", 5},       {"1e400", INFINITY},
      {"-1e-400", 0}, {"INF", INFINITY}, {"-Infinity", -INFINITY},
      {"abc", 0},     {"0x10", 0},       {"nan(1)", 0},
      {"1e", 0},      {"++1", 0},        {"+-1", 0},
      {"", 0},        {"1 2", 0},
  };
  for (const Case& c : cases) {
    // The text "t" is needed: a TEXT that cleans to nothing is left out, and there would be no
    // height to look at.
    DxfDrawing d = read_ok(dxf({{0, "TEXT"}, {40, c.text}, {1, "t"}}));
    EXPECT_EQ(d.texts.at(0).h, c.value) << c.text;
  }
  // NaN is unequal to itself, so this case cannot sit in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(read_ok(dxf({{0, "TEXT"}, {40, "NaN"}, {1, "t"}})).texts.at(0).h));
  // Integer codes: a sign, digits and nothing else; 67 = 1 is paper space.
  for (const char* paper : {"1", "+1", " 1 "}) {
    EXPECT_TRUE(read_ok(dxf({{0, "POINT"}, {67, paper}})).layers.empty()) << paper;
  }
  for (const char* model : {"1.0", "01x", "0", "-1"}) {
    // Here the point stays in model space, where its kind is not drawn and it is counted as
    // skipped. "1.0" and "01x" are not whole numbers, so neither is taken as 1.
    EXPECT_EQ(read_ok(dxf({{0, "POINT"}, {67, model}})).skipped, 1u) << model;
  }
}

// Broken escapes are treated by how they break. A surrogate half such as D800, or four characters
// that are not all hexadecimal, vanishes whole, while "\U+06" is too short to be an escape and
// loses only its backslash. A font group without its semicolon swallows the rest of the text, and
// a lone backslash at the end is kept.
TEST(DxfRead, TextCleaning) {
  // The stacked fraction accepts "#" and "^" as well as "/" and writes all three as "/". In
  // "\Lund\l\Oo\o\K\k" only the switches go, leaving "und" and "o", hence "undo".
  struct Case {
    std::string_view raw, clean;
  } cases[] = {
      {"%%c20", "Ø20"},
      {"100%%d", "100°"},
      {"%%P0.5", "±0.5"},
      {"A%%%B", "A B"},
      {"50%", "50%"},
      {"x%%", "x%%"},
      {"a\\Pb", "a b"},
      {"\\U+0627\\u+0644", "ال"},
      {"\\U+D800x", "x"},
      {"\\U+00G1x", "x"},
      {"\\U+06", "U+06"},
      {"{\\fArial|b0;ef}\\Pgh", "ef gh"},
      {"\\H2.5x;big", "big"},
      {"\\pxqc;para", "para"},
      {"\\Lund\\l\\Oo\\o\\K\\k", "undo"},
      {"\\\\ \\{ \\} \\~ \\S", "\\ { } ~ S"},
      {"عرض \\S1/2; م", "عرض 1/2 م"},
      {"\\S3#4;\\S+0.1^-0.2;", "3/4+0.1/-0.2"},
      {"end\\", "end\\"},
      {"\\fno semicolon", ""},
      {"  {}  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_dxf_text(c.raw), c.clean) << c.raw;
}

TEST(DxfRead, TextsMtextAndAttributes) {
  DxfDrawing d = read_ok(dxf({
      {0, "MTEXT"}, {8, "T"},  {10, "1"},  {20, "2"},
      {40, "0.5"},  {3, "ab"}, {3, "cd"},  {1, "{\\fArial|b0;ef}\\Pgh"},
      {0, "TEXT"},  {8, "T"},  {10, "1"},  {20, "1"},
      {11, "7"},    {21, "8"}, {72, "1"},  {1, "%%c20"},
      {0, "TEXT"},  {8, "E"},  {1, "   "}, {0, "TEXT"},
      {8, "F"},     {11, "9"}, {21, "9"},  {1, "left"},
  }));
  // Four texts go in and three come out: the one holding only spaces is dropped.
  ASSERT_EQ(d.texts.size(), 3u);
  // The code 3 pieces come first and code 1 ends the text: "ab", "cd", then "ef", with \P as the
  // space before "gh".
  EXPECT_EQ(d.texts[0].s, "abcdef gh");
  EXPECT_EQ(d.texts[0].h, 0.5);
  EXPECT_EQ(d.texts[1].s, "Ø20");
  EXPECT_EQ(d.texts[1].x, 7);  // justified: the second point
  EXPECT_EQ(d.texts[2].x, 0);  // not justified: the first point
  // A text that cleans to nothing still gives its layer an index.
  EXPECT_EQ(d.layers, (std::vector<std::string>{"T", "E", "F"}));
}

// An arc runs counterclockwise from its start angle to its end angle. From 350 to 10 it has to
// pass through 0 and sweep 20 degrees, not go back through 180. Nine points make 18 numbers, so
// p[8] and p[9] are the fifth point, half way along.
TEST(DxfRead, ArcsBecomeNinePoints) {
  auto arc = [](std::string s, std::string e) {
    return dxf({{0, "ARC"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, s}, {51, e}});
  };
  DxfDrawing d = read_ok(arc("350", "10"));
  ASSERT_EQ(d.polys.size(), 1u);
  // This refers into `d`, so it must not be used once `d` is assigned again in the loop below.
  const std::vector<double>& p = d.polys[0].p;
  ASSERT_EQ(p.size(), 18u);
  // `atan2` answers between -180 and 180 degrees, so the start angle 350 shows up as -10.
  EXPECT_NEAR(std::atan2(p[1], p[0]) * 180 / M_PI, -10, 1e-9);
  EXPECT_NEAR(std::atan2(p[9], p[8]) * 180 / M_PI, 0, 1e-9);
  EXPECT_NEAR(std::atan2(p[17], p[16]) * 180 / M_PI, 10, 1e-9);
  EXPECT_FALSE(d.polys[0].c);
  // Equal angles, or none given, mean a full turn: the first and ninth points coincide. The check
  // that the fifth point is the negative of the first holds only because both arcs are centred on
  // the origin.
  for (const std::string& text : {arc("30", "30"), dxf({{0, "ARC"}, {40, "2"}})}) {
    d = read_ok(text);
    const std::vector<double>& full = d.polys.at(0).p;
    EXPECT_NEAR(full[0], full[16], 1e-12);
    EXPECT_NEAR(full[1], full[17], 1e-12);
    EXPECT_NEAR(full[8], -full[0], 1e-12);  // half way round
  }
}

TEST(DxfRead, Polylines) {
  // Three x values and two y values: two vertices; an x that is no number
  // is left out, so the others pair up with the first y values.
  DxfDrawing d = read_ok(dxf({{0, "LWPOLYLINE"},
                              {70, "1"},
                              {10, "1"},
                              {20, "2"},
                              {10, "3"},
                              {20, "4"},
                              {10, "5"},
                              {0, "LWPOLYLINE"},
                              {10, "1"},
                              {20, "2"},
                              {10, "x"},
                              {20, "4"},
                              {10, "5"},
                              {20, "6"},
                              {0, "LWPOLYLINE"},
                              {10, "1"},
                              {20, "2"}}));
  // The third polyline has a single vertex and gives nothing to draw.
  ASSERT_EQ(d.polys.size(), 2u);
  EXPECT_TRUE(d.polys[0].c);
  EXPECT_EQ(d.polys[0].p, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(d.polys[1].c);
  EXPECT_EQ(d.polys[1].p, (std::vector<double>{1, 2, 5, 4}));

  // The old-style POLYLINE carries its vertices as separate entities. It takes each VERTEX up to
  // the SEQEND, so the one at (9, 9) belongs to nothing and is counted as skipped.
  d = read_ok(dxf({{0, "POLYLINE"},
                   {8, "P"},
                   {70, "1"},
                   {0, "VERTEX"},
                   {10, "0"},
                   {20, "0"},
                   {0, "VERTEX"},
                   {10, "1"},
                   {20, "0"},
                   {0, "VERTEX"},
                   {10, "1"},
                   {20, "1"},
                   {0, "SEQEND"},
                   {0, "VERTEX"},
                   {10, "9"},
                   {20, "9"}}));
  ASSERT_EQ(d.polys.size(), 1u);
  EXPECT_TRUE(d.polys[0].c);
  EXPECT_EQ(d.polys[0].p, (std::vector<double>{0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(d.skipped, 1u);  // the VERTEX that no POLYLINE took
}

// Four boundary paths are given and two are drawn. In code 92 the bit of value 2 marks a polyline
// boundary: the path with 92 = 1 lacks it, and the path with 92 = 3 has it but holds only two
// vertices. The code 42 value between the first path's vertices must not disturb their pairing.
TEST(DxfRead, HatchPolylineBoundaries) {
  DxfDrawing d = read_ok(dxf({
      {0, "HATCH"}, {8, "H"},  {92, "2"}, {93, "4"}, {10, "0"},
      {20, "0"},    {10, "4"}, {20, "0"}, {42, "0"}, {10, "4"},
      {20, "3"},    {10, "0"}, {20, "3"}, {92, "1"}, {93, "9"},
      {10, "7"},    {20, "7"}, {92, "3"}, {93, "2"}, {10, "1"},
      {20, "1"},    {10, "2"}, {20, "2"}, {92, "2"}, {93, "18446744073709551615"},
      {10, "5"},    {20, "5"}, {10, "6"}, {20, "5"}, {10, "6"},
      {30, "x"},
  }));
  ASSERT_EQ(d.polys.size(), 2u);
  EXPECT_TRUE(d.polys[0].c);
  EXPECT_EQ(d.polys[0].p, (std::vector<double>{0, 0, 4, 0, 4, 3, 0, 3}));
  // A count far beyond what the entity holds stops at its end; a y that is
  // no number reads as 0.
  EXPECT_EQ(d.polys[1].p, (std::vector<double>{5, 5, 6, 5, 6, 0}));
  EXPECT_EQ(d.skipped, 0u);
  EXPECT_EQ(d.bbox, (std::array<double, 4>{0, 0, 1, 1}));
}

TEST(DxfRead, PaperSpaceAndUnknownKinds) {
  DxfDrawing d = read_ok(
      dxf(Pairs{{0, "LINE"}, {67, "1"}, {8, "PAPER"}} +
              Pairs{{0, "line"}, {8, "low"}, {0, "POINT"}, {8, "P"}} +
              Pairs{{0, "INSERT"}, {8, "I"}, {2, "*Paper_Space"}},
          Pairs{{0, "BLOCK"}, {2, "*Paper_Space"}} + line("0", 0, 0, 1, 1) + Pairs{{0, "ENDBLK"}}));
  // Neither skipped entity registers its layer, nor does the paper-space line. The reference does,
  // although nothing is drawn for it.
  EXPECT_EQ(d.layers, std::vector<std::string>{"I"});
  // Kind names are matched by exact case, so "line" is as unknown as POINT here. The paper-space
  // LINE is left out without being counted.
  EXPECT_EQ(d.skipped, 2u);
  // The referenced block does hold a line, so an empty list shows that a paper-space block is not
  // drawn through a reference.
  EXPECT_TRUE(d.lines.empty());
  EXPECT_TRUE(d.inserts.empty());
}

TEST(DxfRead, BlockReferencePlacement) {
  // Base (1, 1), inserted at (10, 20), scale 2, rotated 90 degrees: the
  // block point (2, 1) lands at (10, 22).
  Pairs blocks = Pairs{{0, "BLOCK"}, {2, "B"}, {10, "1"}, {20, "1"}} + line("0", 2, 1, 1, 1) +
                 Pairs{{0, "CIRCLE"}, {8, "C"}, {10, "1"}, {20, "1"}, {40, "0.5"}} +
                 Pairs{{0, "ATTDEF"}, {0, "ENDBLK"}};
  // The block point (2, 1) less the base (1, 1) is (1, 0); scaled by 2 it is (2, 0), turned by 90
  // degrees (0, 2), and moved by (10, 20) it lands at (10, 22). The line's other end is the base
  // point itself and lands on the insertion point. Applying these steps in another order would
  // give other results.
  DxfDrawing d = read_ok(dxf({{0, "INSERT"},
                              {8, "DOORS"},
                              {2, "B"},
                              {10, "10"},
                              {20, "20"},
                              {41, "2"},
                              {42, "2"},
                              {50, "90"}},
                             blocks));
  ASSERT_EQ(d.lines.size(), 5u);
  EXPECT_EQ(d.lines[0], 0.0);  // layer "0" inside the block takes the reference's layer
  EXPECT_NEAR(d.lines[1], 10, 1e-9);
  EXPECT_NEAR(d.lines[2], 22, 1e-9);
  EXPECT_NEAR(d.lines[3], 10, 1e-9);
  EXPECT_NEAR(d.lines[4], 20, 1e-9);
  ASSERT_EQ(d.circles.size(), 4u);
  EXPECT_EQ(d.circles[3], 1.0);  // radius times the scale factor
  EXPECT_EQ(d.layers, (std::vector<std::string>{"DOORS", "C"}));
  EXPECT_EQ(d.skipped, 1u);  // the ATTDEF, once per placement
  ASSERT_EQ(d.inserts.size(), 1u);
  EXPECT_EQ(d.inserts[0].b, "B");
  EXPECT_EQ(d.inserts[0].x, 10);
  // The circle, centred at (10, 20) with radius 1, sets the left, bottom and right sides. The top
  // is 22 because the line reaches beyond the circle's 21.
  EXPECT_NEAR(d.inserts[0].bb[0], 9, 1e-9);
  EXPECT_NEAR(d.inserts[0].bb[1], 19, 1e-9);
  EXPECT_NEAR(d.inserts[0].bb[2], 11, 1e-9);
  EXPECT_NEAR(d.inserts[0].bb[3], 22, 1e-9);
}

TEST(DxfRead, AttributesNestingAndDepth) {
  // OUTER refers to INNER before INNER is defined, so the blocks have to be gathered before any
  // reference is resolved. NEVER_CLOSED has no ENDBLK.
  Pairs blocks =
      Pairs{{0, "BLOCK"}, {2, "OUTER"}} + Pairs{{0, "INSERT"}, {2, "INNER"}, {10, "5"}, {20, "0"}} +
      Pairs{{0, "ENDBLK"}, {0, "BLOCK"}, {2, "INNER"}} + line("0", 0, 0, 1, 0) +
      Pairs{{0, "ENDBLK"}, {0, "BLOCK"}, {2, "SELF"}} + line("0", 0, 0, 1, 0) +
      Pairs{{0, "INSERT"}, {2, "SELF"}, {0, "ENDBLK"}} + Pairs{{0, "BLOCK"}, {2, "NEVER_CLOSED"}};
  DxfDrawing d = read_ok(dxf(Pairs{{0, "INSERT"}, {8, "A"}, {2, "MISSING"}, {66, "1"}} +
                                 Pairs{{0, "ATTRIB"}, {8, "0"}, {1, "D1"}} +
                                 Pairs{{0, "ATTRIB"}, {8, "X"}, {1, "D2"}, {0, "SEQEND"}} +
                                 Pairs{{0, "INSERT"}, {8, "O"}, {2, "OUTER"}} +
                                 Pairs{{0, "INSERT"}, {8, "S"}, {2, "SELF"}} +
                                 Pairs{{0, "INSERT"}, {2, "NEVER_CLOSED"}},
                             blocks));
  // The attributes are drawn even though their reference names a block that does not exist.
  ASSERT_EQ(d.texts.size(), 2u);
  EXPECT_EQ(d.texts[0].s, "D1");
  EXPECT_EQ(d.texts[0].l, 0u);  // layer "0" of an attribute takes the reference's layer
  EXPECT_EQ(d.texts[1].l, 1u);
  EXPECT_EQ(d.skipped, 0u);  // the SEQEND was taken
  // OUTER draws INNER's line; only the top-level reference is listed.
  ASSERT_EQ(d.inserts.size(), 2u);
  EXPECT_EQ(d.inserts[0].b, "OUTER");
  EXPECT_EQ(d.inserts[0].bb, (std::array<double, 4>{5, 0, 6, 0}));
  // SELF draws itself six levels deep and stops.
  EXPECT_EQ(d.inserts[1].b, "SELF");
  // One line comes from INNER through OUTER and six from SELF, at five numbers each: 35 in all.
  EXPECT_EQ(d.lines.size(), 5u * (1 + 6));
  // Layer "0" comes last, from the reference to NEVER_CLOSED, which names no layer. The nested
  // references and lines on "0" take the layer of the outer reference, otherwise "0" would stand
  // before "S".
  EXPECT_EQ(d.layers, (std::vector<std::string>{"A", "X", "O", "S", "0"}));
}

TEST(DxfRead, ByteDecoding) {
  // Windows-1256 bytes are not UTF-8: every byte reads as its own number.
  DxfDrawing d = read_ok(dxf({{0, "TEXT"}, {8, "\xC7\xE1"}, {1, "\xC7 \\U+0627"}}));
  // C7 opens a two-byte UTF-8 sequence that E1 cannot continue, so the file is not UTF-8. With no
  // code page in the header, the bytes become U+00C7 and U+00E1.
  EXPECT_EQ(d.layers, std::vector<std::string>{"\u00C7\u00E1"});
  EXPECT_EQ(d.texts.at(0).s, "\u00C7 \u0627");
  // In such a file NO-BREAK SPACE is white space around a number.
  d = read_ok(dxf({{0, "LINE"},
                   {8, "\xE1"},
                   {10,
                    "\xA0"
                    "7\xA0"}}));
  EXPECT_EQ(d.lines.at(1), 7);
  // UTF-8 stays as it is, ideographic space trimmed around a number.
  d = read_ok(dxf({{0, "LINE"}, {8, "جدار"}, {10, "\u30008"}}));
  EXPECT_EQ(d.layers, std::vector<std::string>{"جدار"});
  EXPECT_EQ(d.lines.at(1), 8);
}

// A file that is not UTF-8 and whose header names the Arabic code page is
// read by that code page; one naming another keeps the byte-for-byte reading.
// Layer names have their \U+ escapes decoded, as texts do.
TEST(DxfRead, ArabicCodePageAndEscapedNames) {
  const Pairs entities = {{0, "TEXT"},
                          {8, "\xCC\xCF\xD1\xC7\xE4"},
                          {1, "\xC8\xC7\xC8 \\U+4E2D"},
                          {0, "LINE"},
                          {8, "\\U+0646\\U+0635 \\U+D800x"}};
  // The code page name is matched without regard to case or surrounding spaces, and it is found
  // although another header variable comes first.
  DxfDrawing d = read_ok(
      dxf(entities, {}, {{9, "$ACADVER"}, {1, "AC1015"}, {9, "$DWGCODEPAGE"}, {3, " ansi_1256 "}}));
  EXPECT_EQ(d.layers, (std::vector<std::string>{"جدران", "نص x"}));
  // The last character does not exist in Windows-1256, so it can only have come through its
  // escape.
  EXPECT_EQ(d.texts.at(0).s, "باب 中");
  d = read_ok(dxf(entities, {}, {{9, "$DWGCODEPAGE"}, {3, "ANSI_1252"}}));
  EXPECT_EQ(d.layers.at(0), "\u00CC\u00CF\u00D1\u00C7\u00E4");
  // A UTF-8 file stays UTF-8 whatever its header says.
  d = read_ok(dxf({{0, "LINE"}, {8, "جدار"}}, {}, {{9, "$DWGCODEPAGE"}, {3, "ANSI_1256"}}));
  EXPECT_EQ(d.layers, std::vector<std::string>{"جدار"});
}

// The levels L0 to L5 just fit the nesting limit of six, so depth alone does not stop the work.
// Thirty references at the top, thirty in each of five levels and thirty lines in L5 would make
// 30^7, about 21.9 billion lines, from a file of a few hundred entities.
TEST(DxfRead, ReferenceBombIsRefusedWhole) {
  // Thirty references a level, six levels: far more than may be drawn.
  Pairs blocks;
  for (int level = 0; level < 6; ++level) {
    blocks.insert(blocks.end(), {{0, "BLOCK"}, {2, "L" + std::to_string(level)}});
    for (int i = 0; i < 30; ++i) {
      if (level == 5) {
        Pairs l = line("0", i, 0, i, 1);
        blocks.insert(blocks.end(), l.begin(), l.end());
      } else {
        blocks.insert(blocks.end(), {{0, "INSERT"}, {2, "L" + std::to_string(level + 1)}});
      }
    }
    blocks.push_back({0, "ENDBLK"});
  }
  Pairs top;
  for (int i = 0; i < 30; ++i) top.insert(top.end(), {{0, "INSERT"}, {2, "L0"}});
  EXPECT_EQ(read_err(dxf(top, blocks)), kDxfTooManyDrawn);
  // One large polyline placed many times counts its vertices too.
  Pairs big = {{0, "BLOCK"}, {2, "BIG"}, {0, "LWPOLYLINE"}};
  for (int i = 0; i < 100000; ++i) big.insert(big.end(), {{10, "1"}, {20, "2"}});
  big.push_back({0, "ENDBLK"});
  Pairs many;
  // Each placement costs the reference, the polyline and 100,000 vertices: 25 of them come to
  // 2,500,050, over the limit of 2,000,000.
  for (int i = 0; i < 25; ++i) many.insert(many.end(), {{0, "INSERT"}, {2, "BIG"}});
  EXPECT_EQ(read_err(dxf(many, big)), kDxfTooManyDrawn);
  // Each reference takes two pairs, so this keeps 15 of them, which cost 1,500,030 and stay within
  // the limit.
  many.resize(2 * 15);
  EXPECT_EQ(read_ok(dxf(many, big)).polys.size(), 15u);
}

TEST(DxfRead, FilesFromDisk) {
  const fs::path dir = platform::fresh_test_dir("dxf");
  const std::string text = dxf(line("W", 0, 0, 1, 1));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / "plan.dxf") << text;
  auto d = read_dxf((dir / "plan.dxf").string());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->file, "plan.dxf");
  // The layer index in `lines` is written as 0.0 because it shares one list of doubles with the
  // coordinates; `units` and `skipped` are written as integers.
  EXPECT_EQ(json::to_text(*d),
            R"({"file":"plan.dxf","units":0,"layers":["W"],"lines":[0.0,0.0,0.0,1.0,1.0],)"
            R"("polys":[],"texts":[],"circles":[],"inserts":[],"bbox":[0.0,0.0,1.0,1.0],)"
            R"("skipped":0})");
  auto missing = read_dxf((dir / "missing.dxf").string());
  EXPECT_EQ(missing.error(), std::string(kDxfReadFailed) + "No such file or directory");
  EXPECT_EQ(read_dxf(dir.string()).error(), std::string(kDxfReadFailed) + "Is a directory");
  // A link to a device never ends: it is refused before anything is read.
  fs::create_symlink("/dev/zero", dir / "zero.dxf");
  EXPECT_EQ(read_dxf((dir / "zero.dxf").string()).error(),
            std::string(kDxfReadFailed) + "Not a regular file");
  // Opening a FIFO for reading normally blocks until a writer appears. No one writes to this one,
  // so a reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.dxf").c_str(), 0600), 0);
  EXPECT_EQ(read_dxf((dir / "fifo.dxf").string()).error(),
            std::string(kDxfReadFailed) + "Not a regular file");
  // `remove_all` deletes the symbolic link itself and does not follow it to the device. An ASSERT
  // that fails earlier leaves the test before this line, and the directory stays behind.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
