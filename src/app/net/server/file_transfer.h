// The main device's half of file transfer: the transfer folder `net_tmp` in
// the application-data folder, the sealed routes "/rpc/upload" and
// "/rpc/download", and the file-argument step every forwarded call passes
// through. Files older than a day are cleaned from the folder whenever it is
// used. A transfer file belongs to the office session that uploaded it or
// whose command wrote it: no other session may hand it to a command or
// download it, and its name carries 128 random bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel::net {

inline constexpr std::string_view kFileMustComeFromYou = "الملف لازم ييجي من جهازك (اختاره تاني)";

// The largest file the main device hands down to a linked computer: sealed,
// it stays within the 120 MiB and 64 bytes a linked computer reads of a
// reply, and within what the office server takes as a request body.
inline constexpr std::uint64_t kTransferFileMax = 120ull << 20;

// The transfer folder's name inside the application-data folder.
inline constexpr const char* kTransferFolder = "net_tmp";

// <application-data>/net_tmp, created when missing, cleaned of files last
// written more than 86,400 s ago.
Result<std::filesystem::path> net_tmp_dir();
// NAME made safe (safe_download_name) and, where the transfer's random part
// would make the file name longer than a folder takes (255 bytes), cut by
// bytes at a character boundary before its ending (".cvproj" stays).
std::string fit_transfer_name(std::string_view name);
// A new file name in the folder: 32 random hexadecimal digits, "_", the
// name made safe and fitted. The folder part is canonical.
Result<std::filesystem::path> net_tmp_target(std::string_view name);

// The file name an upload target carries: its first "name=" query part read
// as hexadecimal UTF-8; "file" when there is none or it is malformed.
std::string upload_file_name(std::string_view target);

// "/rpc/upload?name=<hex of the UTF-8 name>": stores BODY as a transfer file
// and returns its full path (the upload reference), which is canonical.
Result<std::string> store_upload(std::string_view target, std::string_view body);

// "/rpc/download" {"path"}: the bytes of a file of this session: a transfer
// file it uploaded or its command wrote, or a file an export command wrote
// for it (ALLOWED holds their canonical paths). Nothing else of the main
// device leaves it, and no file over kTransferFileMax, which the linked
// computer could not read whole.
Result<std::string> read_download(std::string_view body, const std::set<std::string>& allowed);

// Before a forwarded command runs: checks the "path" argument by the
// command's kind and turns "@tmp:<name>" into a new transfer file, whose
// path it returns (empty when it made none) so that the session may own it.
Result<std::string> prepare_file_args(std::string_view command, json::Value& args);

// While one lives, the office route's path rule on this thread accepts the
// transfer files in FILES, those of the session whose command runs; without
// one it accepts none.
class SessionFilesScope {
 public:
  explicit SessionFilesScope(const std::set<std::string>& files);
  ~SessionFilesScope();
  SessionFilesScope(const SessionFilesScope&) = delete;
  SessionFilesScope& operator=(const SessionFilesScope&) = delete;

 private:
  const std::set<std::string>* previous_;
};

// The office route's rule for every "path" argument: a transfer file of the
// acting session, unless the command is a Save or Export command.
Status check_office_path(std::string_view command, const json::Value* path);

// At start, before any office session: every file in DATA_DIR's transfer
// folder goes.
void empty_transfer_folder(const std::filesystem::path& data_dir);

// Deletes the transfer files among FILES (a session ended); other files,
// such as exports, are left. Failures are ignored.
void remove_transfer_files(const std::set<std::string>& files);

// The name of the file at PATH as the user gave it: a transfer file's name
// without the random part the transfer put before it ("<hex>_plan.xlsx" in
// the transfer folder is "plan.xlsx"); any other file's own name.
std::string given_file_name(std::string_view path);

// The canonical form of PATH; empty when it does not exist.
std::string canonical_text(const std::filesystem::path& path);

}  // namespace orvel::net
