#include "app/mobile/qr.h"

#include <exception>
#include <qrcodegen.hpp>

namespace orvel::mobile {

Result<std::string> render_qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  try {
    // One segment in the most compact mode for the whole text, the level
    // raised while the version holds it, the mask of lowest penalty.
    const QrCode qr = QrCode::encodeText(std::string(text).c_str(), QrCode::Ecc::MEDIUM);
    const int size = qr.getSize();
    const std::string n = std::to_string(size + 4);
    std::string out;
    out.reserve(160 + std::size_t(size) * std::size_t(size) * 10);
    out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )";
    out += n + ' ' + n;
    out += R"(" shape-rendering="crispEdges"><rect width=")";
    out += n + R"(" height=")" + n;
    out += R"(" fill="#fff"/><path d=")";
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (!qr.getModule(x, y)) continue;
        out += 'M';
        out += std::to_string(x + 2);
        out += ',';
        out += std::to_string(y + 2);
        out += "h1v1h-1z";
      }
    }
    out += R"(" fill="#000"/></svg>)";
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("الرابط أطول من إن يتعمل له QR: ") + e.what());
  }
}

}  // namespace orvel::mobile
