/*
 * Checks the SVG text that render_qr_svg returns, by its exact opening and ending and by walking
 * the path square by square, then tries both ends of the length range: a text too long to encode
 * and a four-digit one.
 */
#include "app/mobile/qr.h"

#include <gtest/gtest.h>

#include <charconv>

namespace orvel::mobile {
namespace {

TEST(QrSvg, APairingLinkIsVersionFiveDrawnWithAQuietZoneOfTwo) {
  for (const std::string host : {"1.2.3.4", "192.168.100.200"}) {
    const std::string url =
        "http://" + host + ":8765/#t=" + std::string(48, 'a');  // 72 to 79 characters
    auto svg = render_qr_svg(url);
    ASSERT_TRUE(svg) << svg.error();
    // Version 5 is 37 modules wide, so the view box is 37 + 2 * 2 = 41 and the top left finder
    // pattern starts at 2,2.
    EXPECT_TRUE(svg->starts_with(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 41 41" shape-rendering="crispEdges">)"
        R"(<rect width="41" height="41" fill="#fff"/><path d="M2,2h1v1h-1zM3,2h1v1h-1z)"))
        << svg->substr(0, 200);
    EXPECT_TRUE(svg->ends_with(R"(h1v1h-1z" fill="#000"/></svg>)"));
    EXPECT_EQ(svg->find('\n'), std::string::npos);
    // Every step is one module inside the symbol: "M<x>,<y>h1v1h-1z".
    std::string_view path(*svg);
    path = path.substr(path.find(" d=\"") + 4);
    path = path.substr(0, path.find('"'));
    int modules = 0;
    while (!path.empty()) {
      ASSERT_EQ(path[0], 'M');
      int x = 0, y = 0;
      auto [after_x, ex] = std::from_chars(path.data() + 1, path.data() + path.size(), x);
      ASSERT_EQ(*after_x, ',');
      auto [after_y, ey] = std::from_chars(after_x + 1, path.data() + path.size(), y);
      ASSERT_TRUE(std::string_view(after_y, 8) == "h1v1h-1z");
      // Module 0 is drawn at 2 and module 36 at 38, so anything outside would lie in the quiet
      // zone.
      EXPECT_TRUE(x >= 2 && x <= 38 && y >= 2 && y <= 38) << x << "," << y;
      // Drops the square just read, its 8 closing characters included, so the next pass must start
      // on an 'M'.
      path.remove_prefix(std::size_t(after_y + 8 - path.data()));
      ++modules;
    }
    EXPECT_GT(modules, 300);
  }
}

TEST(QrSvg, TooLongForTheLargestSymbol) {
  // Lowercase letters need byte mode, where even version 40 holds fewer than 3000 at level M.
  auto svg = render_qr_svg(std::string(3000, 'x'));
  ASSERT_FALSE(svg);
  EXPECT_FALSE(svg.error().empty());
  auto small = render_qr_svg("1234");
  ASSERT_TRUE(small);
  // Version 1 at level H: 21 modules, 25 with the quiet zone.
  EXPECT_NE(small->find(R"(viewBox="0 0 25 25")"), std::string::npos);
}

}  // namespace
}  // namespace orvel::mobile
