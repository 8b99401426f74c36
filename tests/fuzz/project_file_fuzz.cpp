// Fuzz target for the project-file reader: any text is either refused with
// one of the reader's own refusal texts (its table, so that a new refusal
// cannot drift from what is judged here) or answered with a document that holds the
// minimum a reader relies on (an object with an accepted format and a text
// code).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/project_file.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = orvel::check_project_file(text);
  if (!doc) {
    check(orvel::is_project_file_refusal(doc.error()));
    return 0;
  }
  check(doc->is_object());
  const orvel::json::Value* format = doc->find("format");
  check(format && format->is_string() &&
        (format->as_string() == orvel::kProjectFormat1 ||
         format->as_string() == orvel::kProjectFormat2));
  const orvel::json::Value* code = orvel::json_path(*doc, {"project", "code"});
  check(code && code->is_string());
  return 0;
}
