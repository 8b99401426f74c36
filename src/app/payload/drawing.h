// A drawing read from a DXF file, reduced to what the page draws, and a
// drawing sheet read as an attachment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

struct DxfPoly {
  uint64_t l = 0;  // layer index
  bool c = false;  // closed
  std::vector<double> p;
};

struct DxfText {
  uint64_t l = 0;
  double x = 0;
  double y = 0;
  double h = 0;
  std::string s;
};

struct DxfInsert {
  uint64_t l = 0;
  std::string b;
  double x = 0;
  double y = 0;
  std::array<double, 4> bb{};
};

struct DxfDrawing {
  std::string file;
  int32_t units = 0;
  std::vector<std::string> layers;
  std::vector<double> lines;  // layer index, x1, y1, x2, y2 per line
  std::vector<DxfPoly> polys;
  std::vector<DxfText> texts;
  std::vector<double> circles;  // layer index, x, y, radius per circle
  std::vector<DxfInsert> inserts;
  std::array<double, 4> bbox{0, 0, 1, 1};
  uint64_t skipped = 0;
};

// A drawing sheet (PDF or image) read for the assistant.
struct DrawingFile {
  std::string name;  // the file name with its extension
  std::string mime;
  std::string b64;  // the whole content, standard Base64
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(DxfPoly, field("l", &T::l), field("c", &T::c), field("p", &T::p))
ORVEL_JSON_RECORD(DxfText, field("l", &T::l), field("x", &T::x), field("y", &T::y),
                  field("h", &T::h), field("s", &T::s))
ORVEL_JSON_RECORD(DxfInsert, field("l", &T::l), field("b", &T::b), field("x", &T::x),
                  field("y", &T::y), field("bb", &T::bb))
ORVEL_JSON_RECORD(DxfDrawing, field("file", &T::file), field("units", &T::units),
                  field("layers", &T::layers), field("lines", &T::lines), field("polys", &T::polys),
                  field("texts", &T::texts), field("circles", &T::circles),
                  field("inserts", &T::inserts), field("bbox", &T::bbox),
                  field("skipped", &T::skipped))
ORVEL_JSON_RECORD(DrawingFile, field("name", &T::name), field("mime", &T::mime),
                  field("b64", &T::b64))

}  // namespace orvel
