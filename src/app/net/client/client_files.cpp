#include "app/net/client/client_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/net/client/client_calls.h"
#include "app/net/client/client_link.h"
#include "app/net/client/client_transport.h"
#include "app/net/client/pending_writes.h"
#include "app/net/server/file_transfer.h"
#include "app/net/wire/file_commands.h"
#include "app/net/wire/pairing.h"
#include "app/net/wire/sealed.h"
#include "app/state.h"
#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/part_files.h"
#include "core/target_guard.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

constexpr int kTransferSeconds = 600;
// A file the main device hands down is read whole with its seal.
static_assert(kTransferFileMax + kSealOverhead <= kReplyMax);

std::string system_text(int err) { return std::system_category().message(err ? err : EIO); }

// The file read straight into a sealing buffer: no second copy of it. Only
// a regular file is read; a FIFO or a folder is refused at once.
Result<std::string> read_for_upload(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail("تعذّرت قراءة الملف: " + opened.error());
  struct stat st {};
  if (::fstat(opened->fd(), &st) != 0) return fail("تعذّرت قراءة الملف: " + system_text(errno));
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  std::string buffer = request_buffer(size);
  for (std::size_t have = 0; have < size;) {
    ssize_t n = ::read(opened->fd(), buffer.data() + kRequestBodyOffset + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("تعذّرت قراءة الملف: " + system_text(n < 0 ? errno : EIO));
    have += static_cast<std::size_t>(n);
  }
  return buffer;
}

// A new file renamed over the chosen one: a failed save leaves the old file,
// and a FIFO or a folder where the file goes is refused.
Status write_local(const std::string& path, const std::string& bytes) {
  if (Status written = write_chosen_file(path, bytes); !written)
    return fail("تعذّر حفظ الملف: " + written.error());
  return ok();
}

std::string last_component(const std::string& path) {
  return to_valid_utf8(fs::path(path).filename().string());
}

platform::FileFilter filter_of(const FileCommand& entry) {
  return {std::string(entry.filter_name), std::string(entry.extension)};
}

// The file at REMOTE that a command made on the main device, fetched; a
// fetch that fails says the file was made but did not come, and why after.
Result<std::string> fetch_made_file(const std::string& remote) {
  auto bytes = download_remote_file(remote);
  if (!bytes) return fail(std::string(kFileMadeNotBrought) + ": " + bytes.error());
  return bytes;
}

// While a file the main device made for a write is on its way here: should
// this program end meanwhile (a kill, a power cut), the write is told after
// the next start as landed with its file not come. Any other end of the
// call tells the user itself.
class FileOnItsWay {
 public:
  FileOnItsWay(const std::string& cmd, const json::Value& args, const std::string& press) {
    if (std::optional<User> user = client_session_user())
      mark_ = file_coming(user->id, cmd, args, press);
  }
  ~FileOnItsWay() { file_came(mark_); }
  FileOnItsWay(const FileOnItsWay&) = delete;
  FileOnItsWay& operator=(const FileOnItsWay&) = delete;

 private:
  std::string mark_;
};

Result<json::Value> upload_then_call(AppHandle& app, const std::string& cmd, json::Value args,
                                     const FileCommand& entry, std::optional<std::string> given,
                                     const std::string& press) {
  // The same press sent again while its outcome is unknown goes as it went,
  // with the file uploaded then: a new upload would make it another write.
  if (std::optional<json::Value> sent = pending_args(press, cmd))
    return net_call(cmd, std::move(*sent), &app, press);
  if (!given) given = show_file_dialog(app, false, entry.title, filter_of(entry), "");
  if (!given) return json::Value();
  ORVEL_ASSIGN(std::string token, client_session_token());
  ORVEL_ASSIGN(std::string buffer, read_for_upload(*given));
  ORVEL_ASSIGN(SealedReply reply,
               send_sealed_buffer("/rpc/upload?name=" + upload_name_parameter(*given), token,
                                  std::move(buffer), kTransferSeconds));
  auto parsed = json::parse(reply.body);
  const json::Value value = parsed ? std::move(*parsed) : json::Value();
  if (const json::Value* e = value.find("err"); e && e->is_string()) return fail(e->as_string());
  const json::Value* path = value.find("path");
  if (!path || !path->is_string()) return fail(std::string(kOddReply));
  args.set("path", *path);
  return net_call(cmd, std::move(args), &app, press);
}

Result<json::Value> save_after_call(AppHandle& app, const std::string& cmd, json::Value args,
                                    const FileCommand& entry, std::optional<std::string> given,
                                    const std::string& press) {
  if (!given)
    given = show_file_dialog(app, true, entry.title, filter_of(entry), entry.default_name);
  if (!given) return json::Value();
  // A place that cannot take the file (this computer's own data or config
  // folder, a folder that is not there, a name too long) is refused before
  // the main device writes and records anything.
  if (Status writable = check_chosen_place(*given); !writable)
    return fail("تعذّر حفظ الملف: " + writable.error());
  std::string name = last_component(*given);
  if (name.empty()) name = std::string(entry.default_name);
  args.set("path", "@tmp:" + name);
  const json::Value sent = args;
  ORVEL_ASSIGN(json::Value result, net_call(cmd, std::move(args), &app, press));
  const json::Value* remote = result.is_string() ? &result : result.find("path");
  if (!remote || !remote->is_string()) return result;
  FileOnItsWay coming(cmd, sent, press);
  ORVEL_ASSIGN(std::string bytes, fetch_made_file(remote->as_string()));
  ORVEL_TRY(write_local(*given, bytes));
  if (result.is_string()) return json::Value(*given);
  result.set("path", *given);
  return result;
}

Result<json::Value> export_then_fetch(AppHandle& app, const std::string& cmd, json::Value args,
                                      const std::string& press) {
  const json::Value sent = args;
  ORVEL_ASSIGN(json::Value result, net_call(cmd, std::move(args), &app, press));
  const json::Value* remote = result.find("path");
  if (!remote || !remote->is_string()) return fail(std::string(kOddReply));
  FileOnItsWay coming(cmd, sent, press);
  std::string name = last_component(remote->as_string());
  if (name.empty()) name = "file";
  ORVEL_ASSIGN(std::string folder, export_dir(app));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder_failure_text(folder, ec.value()));
  const std::string local = (fs::path(folder) / safe_export_download_name(name)).string();
  ORVEL_ASSIGN(std::string bytes, fetch_made_file(remote->as_string()));
  ORVEL_TRY(write_local(local, bytes));
  result.set("path", local);
  return result;
}

}  // namespace

