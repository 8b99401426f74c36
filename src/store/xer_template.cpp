/*
 * Turns an export template into compact JSON and back through the shared record codec.
 */
#include "store/xer_template.h"

namespace orvel {

std::string write_xer_template(const XerTemplate& xer) { return json::to_text(xer); }

Result<XerTemplate> read_xer_template(std::string_view text) {
  return json::from_text<XerTemplate>(text);
}

}  // namespace orvel
