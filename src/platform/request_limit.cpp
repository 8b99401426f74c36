#include "platform/request_limit.h"

#include <malloc.h>

namespace orvel::platform {
namespace {

// Requests from this size on give their memory back after they are answered.
constexpr std::size_t kLargeRequest = std::size_t{1} << 20;

// List elements and object members: one more than the commas outside
// strings, for each list or object (an upper bound on the values parsed).
std::size_t count_items(std::string_view text, std::size_t stop_after) {
  std::size_t items = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{') {
      if (++items > stop_after) break;
    }
  }
  return items;
}

}  // namespace

std::string request_too_long_text(const RequestLimits& limits) {
  return "invalid request: longer than " + std::to_string(limits.bytes) + " bytes";
}

Status check_request(std::string_view text, const RequestLimits& limits) {
  if (text.size() > limits.bytes) return fail(request_too_long_text(limits));
  if (count_items(text, limits.items) > limits.items)
    return fail("invalid request: more than " + std::to_string(limits.items) +
                " list elements and object members");
  return ok();
}

void release_request_memory(std::size_t request_bytes) {
  if (request_bytes >= kLargeRequest) ::malloc_trim(0);
}

}  // namespace orvel::platform
