// Fuzz target for the MS Project XML reader of the consultant's programme.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "consultant_fuzz_check.h"
#include "store/consultant_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvel::fuzz::check_programme(orvel::read_consultant_mspdi(bytes, "f.xml"));
  return 0;
}
