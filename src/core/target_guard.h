// Files written where a user chose (project files, exports, backups, report
// images, take-off files, villa models, files fetched from a main device)
// never land on the program's own data.
//
// Every such file passes one door first, check_chosen_place, whose guard
// (check_chosen_target) refuses a target that is the live database or one
// of the files beside it (compared by device and inode, so that another
// spelling, a symbolic link or a hard link is caught) or that lies inside
// the program's folders, before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvel {

// The texts of a refused target.
inline constexpr std::string_view kLiveDatabaseText = "هذا ملف قاعدة البيانات المفتوحة";
inline constexpr std::string_view kDataFolderText =
    "هذا المكان داخل مجلد بيانات البرنامج — اختر مكاناً آخر";

// The program's data folder and the files in it that no chosen file may
// land on (the live database, its side files, its lock file), once the
// folder is this process's; OPEN_FOLDERS are folders inside it that take
// the files a command hands over to an office computer (the office's
// transfer folder), and those alone (HandOverScope). MORE_FOLDERS are the
// program's other folders (its config folder, with the key of its
// secrets), guarded as the data folder is, whether they are there yet or
// not: a folder not made yet is guarded with the folders that lead to it
// and are not there either, so that no file takes the place of one.
void guard_program_data(const std::string& data_dir, std::vector<std::string> files,
                        std::vector<std::string> open_folders = {},
                        std::vector<std::string> more_folders = {});

// While one lives, the commands its thread runs write the files they hand
// over to an office computer: a target in an open folder passes (unless it
// is one of the guarded files). Anywhere else the open folders are the
// data folder's like the rest of it, wherever they are reached (a folder
// bound at another place included): a file saved there would be removed
// as a leftover of the transfer at the next start.
class HandOverScope {
 public:
  HandOverScope();
  ~HandOverScope();
  HandOverScope(const HandOverScope&) = delete;
  HandOverScope& operator=(const HandOverScope&) = delete;

 private:
  bool previous_;
};

// A target refused with kLiveDatabaseText or kDataFolderText (or the bad
// path text for a NUL in it); passes when no data folder is guarded. A
// target whose folders are not there yet is judged by the nearest one that
// is.
Status check_chosen_target(const std::string& path);

// The door of every file written where a user chose: everything that can
// be told of PATH before anything is written or sent for it, checked once.
// Its text (kBadPathText for a NUL, kNoPathText when empty);
// check_chosen_target; a folder, FIFO, socket or device at PATH
// (refuse_non_regular); its folder, which must be there (no writer makes
// one) and writable; and its name, which the folder's file system must
// take. Each refusal is the program's sentence for its kind with the
// system's words after it (failure_text.h), for the caller's sentence to
// go in front.
Status check_chosen_place(const std::string& path);

}  // namespace orvel
