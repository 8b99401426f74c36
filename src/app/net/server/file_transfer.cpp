/*
 * Moves files between linked computers and this one through a transfer folder in the app's data
 * folder. An upload is stored there under a random prefix and its own name, and a command that
 * reads it passes only if the path lies in that folder and belongs to the current session. A path
 * written as @tmp: and a name is replaced by a fresh one there, and a download must be in the
 * allowed set. Files older than a day are swept when the folder is asked for.
 */
#include "app/net/server/file_transfer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/net/wire/file_commands.h"
#include "core/big_buffer.h"
#include "core/crypto.h"
#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/path_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "platform/folders.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoPath = "مفيش مسار";
constexpr std::string_view kNotOnMain = "الملف مش موجود على الجهاز الرئيسي";
constexpr std::string_view kNotOurs = "الملف ده مش من ملفات أورفل";
constexpr std::string_view kTooBigToTravel =
    "الملف أكبر من 120 ميجا ومش هينفع يتنقل على الشبكة — افتحه من على الجهاز الرئيسي نفسه";
constexpr auto kFileLife = std::chrono::seconds(86'400);
constexpr std::size_t kNameRandomBytes = 16;

// Points at a set the caller owns and SessionFilesScope installs; null, as on a thread without a
// scope, makes check_office_path refuse.
thread_local const std::set<std::string>* t_session_files = nullptr;

void clean(const fs::path& dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    // A file whose time cannot be read is kept, and one exactly a day old still stays.
    if (time_ec || now - written <= kFileLife) continue;
    std::error_code rm_ec;
    if (!it->is_directory(rm_ec)) fs::remove(it->path(), rm_ec);
  }
}

// Compares whole components, so /t/ab is not inside /t/a, while a root counts as inside itself. It
// resolves no links or dots.
bool inside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

// For /rpc/upload?name=61 the hex gives the name "a". A second ? ends the query and the first
// name= decides; no name, bad hex or invalid UTF-8 gives "file".
std::string upload_file_name(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return "file";
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    std::string_view part = query.substr(0, query.find('&'));
    if (part.starts_with("name=")) {
      auto bytes = hex_decode(part.substr(5));
      return bytes && is_valid_utf8(*bytes) ? *bytes : std::string("file");
    }
    if (part.size() == query.size()) return "file";
    query.remove_prefix(part.size() + 1);
  }
}

namespace {

Status write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is tested after the close, since buffered bytes may fail only when they are
  // flushed.
  out.close();
  if (!out) return fail(system_failure_text(errno ? errno : EIO));
  return ok();
}

}  // namespace

std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? std::string() : c.string();
}

