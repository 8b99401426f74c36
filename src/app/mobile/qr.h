// QR codes drawn as SVG text, for the phone pairing link.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::mobile {

// The text as a QR Model 2 symbol (smallest version at level M, the level
// raised while it still fits, automatic mask) drawn as one line of SVG: a
// white square of the symbol's width plus a quiet zone of 2 modules on every
// side, and one black path of 1 by 1 squares, one per dark module. Fails
// with the generator's text when the text is too long for version 40.
Result<std::string> render_qr_svg(std::string_view text);

}  // namespace orvel::mobile
