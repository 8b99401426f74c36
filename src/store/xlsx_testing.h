// For tests: small xlsx workbooks built in memory with libzip.
#pragma once

#include <zip.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orvel::testing_support {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding the entries, deflated, in memory.
inline std::string make_zip(const ZipEntries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_open_from_source takes over one reference and zip_close releases it, so this extra one
  // keeps the buffer alive for reading the finished bytes back.
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : entries) {
    // The 0 means libzip neither copies nor frees the data: it points into `entries`, which must
    // stay unchanged until zip_close.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // The entries are compressed and the archive is written into `buffer` only here, so the size and
  // bytes can be read only after this call.
  zip_close(z);
  std::string out;
  zip_source_open(buffer);
  // Seeking to the end makes the tell below give the archive's full length; the second seek goes
  // back to byte 0 for the read.
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  // Drops the reference kept above, the last one, which frees the buffer; `out` holds its own copy
  // by now.
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

struct WorkbookParts {
  std::string sheet_data;  // the rows inside <sheetData>
  // A cell with t="s" names its text by position here, counted from 0: <v>1</v> is the second
  // string.
  std::vector<std::string> shared;
  std::string num_fmts;                                                // <numFmt> elements
  // A cell's s attribute is a position in this list, from 0, so a replacement list must keep the
  // order its cells count on.
  std::string cell_xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>";  // style 1: a date
  bool date1904 = false;
  // Empties only the workbook's sheet list; the sheet parts and their relations are still written.
  bool no_sheets = false;
};

inline std::string shared_strings_xml(const std::vector<std::string>& strings) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Strings go in unescaped, so a literal & or < must arrive as an entity, and markup in a string
  // becomes part of the XML.
  for (const std::string& s : strings) out += "<si><t>" + s + "</t></si>";
  return out + "</sst>";
}

// The parts of a workbook as a spreadsheet program writes them.
inline ZipEntries workbook_entries(const WorkbookParts& p) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Each r:id is looked up in xl/_rels/workbook.xml.rels, not in _rels/.rels, whose own rId1 is
  // unrelated.
  std::string sheets = p.no_sheets ? "<sheets/>"
                                   : "<sheets><sheet name=\"Plan\" sheetId=\"1\" r:id=\"rId1\"/>"
                                     "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId9\"/></sheets>";
  // The two sheet targets cover both path forms: "worksheets/sheet1.xml" is relative to xl/, while
  // "/xl/worksheets/sheet2.xml" starts at the package root.
  return {
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" Type=\"" +
                          rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                              rel + "\">" +
                              (p.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
                              sheets + "</workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\"?><Relationships>"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId9\" Type=\"" +
           rel +
           "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" +
           rel +
           "/styles\" Target=\"styles.xml\"/>"
           "</Relationships>"},
      {"xl/sharedStrings.xml", shared_strings_xml(p.shared)},
      {"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main + "\"><numFmts>" +
                            p.num_fmts + "</numFmts><cellXfs>" + p.cell_xfs +
                            "</cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + main +
                                       "\"><sheetData>" + p.sheet_data +
                                       "</sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
  };
}

inline std::string make_workbook(const WorkbookParts& p) { return make_zip(workbook_entries(p)); }

}  // namespace orvel::testing_support
