// The shortest decimal digits of a double, the common ground of every float
// spelling the writers and the error texts use.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>

namespace orvel::json {

struct Digits {
  char digits[20];    // significant digits, no leading or trailing zeros
  std::size_t count;  // how many
  int point;          // value = 0.DIGITS x 10^point
  bool negative;
};

// For a finite value. Zero gives the single digit "0" with point 1.
inline Digits shortest_digits(double value) {
  Digits d{};
  d.negative = std::signbit(value);
  if (value == 0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // buf holds d[.ddd]e(+|-)XX
  const char* p = buf;
  d.digits[d.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') d.digits[d.count++] = *p++;
  }
  ++p;  // 'e'
  bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  while (p < r.ptr) e = e * 10 + (*p++ - '0');
  d.point = (neg_exp ? -e : e) + 1;
  return d;
}

}  // namespace orvel::json
