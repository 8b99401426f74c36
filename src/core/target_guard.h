// Files written where a user chose (project files, exports, backups, report
// images, take-off files, villa models, files fetched from a main device)
// never land on the program's own data.
//
// Every such file passes check_chosen_target first: a target that is the
// live database or one of the files beside it (compared by device and
// inode, so that another spelling, a symbolic link or a hard link is caught)
// or that lies inside the data folder is refused before anything is written.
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
// files handed over (the office's transfer folder). MORE_FOLDERS are the
// program's other folders (its config folder, with the key of its secrets),
// guarded as the data folder is, whether they are there yet or not.
void guard_program_data(const std::string& data_dir, std::vector<std::string> files,
                        std::vector<std::string> open_folders = {},
                        std::vector<std::string> more_folders = {});

// A target refused with kLiveDatabaseText or kDataFolderText (or the bad
// path text for a NUL in it); passes when no data folder is guarded. A
// target whose folders are not there yet is judged by the nearest one that
// is; one in an open folder passes unless it is one of the files.
Status check_chosen_target(const std::string& path);

// Everything that can be told of a chosen PATH before anything is written
// or sent for it: check_chosen_target; a folder, FIFO, socket or device at
// PATH (refuse_non_regular); its folder, which must be there (no writer
// makes one) and writable; and its name, which the folder's file system
// must take. A missing folder fails with kMissingText and the system's
// text, the others with the system's text (a read-only medium in the
// program's words), for the caller's sentence to go in front.
Status check_chosen_place(const std::string& path);

}  // namespace orvel
