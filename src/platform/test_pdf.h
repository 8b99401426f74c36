// For tests: a PDF made by hand from its objects, with the cross-reference
// table and trailer a reader needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvel::platform {

// The bytes of a PDF of OBJECTS (numbered from 1 in order, each a
// dictionary or a stream), whose trailer holds /Size and TRAILER ("/Root 1 0 R").
inline std::string pdf_of(const std::vector<std::string>& objects, const std::string& trailer) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : at) {
    std::string n = std::to_string(off);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace orvel::platform
