/*
 * Every command here checks the caller before anything else: reads need a signed-in user, writes a
 * role from kWriterRoles. The gate, the inspections and their audit rows then go through the store
 * under the database lock, while photos stay outside the database as files in a folder per
 * project. The name qa_photo_add answers is what qa_photo later takes to find the file. The table
 * at the end ties each function to its command name and argument names.
 */
#include "app/cmd/qa.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/cmd/areas.h"
#include "app/cmd/pictures.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/base64.h"
#include "core/text.h"
#include "store/audit.h"
#include "store/qa.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Project 7 gets qa_photos/7 under the application-data folder. The path is only built here;
// qa_photo_add creates the folder.
Result<fs::path> photo_folder(AppHandle& app, std::int64_t project_id) {
  ORVEL_ASSIGN(std::string data, app_data_dir(app));
  return fs::path(data) / "qa_photos" / std::to_string(project_id);
}

// The range constructor builds each std::string explicitly, which is needed because a string_view
// does not convert to a string by itself.
std::vector<std::string> texts(std::span<const std::string_view> words) {
  return {words.begin(), words.end()};
}

}  // namespace

Result<bool> qa_gate_get(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return qa_gate_enabled(*db);
}

Status qa_gate_set(AppState& state, bool on) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  // The switch and its audit row share the transaction, so a failure in either returns before the
  // commit and neither is kept.
  ORVEL_TRY(set_qa_gate(*db, on));
  ORVEL_TRY(audit(*db, user.id, "qa_gate", "settings", "qa_gate", on ? "on" : "off"));
  return tx.commit();
}

Result<QaKinds> qa_kinds(AppState& state) {
  ORVEL_TRY(current_user(state));
  QaKinds out;
  for (const QaTrade& t : qa_trades()) {
    out.kinds.push_back(
        {std::string(t.key), std::string(t.title), texts(t.keywords), texts(t.items)});
  }
  out.skip = texts(qa_skip_words());
  return out;
}

Result<std::vector<Inspection>> qa_list(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return list_inspections(*db, project_id);
}

Result<Inspection> qa_save(AppState& state, std::int64_t project_id, Inspection inspection) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The inspection and its signing entry are stored together or not at all.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(Inspection stored,
               save_inspection(*db, project_id, inspection, QaSigner{user.id, user.display_name}));
  // The test reads the status the store answered, not the one sent in. An inspection still "open"
  // is saved without an audit row; any other status is logged with an entity id such as "7/A-1"
  // for activity A-1 of project 7.
  if (stored.status != "open") {
    ORVEL_TRY(audit(*db, user.id, "qa_sign", "activity",
                    std::to_string(project_id) + "/" + stored.act_id, stored.status));
  }
  ORVEL_TRY(tx.commit());
  return stored;
}

Status qa_delete(AppState& state, std::int64_t project_id, std::int64_t seq) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return delete_inspection(*db, project_id, seq);
}

Result<std::string> qa_photo_add(AppHandle& app, AppState& state, std::int64_t project_id,
                                 std::string data) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(std::string bytes, picture_bytes(data));
  // FF D8 are the two bytes that begin a JPEG; the rest of the picture is not examined.
  if (bytes.size() < 100 || !bytes.starts_with("\xFF\xD8")) return fail("الصورة لازم تبقى JPEG");
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  // Eight random bytes become 16 hex digits, so the name has 23 characters, all of them within the
  // set qa_photo accepts.
  const std::string name = "qa_" + hex_lower(std::span<const std::uint8_t>(random)) + ".jpg";
  ORVEL_ASSIGN(fs::path folder, photo_folder(app, project_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the stream is tested only afterwards: one test then
  // covers a failed open, write or flush. EIO stands in when errno is zero, which would otherwise
  // read as success.
  out.close();
  if (!out) return fail(std::strerror(errno ? errno : EIO));
  return name;
}

Result<std::string> qa_photo(AppHandle& app, AppState& state, std::int64_t project_id,
                             std::string name) {
  ORVEL_TRY(current_user(state));
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
  };
  // The name comes from the caller and is joined to the folder, so separators are refused by the
  // character set and ".." by the search: "qa_1.jpg" passes, "../1.jpg" does not.
  if (name.empty() || !std::ranges::all_of(name, allowed) || name.find("..") != name.npos) {
    return fail("اسم صورة غلط");
  }
  ORVEL_ASSIGN(fs::path folder, photo_folder(app, project_id));
  return stored_photo_data_url(folder / name);
}

namespace {

// The quoted names after the flags follow the order of the parameters after app and state.
constexpr CommandRow kRows[] = {
    command<&qa_delete>("qa_delete", kOffice, kSync, kWrites, "projectId", "seq"),
    command<&qa_gate_get>("qa_gate_get", kOffice, kSync, kReads),
    command<&qa_gate_set>("qa_gate_set", kOffice, kSync, kWrites, "on"),
    command<&qa_kinds>("qa_kinds", kOffice, kSync, kReads),
    command<&qa_list>("qa_list", kOffice, kSync, kReads, "projectId"),
    command<&qa_photo>("qa_photo", kOffice, kSync, kReads, "projectId", "name"),
    command<&qa_photo_add>("qa_photo_add", kOffice, kSync, kWrites, "projectId", "data"),
    command<&qa_save>("qa_save", kOffice, kSync, kWrites, "projectId", "inspection"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> qa_commands() { return kRows; }

}  // namespace orvel
