// Calendar dates as day numbers, for the engine's tests.
#pragma once

#include "engine/model.h"

namespace orvel::test {

// Day number of a proleptic Gregorian date (1899-12-30 is day 0).
constexpr Day ymd(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const Day era = (y >= 0 ? y : y - 399) / 400;
  const Day yoe = y - era * 400;
  const Day doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const Day doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

static_assert(ymd(1899, 12, 30) == 0);
static_assert(ymd(2025, 6, 1) == 45809);

}  // namespace orvel::test
