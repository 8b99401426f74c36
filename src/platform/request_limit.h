// How large one request of the page (or one headless line) may be. Both
// shells check a request against these limits before they parse it, and
// refuse a larger one with an error reply; nothing of it reaches a command.
//
// The largest legitimate request is an assistant request carrying a drawing
// sheet: a file of up to 83,886,080 bytes (80 MiB) travels in it as base64,
// 111,848,108 bytes, beside the request's own few kilobytes. 128 MiB takes
// that with room to spare. Every other request is small; the number of
// items (list elements and object members) bounds what the parsed form of a
// request holds in memory, about 40 bytes per item, whatever its text size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::platform {

struct RequestLimits {
  std::size_t bytes = std::size_t{128} << 20;
  std::size_t items = 1'000'000;
};

// The refusal of a request longer than LIMITS.bytes.
std::string request_too_long_text(const RequestLimits& limits);

// Checks TEXT, a request's JSON text, against both limits without parsing it.
Status check_request(std::string_view text, const RequestLimits& limits = {});

// After a large request: hands the memory it used back to the system.
void release_request_memory(std::size_t request_bytes);

}  // namespace orvel::platform
