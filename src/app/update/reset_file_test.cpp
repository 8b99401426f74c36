/*
 * Checks the reset-file rules from the inside out: the date reader alone, then the payload rules
 * that need no computer or day, then whole signed files, and last the clock functions. The larger
 * tests are tables whose rows carry the exact expected message, so a changed text or a changed
 * order of checks shows up as a named failing row. The whole-file tests sign their payloads at run
 * time with a fresh key pair and pass in the computer's identity and the day, so their results do
 * not depend on the real clock or machine.
 */
#include "app/update/reset_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/update/signer_testing.h"
#include "core/days.h"
#include "core/json/codec.h"

namespace orvel {
namespace {

using testing::TestSigner;

constexpr std::string_view kThisMachine = "ee4c99a1fc31470db09d3d0a6b821d36";

// Unwraps the result without a check, so it is only for dates known to be real. It goes through
// parse_day, which lets the tests compare parse_ymd_date with a different function.
std::int64_t day(std::string_view ymd) { return parse_day(ymd).value(); }

// Passes the payload rules as it stands. From 1 to 7 March, both counted, it fills the longest
// window of 7 days, so moving expires by a single day is enough to break the window rule.
ResetData valid_data() {
  return {"admin_reset", "R-2026-001", std::string(kThisMachine),
          "admin",       "2026-03-01", "2026-03-07"};
}

// The 7 is spelled out rather than built from kResetMaxDays, so a change of that limit has to be
// followed here too.
std::string window_message() { return "صلاحية ملف الاسترجاع من يوم إلى 7 أيام"; }

std::string date_message(std::string_view text) {
  return "تاريخ غير صحيح: «" + std::string(text) + "» (الصيغة المطلوبة YYYY-MM-DD)";
}

TEST(ResetDate, ReadsYearMonthDayGroups) {
  // Each loose spelling is paired with the strict form of the same day; 2024-02-29 is there
  // because 2024 is a leap year.
  const std::vector<std::pair<std::string_view, std::string_view>> good = {
      {"2026-03-05", "2026-03-05"},     {"2026-3-5", "2026-03-05"},
      {" 2026-03-05 ", "2026-03-05"},   {"+2026-+03-+05", "2026-03-05"},
      {"02026-003-0005", "2026-03-05"}, {"2024-02-29", "2024-02-29"},
  };
  for (const auto& [text, same] : good) {
    auto d = parse_ymd_date(text);
    ASSERT_TRUE(d) << text << ": " << d.error();
    EXPECT_EQ(*d, day(same)) << text;
  }
  // The two huge years fail for different reasons: twenty nines do not fit in 64 bits at all,
  // while 9223372036854775807 is the largest signed 64-bit value, so it can be read as a number
  // but leaves no room for counting its days. The row with Arabic-Indic digits shows that only
  // ASCII digits count, and "2026- 03-05" that white space is allowed around the date but not
  // inside it.
  for (std::string_view bad :
       {"2026-02-30", "2025-02-29", "2026/03/05", "05-03-2026", "2026-03", "2026-03-05-01", "", " ",
        "2026--03-05", "-2026-03-05", "2026-03-05x", "2026-+-05", "2026-13-01", "2026-03-00",
        "2026- 03-05", "2026-٠٣-05", "99999999999999999999-01-01", "9223372036854775807-12-31"}) {
    auto d = parse_ymd_date(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error(), date_message(bad));  // quoted as given, spaces and all
  }
}

TEST(ResetData, RulesWithoutComputerOrDay) {
  using Change = std::function<void(ResetData&)>;
  const std::string required = std::string(kResetIdAndUserRequired);
  // A row is a name, one change to valid data, and the message it must cause; an empty message
  // means the data must pass. The username bytes C2 A0 are a no-break space in UTF-8, which counts
  // as blank just like the plain spaces in the id row.
  const std::vector<std::tuple<std::string_view, Change, std::string>> cases = {
      {"valid", [](ResetData&) {}, ""},
      {"one-day window", [](ResetData& d) { d.expires = d.issued; }, ""},
      {"seven days", [](ResetData& d) { d.expires = "2026-03-07"; }, ""},
      {"eight days", [](ResetData& d) { d.expires = "2026-03-08"; }, window_message()},
      {"expires first", [](ResetData& d) { d.expires = "2026-02-28"; }, window_message()},
      {"years apart", [](ResetData& d) { d.expires = "9999-03-01"; }, window_message()},
      {"kind case", [](ResetData& d) { d.kind = "Admin_Reset"; }, std::string(kResetWrongKind)},
      {"kind empty", [](ResetData& d) { d.kind = ""; }, std::string(kResetWrongKind)},
      {"id spaces", [](ResetData& d) { d.id = "   "; }, required},
      {"username empty", [](ResetData& d) { d.username = ""; }, required},
      {"username Arabic space", [](ResetData& d) { d.username = "\xC2\xA0"; }, required},
      {"machine malformed", [](ResetData& d) { d.machine = "PC-01"; },
       std::string(kResetBadMachine)},
      {"machine empty", [](ResetData& d) { d.machine = ""; }, std::string(kResetBadMachine)},
      {"issued bad", [](ResetData& d) { d.issued = "2026-02-30"; }, date_message("2026-02-30")},
      {"both bad",
       [](ResetData& d) {
         // Two different wrong texts show which date is read first: the message must quote "x",
         // the issued date.
         d.issued = "x";
         d.expires = "y";
       },
       date_message("x")},
      {"expires bad", [](ResetData& d) { d.expires = "2026/03/05"; }, date_message("2026/03/05")},
  };
  for (const auto& [name, change, message] : cases) {
    // Each row starts from fresh valid data, so a refusal can only come from that row's own
    // change.
    ResetData data = valid_data();
    change(data);
    Status r = check_reset_data(data);
    if (message.empty()) {
      EXPECT_TRUE(r) << name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), message) << name;
    }
  }
}

