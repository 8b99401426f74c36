// The DXF reader: one ASCII DXF drawing file turned into a `DxfDrawing`, the
// flat two-dimensional description the page draws (lines, polylines, texts,
// circles and top-level block references, the layers used, a bounding box
// and a count of the entities left out).
//
// It is a pure function of one file: nothing is kept between calls. Only X
// and Y are read; the sections other than HEADER, BLOCKS and ENTITIES are
// passed over, so layers are known by the names the entities carry.
//
// Texts are UTF-8 when the file is; otherwise they are read by the code page
// the header names when it is Windows-1256 (ANSI_1256), else byte for byte as
// ISO-8859-1. Layer and block names have their "\U+XXXX" escapes decoded.
//
// The file is read whole and split into (code, value) pairs that are views
// into the file's bytes; blocks and layers are found through hash maps keyed
// by exact name. Block references nest at most six levels deep, and a
// drawing whose references multiply past kDxfMaxDrawn drawn elements is
// refused whole rather than drawn in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/payload/drawing.h"
#include "core/result.h"

namespace orvel {

inline constexpr std::string_view kDxfReadFailed = "تعذّرت قراءة الملف: ";
inline constexpr std::string_view kDxfBinary =
    "ملف DXF ثنائي (Binary) — احفظه من الأوتوكاد كـ DXF عادي (ASCII)";
inline constexpr std::string_view kDxfIsDwg = "ده ملف DWG مش DXF";
inline constexpr std::string_view kDxfMalformed = "الملف مش DXF سليم";
inline constexpr std::string_view kDxfTooManyDrawn =
    "اللوحة فيها عناصر كتير أوي بعد فك البلوكات (أكتر من 2,000,000) — مش هينفع تتفتح، "
    "بسّطها أو قسّمها وجرّب تاني";

// The largest file the reader takes in.
inline constexpr std::size_t kDxfMaxBytes = 256u << 20;
// The most elements one drawing may draw: every entity met while drawing
// counts 1, and every vertex of a polyline or hatch drawn inside a block
// counts 1 more, so neither nested references nor large blocks placed many
// times can multiply the work or the result without bound.
inline constexpr std::uint64_t kDxfMaxDrawn = 2'000'000;

// Reads the file at PATH. `file` is the last component of PATH.
Result<DxfDrawing> read_dxf(const std::string& path);

// The same over a file's bytes already in memory; `file` becomes FILE_NAME.
Result<DxfDrawing> read_dxf_bytes(std::string_view bytes, std::string file_name);

// The text of a TEXT, MTEXT or ATTRIB entity without its formatting codes:
// %%c %%d %%p as Ø ° ±, \P as a space, \U+XXXX as its character, a stacked
// fraction \S1/2; as "1/2", font, colour and size groups dropped, braces
// dropped; white space trimmed.
std::string clean_dxf_text(std::string_view raw);

// A point (x, y) is drawn at (a·x + c·y + e, b·x + d·y + f).
struct DxfTransform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// LOCAL applied first, OUTER second.
DxfTransform compose_transform(const DxfTransform& local, const DxfTransform& outer);

}  // namespace orvel
