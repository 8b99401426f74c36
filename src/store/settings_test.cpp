/*
 * Exercises the key/value settings, the application settings and company logo built on them, the
 * project count and the audit log, against databases held in memory. Values go in through the
 * store functions or raw SQL and are read back, so a write is judged by what a later read returns.
 * Loading is shown to be lenient, falling back to the default for a count it cannot use, while
 * storing refuses bad input with an exact message. No state passes between tests, but the logo
 * cases share one database, and the checks after them build on the last logo accepted.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "store/audit.h"
#include "store/db_testing.h"

namespace orvel {
namespace {

Connection fresh() { return testing::memory_database(); }

TEST(Settings, GetAndSet) {
  Connection db = fresh();
  // The outer `*` unwraps the Result, so the optional is compared: none here means no row, not a
  // failed read.
  EXPECT_EQ(*get_setting(db, "k"), std::nullopt);
  EXPECT_TRUE(set_setting(db, "k", std::nullopt));  // deleting a missing key
  ASSERT_TRUE(set_setting(db, "k", std::string("")));
  EXPECT_EQ(*get_setting(db, "k"), std::optional<std::string>(""));
  ASSERT_TRUE(set_setting(db, "k", std::string("v")));
  EXPECT_EQ(*get_setting(db, "k"), std::optional<std::string>("v"));
  ASSERT_TRUE(set_setting(db, "k", std::nullopt));
  EXPECT_EQ(*get_setting(db, "k"), std::nullopt);
  // A row the store never writes fails with the type error.
  ASSERT_TRUE(db.exec("INSERT INTO settings VALUES ('n', NULL)"));
  EXPECT_EQ(get_setting(db, "n").error(), "Invalid column type Null at index: 0, name: value");
}

TEST(Settings, LoadAppSettings) {
  // One stored key and what both backup fields must read as afterwards; the field the key does not
  // touch must keep its default.
  struct Case {
    const char* key;
    const char* value;
    bool auto_backup;
    std::uint32_t keep;
  };
  // Of the texts tried, only "1" leaves backups on, so "yes" reads as off. 99999999999 does not
  // fit 32 bits and counts as 14; a leading plus is accepted, a leading space is not.
  const Case cases[] = {
      {"backup.auto", "0", false, 14},
      {"backup.auto", "yes", false, 14},
      {"backup.auto", "1", true, 14},
      {"backup.keep", "abc", true, 14},
      {"backup.keep", "-3", true, 14},
      {"backup.keep", "99999999999", true, 14},
      {"backup.keep", "+7", true, 7},
      {"backup.keep", " 7", true, 14},
      // Above 365 a stored count is kept as it is: only saving bounds it.
      {"backup.keep", "400", true, 400},
      {"backup.keep", "366", true, 366},
      {"backup.keep", "1000", true, 1000},
      {"backup.keep", "365", true, 365},
      // A stored 0 would prune every copy.
      {"backup.keep", "0", true, 14},
      {"backup.keep", "+0", true, 14},
  };
  for (const auto& c : cases) {
    // A new database per case, so the defaults are checked before the single key is written and no
    // earlier case can supply a value.
    Connection db = fresh();
    auto def = load_app_settings(db);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->company_name, "");
    EXPECT_EQ(def->p6_version, "25.12");
    EXPECT_EQ(def->xer_encoding, "auto");
    EXPECT_TRUE(def->auto_backup);
    EXPECT_EQ(def->backup_keep, 14u);
    ASSERT_TRUE(set_setting(db, c.key, std::string(c.value)));
    auto s = load_app_settings(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->auto_backup, c.auto_backup) << c.key << "=" << c.value;
    EXPECT_EQ(s->backup_keep, c.keep) << c.key << "=" << c.value;
  }
}

TEST(Settings, StoreAppSettingsChecksBeforeWriting) {
  // 120 letters of two bytes each, 240 bytes in all: accepting this and refusing one letter more
  // shows that the limit counts characters, not bytes.
  const std::string arabic120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xd8\xa8";  // the letter beh
    return s;
  }();
  struct Case {
    std::string name, p6, enc;
    std::uint32_t keep;
    std::string error;  // empty: accepted
  };
  // The name is measured before it is trimmed: a space plus 120 letters is refused as 121
  // characters, although "  Co  " is accepted and stored as "Co". Versions and encodings must
  // match exactly, so a trailing space or upper case is refused.
  const std::vector<Case> cases = {
      {"", "26.12", "auto", 14, "إصدار P6 غير مدعوم: 26.12"},
      {"", "25.1", "auto", 14, "إصدار P6 غير مدعوم: 25.1"},
      {"", "25.12 ", "auto", 14, "إصدار P6 غير مدعوم: 25.12 "},
      {"", "25.12", "UTF8", 14, "الترميز: auto أو utf8 أو 1256"},
      {"", "25.12", "auto", 0, "عدد النسخ التلقائية من 1 إلى 365"},
      {"", "25.12", "auto", 366, "عدد النسخ التلقائية من 1 إلى 365"},
      {arabic120 + "\xd8\xa8", "25.12", "auto", 14, "اسم الشركة طويل جداً"},
      {" " + arabic120, "25.12", "auto", 14, "اسم الشركة طويل جداً"},
      {arabic120, "20.12", "1256", 365, ""},
      {"  Co  ", "24.12", "utf8", 1, ""},
  };
  for (const auto& c : cases) {
    Connection db = fresh();
    // Automatic backups are off, the opposite of the default, so reading back false proves the key
    // was written.
    AppSettings s{c.name, c.p6, c.enc, false, c.keep};
    auto r = store_app_settings(db, s);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.p6;
      EXPECT_EQ(r.error(), c.error);
      // The five keys are written one by one, so an empty table shows that the checks ran before
      // the first write.
      EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM settings"), 0);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto back = load_app_settings(db);
    EXPECT_EQ(back->company_name, c.name == "  Co  " ? "Co" : c.name);
    EXPECT_EQ(back->p6_version, c.p6);
    EXPECT_EQ(back->xer_encoding, c.enc);
    EXPECT_FALSE(back->auto_backup);
    EXPECT_EQ(back->backup_keep, c.keep);
    EXPECT_EQ(*get_setting(db, "backup.auto"), std::optional<std::string>("0"));
  }
}

TEST(Settings, CompanyLogoChecks) {
  Connection db = fresh();
  const std::string png = "data:image/png;base64,";
  struct Case {
    std::string url;
    std::string error;  // empty: stored
  };
  const std::string wrong_kind = "يجب أن يكون الشعار صورة PNG أو JPG أو WEBP";
  const std::string bad_data = "ملف الصورة غير سليم";
  // The prefix is matched in lower case only, and the Base64 part needs 100 characters of its
  // alphabet, so 99 or a line break fails. The size limit covers the whole URL: the PNG prefix
  // takes 22 bytes, leaving 1,499,978 for the data.
  const Case cases[] = {
      {"data:image/gif;base64," + std::string(100, 'A'), wrong_kind},
      {"DATA:IMAGE/PNG;base64," + std::string(100, 'A'), wrong_kind},
      {png + std::string(99, 'A'), bad_data},
      {png + std::string(100, 'A'), ""},
      {png + std::string(50, 'A') + "\n" + std::string(50, 'A'), bad_data},
      {"data:image/webp;base64," + std::string(100, '+'), ""},
      {png + std::string(1'500'000 - png.size(), '='), ""},
      {png + std::string(1'500'001 - png.size(), '='), "صورة الشعار كبيرة جداً (الحد نحو 1 MB)"},
  };
  for (const Case& c : cases) {
    auto r = store_company_logo(db, c.url);
    // Success is mapped to an empty text, so one comparison covers accepted and refused cases; the
    // URL is cut to 40 characters to keep a failure message short.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.url.substr(0, 40);
    if (r) {
      EXPECT_EQ(*load_company_logo(db), std::optional<std::string>(c.url));
    }
  }
  ASSERT_TRUE(store_company_logo(db, std::nullopt));
  EXPECT_EQ(*load_company_logo(db), std::nullopt);
  EXPECT_TRUE(store_company_logo(db, std::nullopt));  // none set: still fine
}

TEST(Settings, CountProjectsIgnoresDeletedAndScenarios) {
  Connection db = fresh();
  // Three projects that differ in what counts: A is plain, B has a deletion mark and C is a
  // scenario of project 1, so only A is left.
  ASSERT_TRUE(
      db.exec("INSERT INTO models VALUES (1,'M',0,1,0,1);"
              "INSERT INTO calendars(name) VALUES ('c');"
              "INSERT INTO templates(name) VALUES ('t');"
              "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version)"
              " VALUES ('A','a',1,1,1,1);"
              "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version,"
              "deleted_at) VALUES ('B','b',1,1,1,1,'x');"
              "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,template_version,"
              "scenario_of) VALUES ('C','c',1,1,1,1,1);"));
  EXPECT_EQ(*count_projects(db), 1);
  EXPECT_EQ(*load_company_logo(db), std::nullopt);
}

TEST(Audit, WritesOneRow) {
  Connection db = fresh();
  // No user is given, which must be stored as NULL, while the empty entity and details must stay
  // empty texts.
  ASSERT_TRUE(audit(db, std::nullopt, "act", "thing", "", ""));
  auto row = sql::query_row(db, "SELECT user_id, entity_id, details, at FROM audit_log");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->column_type(0), sql::Type::Null);
  EXPECT_EQ(*row->text(1), "");  // empty text, not NULL
  EXPECT_EQ(*row->text(2), "");
  EXPECT_EQ(row->text(3)->size(), 19u);  // YYYY-MM-DD HH:MM:SS
  // No user 42 exists in the new database, so the foreign key refuses the row and the count below
  // stays at 1.
  auto bad = audit(db, 42, "act", "thing", "1", "d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(*sql::query_i64(db, "SELECT count(*) FROM audit_log"), 1);
}

}  // namespace
}  // namespace orvel