// GoogleTest builds a new fixture for each test, so every test signs and verifies with its own key
// pair. The default day, 5 March, lies inside the window of valid_data().
class ResetFileTest : public ::testing::Test {
 protected:
  std::string file_of(const ResetData& data) const {
    return signer_.file(kAdminResetFormat, json::to_text(data));
  }
  Result<ResetData> verify(const std::string& text, std::string_view today = "2026-03-05") const {
    return verify_admin_reset_file(text, signer_.public_key, kThisMachine, day(today));
  }
  // Folds both outcomes into one string, so a single comparison covers acceptance and the exact
  // refusal text.
  std::string refusal(const std::string& text, std::string_view today = "2026-03-05") const {
    auto r = verify(text, today);
    return r ? "accepted" : r.error();
  }
  TestSigner signer_;
};

TEST_F(ResetFileTest, AcceptedFileGivesItsData) {
  // The leading byte-order mark sits outside the envelope and must not disturb the reading of the
  // file or its signature.
  auto r = verify("\xEF\xBB\xBF" + file_of(valid_data()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "R-2026-001");
  EXPECT_EQ(r->username, "admin");
  // The array form of the payload, and its members in another order.
  const std::string array = R"(["admin_reset","R-9",")" + std::string(kThisMachine) +
                            R"(","admin","2026-03-01","2026-03-07"] )";
  EXPECT_EQ(refusal(signer_.file(kAdminResetFormat, array)), "accepted");
  const std::string reordered = R"({"username":"admin","expires":"2026-03-07","note":"x",)"
                                R"("issued":"2026-03-01","machine":")" +
                                std::string(kThisMachine) + R"(","id":"R-9","kind":"admin_reset"})";
  // The extra member "note" is part of the signed text but is ignored when the payload is read.
  EXPECT_EQ(refusal(signer_.file(kAdminResetFormat, reordered)), "accepted");
}