std::string upload_name_parameter(const std::string& local_path) {
  return hex_lower(last_component(local_path));
}

Result<std::string> download_remote_file(const std::string& remote_path) {
  ORVEL_ASSIGN(std::string token, client_session_token());
  json::Value body = json::Value::object();
  body.set("path", remote_path);
  ORVEL_ASSIGN(SealedReply reply,
               send_sealed_request("/rpc/download", token, json::write(body), kTransferSeconds));
  if (reply.json) {
    auto parsed = json::parse(reply.body);
    const json::Value* e = parsed ? parsed->find("err") : nullptr;
    constexpr std::string_view kNotDownloaded = "الملف ما نزلش";
    return fail(e && e->is_string() ? arabic_first(kNotDownloaded, e->as_string())
                                    : std::string(kNotDownloaded));
  }
  return std::move(reply.body);
}

Result<json::Value> net_file_call(AppHandle& app, std::string cmd, std::optional<json::Value> args,
                                  const std::string& press) {
  json::Value arguments = args && args->is_object() ? std::move(*args) : json::Value::object();
  std::optional<std::string> given;
  if (const json::Value* p = arguments.find("path"); p && p->is_string()) given = p->as_string();
  std::optional<FileCommand> entry = file_command_entry(cmd);
  if (!entry) return fail("«" + cmd + "» مش أمر ملفات");
  switch (entry->kind) {
    case FileKind::Upload:
      return upload_then_call(app, cmd, std::move(arguments), *entry, std::move(given), press);
    case FileKind::Save:
      return save_after_call(app, cmd, std::move(arguments), *entry, std::move(given), press);
    case FileKind::Export:
      return export_then_fetch(app, cmd, std::move(arguments), press);
  }
  return json::Value();
}

}  // namespace orvel::net