// Takes off the prefix net_tmp_target adds: 32 lowercase hex digits and an underscore. A name
// needs at least 34 characters, so that something is left over, and the file must sit directly in
// the transfer folder; a file elsewhere with such a name keeps it.
std::string given_file_name(std::string_view path) {
  std::string name = path_file_name(path);
  constexpr std::size_t kPrefix = 2 * kNameRandomBytes;
  if (name.size() <= kPrefix + 1 || name[kPrefix] != '_' ||
      !std::all_of(name.begin(), name.begin() + kPrefix,
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return name;
  auto data = platform::app_data_dir();
  const std::string root = data ? canonical_text(*data / kTransferFolder) : std::string();
  if (root.empty() || canonical_text(fs::path(path).parent_path()) != root) return name;
  return name.substr(kPrefix + 1);
}

Result<fs::path> net_tmp_dir() {
  ORVEL_ASSIGN(fs::path data, platform::app_data_dir());
  fs::path dir = data / kTransferFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(folder_failure_text(dir.string(), ec.value()));
  clean(dir);
  return dir;
}

std::string fit_transfer_name(std::string_view name) {
  // Room is left for the 32 digits and the underscore put in front, so the full name stays within
  // kFileNameMax.
  constexpr std::size_t kRoom = kFileNameMax - (2 * kNameRandomBytes + 1);
  const std::string safe = safe_download_name(name);
  // The ending that tells the file's kind stays; the part before it is cut.
  const std::string_view ending = path_extension(safe);
  return fit_file_name(safe, ending.empty() ? 0 : ending.size() + 1, kRoom);
}

Result<fs::path> net_tmp_target(std::string_view name) {
  const std::string prefix = hex_lower(crypto::random_bytes(kNameRandomBytes));
  ORVEL_ASSIGN(fs::path dir, net_tmp_dir());
  // The file does not exist yet, so the folder is made canonical instead; later checks can then
  // match the same text.
  const std::string canonical = canonical_text(dir);
  if (canonical.empty()) return fail(std::system_category().message(ENOENT));
  return fs::path(canonical) / (prefix + "_" + fit_transfer_name(name));
}

Result<std::string> store_upload(std::string_view target, std::string_view body) {
  ORVEL_ASSIGN(fs::path path, net_tmp_target(upload_file_name(target)));
  ORVEL_TRY(write_file(path, body));
  return path.string();
}

// Keeps the outer set so that scopes can nest; each must end on the thread that began it, and
// FILES must outlive it.
SessionFilesScope::SessionFilesScope(const std::set<std::string>& files)
    : previous_(std::exchange(t_session_files, &files)) {}

SessionFilesScope::~SessionFilesScope() { t_session_files = previous_; }

void remove_transfer_files(const std::set<std::string>& files) {
  if (files.empty()) return;
  auto data = platform::app_data_dir();
  const std::string root = data ? canonical_text(*data / kTransferFolder) : std::string();
  if (root.empty()) return;
  for (const std::string& file : files) {
    std::error_code ec;
    if (inside(file, root)) fs::remove(file, ec);
  }
}

void empty_transfer_folder(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / kTransferFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code rm;
    // A link is removed itself, not its target; the second test also catches links that lead
    // nowhere.
    if (it->is_regular_file(rm) || it->is_symlink(rm)) fs::remove(it->path(), rm);
  }
}

Result<std::string> read_download(std::string_view body, const std::set<std::string>& allowed) {
  ORVEL_ASSIGN(json::Value request, json::parse(body));
  const json::Value* path = request.find("path");
  if (!path || !path->is_string()) return fail(std::string(kNoPath));
  const std::string canonical = canonical_text(path->as_string());
  if (canonical.empty()) return fail(std::string(kNotOnMain));
  if (!allowed.contains(canonical)) return fail(std::string(kNotOurs));
  std::ifstream in(canonical, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(canonical, ec);
  if (!in || ec) return fail(system_failure_text(ec ? ec.value() : EIO));
  if (size > kTransferFileMax) return fail(std::string(kTooBigToTravel));
  std::string bytes = uncleared_big(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since its size was taken gives fewer bytes, and fails here rather than
  // travel with a wrong tail.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return fail(system_failure_text(EIO));
  return bytes;
}

Status check_office_path(std::string_view command, const json::Value* path) {
  if (auto entry = file_command_entry(command);
      entry && (entry->kind == FileKind::Save || entry->kind == FileKind::Export)) {
    return ok();
  }
  const std::string given = path && path->is_string() ? path->as_string() : std::string();
  const std::string canonical = given.empty() ? std::string() : canonical_text(given);
  auto dir = net_tmp_dir();
  const std::string root = dir ? canonical_text(*dir) : std::string();
  // A missing or non-text path ends up empty and is refused here, as is a call outside a
  // SessionFilesScope.
  if (canonical.empty() || root.empty() || !inside(canonical, root) || !t_session_files ||
      !t_session_files->contains(canonical)) {
    return fail(std::string(kFileMustComeFromYou));
  }
  return ok();
}

// For a save to "@tmp:plan.txt" the argument becomes a fresh path in the transfer folder, built
// from the name plan.txt, and the same path is returned to the caller. An empty result means that
// nothing was replaced.
Result<std::string> prepare_file_args(std::string_view command, json::Value& args) {
  json::Value* path = args.is_object() ? args.find("path") : nullptr;
  if (auto entry = file_command_entry(command)) {
    if (entry->kind == FileKind::Upload) {
      ORVEL_TRY(check_office_path(command, path));
    } else if (entry->kind == FileKind::Save &&
               !(path && path->is_string() && path->as_string().starts_with("@tmp:"))) {
      return fail(std::string(kFileMustComeFromYou));
    }
  }
  if (path && path->is_string() && path->as_string().starts_with("@tmp:")) {
    ORVEL_ASSIGN(fs::path target, net_tmp_target(std::string_view(path->as_string()).substr(5)));
    *path = json::Value(target.string());
    return target.string();
  }
  return std::string();
}

}  // namespace orvel::net
