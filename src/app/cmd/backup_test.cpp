/*
 * Checks the naming rules of backup copies on plain strings, the folder functions on real files in
 * a fresh test directory, and the decoding of picture data URLs. The folder test is one sequence:
 * files made early are what the later lookup, pruning and listing are judged on, so adding one can
 * shift later expectations.
 */
#include "app/cmd/backup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/cmd/pictures.h"
#include "platform/test_dir.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(BackupNames, StampsAndAutomaticCopyNames) {
  for (const char* good : {"2025-03-01_0930", "1", "12345678901234567890"}) {
    EXPECT_TRUE(parse_backup_stamp(good)) << good;
  }
  // The limit is 20 bytes: the longest good stamp above has exactly 20, the digits here 21. The
  // others fail on a character, which keeps a stamp from adding a path part to a file name.
  for (const char* bad : {"", "123456789012345678901", "2025/03/01", "a", "../x"}) {
    EXPECT_FALSE(parse_backup_stamp(bad)) << bad;
  }
  struct Case {
    const char* name;
    bool automatic;
  };
  // The second name is cut to "2025-03-01_2", a ten-character date and a numbered suffix; a bare
  // "_" at the end fails because a number needs at least one digit.
  const Case cases[] = {
      {"Orvel_auto_2025-03-01.db", true},      {"Corvantis_auto_2025-03-01_2.db", true},
      {"Orvel_auto_2025-03-01.db-wal", false}, {"Orvel_auto_2025-03-01.db-shm", false},
      {"auto_2025-03-01.db", false},           {"Orvel_auto_2025-03-01_x.db", false},
      {"Orvel_auto_2025-3-1.db", false},       {"Orvel_2025-03-01.db", false},
      {"Orvel_before-restore_1.db", false},    {"Orvel_auto_2025-03-01_.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_auto_backup_name(c.name), c.automatic) << c.name;
  EXPECT_EQ(backup_sort_key("/b/Corvantis_auto_2025-03-01.db"), "auto_2025-03-01.db");
  // "." sorts before "_", so a day's first copy counts as older than its "_2".
  EXPECT_LT(backup_sort_key("Orvel_auto_2025-03-01.db"),
            backup_sort_key("Orvel_auto_2025-03-01_2.db"));
}

TEST(BackupFolder, UniqueNamesPruningAndListing) {
  const fs::path dir = platform::fresh_test_dir("backup-folder");
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  EXPECT_EQ(unique_backup_path(dir, "Orvel_1"), (dir / "Orvel_1.db").string());
  touch("Orvel_1.db");
  fs::create_directory(dir / "Orvel_1_2.db");  // any entry is a clash
  EXPECT_EQ(unique_backup_path(dir, "Orvel_1"), (dir / "Orvel_1_3.db").string());

  for (const char* name :
       {"Orvel_auto_2025-03-01.db", "Corvantis_auto_2025-03-02.db", "Orvel_auto_2025-03-03.db",
        "Orvel_auto_2025-03-03_2.db", "Orvel_auto_2025-03-01.db-wal", "Orvel_before-restore_1.db",
        "X.DB", "notes.txt", "auto_2025-03-05.db"}) {
    touch(name);
  }
  std::vector<fs::directory_entry> entries{fs::directory_iterator(dir), fs::directory_iterator()};
  EXPECT_TRUE(has_auto_backup_for_day("2025-03-03", entries));
  EXPECT_FALSE(has_auto_backup_for_day("2025-03-04", entries));
  // A day's copy named without the program's prefix counts as well.
  EXPECT_TRUE(has_auto_backup_for_day("2025-03-05", entries));
  // Left in place, this file would survive pruning, having no prefix, and be a sixth entry in the
  // listing below.
  fs::remove(dir / "auto_2025-03-05.db");

  // The newest given copy stays even when its name sorts first.
  ASSERT_TRUE(prune_auto_backups(dir, 1, dir / "Orvel_auto_2025-03-01.db"));
  // Four automatic copies with keep 1 make the first three by date candidates; this one is
  // skipped, not replaced by another, so two are deleted and two stay.
  EXPECT_TRUE(fs::exists(dir / "Orvel_auto_2025-03-01.db"));
  EXPECT_FALSE(fs::exists(dir / "Corvantis_auto_2025-03-02.db"));
  EXPECT_FALSE(fs::exists(dir / "Orvel_auto_2025-03-03.db"));
  EXPECT_TRUE(fs::exists(dir / "Orvel_auto_2025-03-03_2.db"));
  for (const char* kept : {"Orvel_auto_2025-03-01.db-wal", "Orvel_before-restore_1.db", "X.DB",
                           "notes.txt", "Orvel_1.db"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }

  std::vector<BackupFile> listed = list_backup_folder(dir);
  std::map<std::string, std::string> kinds;
  for (const BackupFile& f : listed) kinds[f.file] = f.kind;
  EXPECT_EQ(kinds.size(), 5u);  // the folder named .db cannot be read as a file
  EXPECT_EQ(kinds["Orvel_before-restore_1.db"], "before_restore");
  EXPECT_EQ(kinds["X.DB"], "manual");
  EXPECT_EQ(kinds["Orvel_auto_2025-03-03_2.db"], "auto");
  EXPECT_TRUE(list_backup_folder(dir / "missing").empty());
  fs::remove_all(dir);
}

TEST(Pictures, DataUrlIntake) {
  EXPECT_EQ(picture_bytes("data:image/png;base64, QUJD \n").value_or("?"), "ABC");
  EXPECT_EQ(picture_bytes("QUJD").value_or("?"), "ABC");
  EXPECT_EQ(picture_bytes("data:,QUJ").error(), "invalid base64 length 3");
  EXPECT_EQ(picture_bytes("data:,QU*D").error(), "invalid base64 symbol 42 at offset 2");
  // Each four characters decode to three bytes, so this is the shortest unpadded text above the
  // limit: a limit of 10 would give 16 characters, 12 bytes.
  EXPECT_FALSE(picture_bytes(std::string((kPictureBytes / 3 + 1) * 4, 'A')));
}

}  // namespace
}  // namespace orvel