TEST_F(ResetFileTest, EnvelopeAndPayloadRefusals) {
  const std::string good = json::to_text(valid_data());
  const std::string signed_good = signer_.file(kAdminResetFormat, good);
  // One character of the signed payload changed inside the envelope.
  std::string altered = signed_good;
  // The id holds no character that JSON escapes, so it can be found unchanged inside the escaped
  // payload. Turning R-2026-001 into S-2026-001 keeps both JSON layers well formed, which leaves
  // the signature as the only thing that can fail.
  altered[altered.find("R-2026-001")] = 'S';
  // Two digits of the signature cut off.
  std::string cut = signed_good;
  // The compact envelope ends with the signature, a quote and a brace, so the two characters
  // starting four from the end are the last two digits. That leaves 126 digits, or 63 bytes, still
  // valid hexadecimal but too short.
  cut.erase(cut.size() - 4, 2);
  const TestSigner other;
  const std::string not_file(kNotAResetFile);
  const std::string bad_sig(kResetBadSignature);
  // The rows up to "id twice" carry genuine signatures, so what is refused there is the tag, the
  // envelope or the shape of the payload. The last three have a readable envelope with the right
  // tag and must be reported as signature failures instead.
  const std::vector<std::tuple<std::string_view, std::string, std::string>> cases = {
      {"update package", signer_.file("Corvantis-Update-1", good), not_file},
      {"not JSON", "admin_reset R-1", not_file},
      {"payload not JSON", signer_.file(kAdminResetFormat, "kind=admin_reset"), not_file},
      {"payload without id",
       signer_.file(kAdminResetFormat, R"({"kind":"admin_reset","machine":"x","username":"a",)"
                                       R"("issued":"2026-03-01","expires":"2026-03-02"})"),
       not_file},
      {"id a number",
       signer_.file(kAdminResetFormat,
                    R"({"kind":"admin_reset","id":7,"machine":"x","username":"a",)"
                    R"("issued":"2026-03-01","expires":"2026-03-02"})"),
       not_file},
      {"text after payload", signer_.file(kAdminResetFormat, good + " x"), not_file},
      {"id twice",
       signer_.file(kAdminResetFormat, good.substr(0, good.size() - 1) + R"(,"id":"R-3"})"),
       not_file},
      {"payload changed", altered, bad_sig},
      {"other key", other.file(kAdminResetFormat, good), bad_sig},
      {"sig cut", cut, bad_sig},
  };
  for (const auto& [name, text, message] : cases) EXPECT_EQ(refusal(text), message) << name;
}

TEST_F(ResetFileTest, ComputerAndDays) {
  ResetData data = valid_data();
  const std::string file = file_of(data);
  EXPECT_EQ(refusal(file, "2026-03-07"), "accepted");  // the expiry day itself
  EXPECT_EQ(refusal(file, "2026-03-08"),
            "انتهت صلاحية ملف الاسترجاع يوم 2026-03-07 — اطلب ملفاً جديداً");
  data.expires = "2026-3-7";  // repeated as the file writes it
  EXPECT_EQ(refusal(file_of(data), "2027-01-01"),
            "انتهت صلاحية ملف الاسترجاع يوم 2026-3-7 — اطلب ملفاً جديداً");

  data = valid_data();
  // With an issue date of 10 March, 9 March is the earliest accepted day and 8 March is the first
  // one taken as a clock that runs behind.
  data.issued = "2026-03-10";
  data.expires = "2026-03-12";
  EXPECT_EQ(refusal(file_of(data), "2026-03-09"), "accepted");  // a day early is allowed
  EXPECT_EQ(refusal(file_of(data), "2026-03-08"), kResetClockBehind);

  data = valid_data();
  // The same identity in upper case still matches, so letter case does not bind a file to a
  // computer; the next value is well formed but differs in its first two digits.
  data.machine = "EE4C99A1FC31470DB09D3D0A6B821D36";
  EXPECT_EQ(refusal(file_of(data)), "accepted");
  data.machine = "0f4c99a1fc31470db09d3d0a6b821d36";
  EXPECT_EQ(refusal(file_of(data)), kResetOtherMachine);
  // A computer whose own identity could not be formed accepts no file.
  EXPECT_FALSE(
      verify_admin_reset_file(file_of(valid_data()), signer_.public_key, "", day("2026-03-05")));
}

TEST(ResetDay, UtcTodayCountsFrom1970) {
  // Both functions name the same day and differ only in where they start counting, so their
  // difference must be the day number of 1970-01-01.
  EXPECT_EQ(utc_today() - today_utc_days(), kUnixEpochDay);
  EXPECT_EQ(utc_today(), day_from_unix_seconds(now_unix_seconds(), 0));
}

}  // namespace
}  // namespace orvel
