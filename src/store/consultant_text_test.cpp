/*
 * Pins the text helpers that the programme readers share: date texts to day numbers, file bytes to
 * UTF-8, and plain decimals to doubles. Most checks are tables of input and expected result, where
 * an empty optional means that the input is refused. The refusals matter as much as the successes,
 * since a caller takes an empty result as "no date" or "no number".
 */
#include "store/consultant_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/days.h"

namespace orvel {
namespace {

// Dereferences without a check, so it may be given only dates that exist; 31 February has to be
// written as the day it runs on to.
std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) { return *day_from_ymd(y, m, d); }

TEST(ParseDateText, FormsAndRefusals) {
  const std::int64_t march5 = day(2024, 3, 5);
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  };
  // The upper-case month cases turn on the letter T: "05-OCT-2024" is cut to "05-OC", which has
  // two parts instead of three, while "05-MAY-2024" has no T and reads. The last case overflows a
  // 64-bit integer and is refused, not wrapped.
  const Case cases[] = {
      {"2024-03-05", march5},
      {"05/03/2024", march5},
      {"5.3.24", march5},
      {"5-Mar-24", march5},
      {"05-march-2024", march5},
      {"2024-03-05T08:00:00", march5},
      {"  2024-03-05 08:00  ", march5},
      {"+5/+3/2024", march5},
      {"03/15/2024", std::nullopt},  // month 15
      {"1949-12-31", std::nullopt},
      {"2200-01-01", std::nullopt},
      {"15 March 2024", std::nullopt},  // cut at the space: one part
      {"2024/3/5/1", std::nullopt},     // four parts
      {"2024-03", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"31/02/2024", day(2024, 3, 2)},  // day 31 runs on into March
      {"01/01/49", day(2049, 1, 1)},    // two-digit years are 20xx
      {"0024-01-01", std::nullopt},     // a four-byte first part is the year, as written
      {"2024-Mar-05", std::nullopt},
      {"05-Mar-2024", march5},
      {"05-Oct-2024", day(2024, 10, 5)},
      {"05-oct-2024", day(2024, 10, 5)},
      {"05-OCT-2024", std::nullopt},  // the capital T ends the date part first
      {"05-AUGUST-2024", std::nullopt},
      {"05-MAY-2024", day(2024, 5, 5)},
      {"5/3/2024x", std::nullopt},
      {"5/ 3/2024", std::nullopt},  // cut at the space
      {"32/01/2024", std::nullopt},
      {"0/01/2024", std::nullopt},
      {"5/3/99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date_text(c.text), c.want) << c.text;
}

TEST(DayNumberFromYmd, CountsFromDayZeroAndRunsOverMonthEnds) {
  EXPECT_EQ(day_number_from_ymd(1899, 12, 30), 0);
  EXPECT_EQ(day_number_from_ymd(1900, 1, 1), 2);
  // The first of the month is day 2, and 30 more days give 32.
  EXPECT_EQ(day_number_from_ymd(1900, 1, 31), 32);
  // 1 February plus 30 days; February 2024 has 29 days, so the count ends on 2 March.
  EXPECT_EQ(day_number_from_ymd(2024, 2, 31), day(2024, 3, 2));
  EXPECT_EQ(day_number_from_ymd(2023, 3, 15), 45000);
}

TEST(DecodeFileText, EncodingsAndBadBytes) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // Inputs holding NUL bytes are built with an explicit length, because a plain literal would end
  // at the first NUL. In the pair case the units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
  // = 0x1F600. The lone D800 becomes U+FFFD without swallowing the "A" after it.
  const Case cases[] = {
      {"utf-8", "ERMHDR\tنشاط", "ERMHDR\tنشاط"},
      {"utf-8 mark dropped",
       "\xEF\xBB\xBF"
       "ERMHDR",
       "ERMHDR"},
      {"utf-16le",
       std::string("\xFF\xFE"
                   "A\0\x45\x06",
                   6),
       "A\u0645"},
      {"utf-16be", std::string("\xFE\xFF\0A\x06\x45", 6), "A\u0645"},
      {"utf-16 pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600"},
      {"utf-16 lone surrogate",
       std::string("\xFF\xFE\x00\xD8"
                   "A\0",
                   6),
       "\uFFFDA"},
      {"utf-16 odd length",
       std::string("\xFF\xFE"
                   "A\0B",
                   5),
       "A\uFFFD"},
      {"windows-1256", "\xE3\xD4\xD1\xE6\xDA", "مشروع"},
      {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      // After one mark, a second one means UTF-8 with its bad bytes replaced.
      {"second mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a\xFF",
       "a\uFFFD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_file_text(c.bytes), c.want) << c.name;
}

TEST(ReadDecimal, PlainNumbersOnly) {
  EXPECT_EQ(read_decimal("45"), 45.0);
  EXPECT_EQ(read_decimal("-4"), -4.0);
  EXPECT_EQ(read_decimal("+2.5"), 2.5);
  EXPECT_EQ(read_decimal("1e2"), 100.0);
  EXPECT_EQ(read_decimal(".5"), 0.5);
  EXPECT_EQ(read_decimal("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_decimal("1e-999"), 0.0);
  // "0x10" and "1e" begin with a readable number but are refused because characters are left over
  // after it.
  for (const char* bad : {"", " 45", "45 ", "1,5", "+-1", "++1", "0x10", "1e", "abc"})
    EXPECT_EQ(read_decimal(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace orvel
