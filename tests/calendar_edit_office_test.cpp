// An edit of a calendar that is not there, through `orvel --headless`: the
// administrator at the main device and the same administrator on a linked
// computer, whose call crosses the office network. Each edit is refused with
// the calendar's own text and the main device's database stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/json/write.h"
#include "headless_testing.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "store/calendar_store.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::free_port_pair;
using testing_support::Instance;

constexpr const char* kPassword = "secret-pass";

TEST(CalendarEditOffice, AnEditOfAMissingCalendarAnswersItsTextFromEveryDesk) {
  const fs::path root = platform::fresh_test_dir("calendar-edit-office");
  const std::uint16_t port = free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance linked(root / "linked", port);
  main.start();
  linked.start();
  const std::string login = R"({"username":"admin","password":")" + std::string(kPassword) + "\"}";
  main.ok("create_admin", R"({"username":"admin","displayName":"المدير","password":")" +
                              std::string(kPassword) + "\"}");
  main.ok("net_server_enable", R"({"on":true})");
  const json::Value code = main.ok("net_pair_code");
  ASSERT_TRUE(code.find("code") && code.find("code")->is_string()) << json::write(code);
  linked.ok("net_client_set", R"({"server":"127.0.0.1:)" + std::to_string(port) + R"(","code":")" +
                                  code.find("code")->as_string() + "\"}");
  linked.ok("net_login", login);

  const json::Value calendars = main.ok("list_calendars");
  ASSERT_TRUE(calendars.is_array() && !calendars.as_array().empty()) << json::write(calendars);
  const json::Value* source = calendars.as_array()[0].find("id");
  ASSERT_TRUE(source && source->is_number());
  const json::Value copied =
      main.ok("calendar_copy", R"({"sourceId":)" +
                                   std::to_string(static_cast<std::int64_t>(source->to_double())) +
                                   R"(,"name":"مؤقت"})");
  ASSERT_TRUE(copied.is_number()) << json::write(copied);
  const std::string deleted = std::to_string(static_cast<std::int64_t>(copied.to_double()));
  main.ok("calendar_delete", R"({"calendarId":)" + deleted + "}");

  const char* edits[] = {
      R"({"op":"weekend","fri_sat":true})",
      R"({"op":"add_emergency","date":46000,"name":"إغلاق"})",
      R"({"op":"kind","key":"national","enabled":false})",
      R"({"op":"remove_emergency","date":46000})",
  };
  const fs::path db = main.app_dir() / "corvantis.db";
  // The office's data: the record the main device keeps of the linked
  // computer's refused writes (so that a copy sent again is refused alike),
  // and of their order, is none of it.
  auto data = [&] {
    std::string kept;
    std::istringstream lines(testing::sqlite3_dump(db));
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("INSERT INTO office_requests") &&
          !line.starts_with("INSERT INTO office_order"))
        kept += line + '\n';
    return kept;
  };
  const std::string before = data();
  for (const bool from_linked : {false, true}) {
    for (const std::string& id : {deleted, std::string("99")}) {
      for (const char* edit : edits) {
        SCOPED_TRACE(std::string(from_linked ? "linked computer, " : "main device, ") + id + " " +
                     edit);
        const std::string args = R"({"calendarId":)" + id + R"(,"edit":)" + edit + "}";
        const std::string error =
            from_linked ? linked.err("net_call", R"({"cmd":"calendar_edit","args":)" + args + "}")
                        : main.err("calendar_edit", args);
        EXPECT_EQ(error, kCalendarMissing);
      }
    }
  }
  EXPECT_TRUE(data() == before) << "rows changed";
  linked.stop();
  main.stop();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
