#include "app/mobile/intake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "app/edit/undo_history.h"
#include "app/net/revision.h"
#include "app/payload/network.h"
#include "app/state.h"
#include "core/base64.h"
#include "core/json/codec.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/site_updates.h"

namespace orvel::mobile {
namespace {

namespace fs = std::filesystem;

// Further names tried for one photo when its own is taken.
constexpr int kNameTries = 1000;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes BYTES into FOLDER under BASE + ".jpg", or the first of BASE + "-1.jpg",
// BASE + "-2.jpg" ... that is free: the file is written whole under a
// temporary name first and then linked to a name no other file holds, so an
// existing photo is never replaced. The name used, or none.
std::optional<std::string> store_photo(const fs::path& folder, const std::string& base,
                                       std::string_view bytes) {
  std::string temp = (folder / ".incoming-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::nullopt;
  const bool written = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  std::optional<std::string> name;
  for (int k = 0; written && closed && k <= kNameTries; ++k) {
    std::string candidate = k ? base + '-' + std::to_string(k) + ".jpg" : base + ".jpg";
    if (::link(temp.c_str(), (folder / candidate).c_str()) == 0) {
      name = std::move(candidate);
      break;
    }
    if (errno != EEXIST) break;
  }
  ::unlink(temp.c_str());
  return name;
}

// The photos of one update, checked and stored; their names.
std::vector<std::string> store_photos(const fs::path& folder, const std::string& stem,
                                      const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  bool folder_ready = false;
  for (std::size_t i = 0; i < entries.size() && i < kPhotosPerUpdate; ++i) {
    std::optional<std::string> bytes = photo_bytes(entries[i]);
    if (!bytes) continue;
    if (!folder_ready) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) continue;
      folder_ready = true;
    }
    if (auto name = store_photo(folder, stem + "_" + std::to_string(i), *bytes))
      names.push_back(std::move(*name));
  }
  return names;
}

void remove_photos(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) ::unlink((folder / name).c_str());
}

json::Value result_entry(const SiteUpdateIn& u, const Result<bool>& stored) {
  json::Value entry = json::Value::object();
  if (stored) {
    entry.set("new", *stored);
    entry.set("ok", true);
  } else {
    entry.set("error", stored.error());
    entry.set("ok", false);
  }
  entry.set("uid", u.uid);
  return entry;
}

}  // namespace

Result<json::Value> apply_site_updates(AppHandle& app, AppState& state, const PhoneOfToken& phone,
                                       std::string_view body) {
  auto batch = json::from_text<SiteBatch>(body);
  if (!batch) return fail("بيانات غلط: " + batch.error());
  if (batch->updates.size() > kUpdatesPerBatch)
    return fail("التحديثات كتير قوي في المرة — أورفل بياخد لحد " +
                std::to_string(kUpdatesPerBatch) + " تحديث في المرة");
  ORVEL_ASSIGN(std::string data_dir, app_data_dir(app));
  const fs::path root = fs::path(data_dir) / "site_photos";

  std::int64_t applied = 0;
  json::Value results = json::Value::array();
  for (const SiteUpdateIn& u : batch->updates) {
    // An update stored before is answered without writing anything, and
    // one the store would refuse writes no photo (nor a folder for a
    // project that does not exist).
    {
      ORVEL_ASSIGN(auto db, state.db.lock());
      auto known = site_update_known(*db, u.uid);
      if (known && *known) {
        results.push_back(result_entry(u, false));
        continue;
      }
      if (auto checked = check_site_update(*db, u); !checked) {
        results.push_back(result_entry(u, std::unexpected(std::move(checked).error())));
        continue;
      }
    }
    const fs::path folder = root / std::to_string(u.project_id);
    std::vector<std::string> names = store_photos(folder, safe_photo_stem(u.uid), u.photos);
    Result<bool> stored = false;
    {
      auto db = state.db.lock();
      if (!db) {
        remove_photos(folder, names);
        return fail(std::move(db).error());
      }
      stored = apply_site_update(**db, phone.device_id, phone.user_id, u, names);
      // No undo may take the phone's progress back.
      if (stored && *stored) end_undo_histories(state, u.project_id, UndoEnd::kSiteUpdate);
    }
    if (!stored || !*stored) remove_photos(folder, names);
    if (stored && *stored) ++applied;
    results.push_back(result_entry(u, stored));
  }
  if (applied > 0) {
    app.emit("site-updates", std::to_string(applied));
    net::bump_sync_revision(0, kSiteChanger);
  }
  json::Value reply = json::Value::object();
  reply.set("applied", applied);
  reply.set("results", std::move(results));
  return reply;
}

void sweep_site_photos(AppHandle& app, AppState& state) {
  auto data_dir = app_data_dir(app);
  if (!data_dir) return;
  const fs::path root = fs::path(*data_dir) / "site_photos";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  // Every photo a stored update names, as "<project>/<name>".
  std::set<std::string> kept;
  {
    auto db = state.db.lock();
    if (!db) return;
    auto st = sql::query(**db, "SELECT project_id, photos FROM site_updates");
    if (!st) return;
    for (;;) {
      auto row = st->step();
      if (!row) return;  // unsure what is kept: remove nothing
      if (!*row) break;
      std::int64_t project = 0;
      std::optional<std::string> photos;
      if (!sql::read_columns(*st, project, photos)) return;
      if (!photos) continue;
      auto names = json::from_text<std::vector<std::string>>(*photos);
      if (!names) continue;
      for (const std::string& name : *names) kept.insert(std::to_string(project) + "/" + name);
    }
  }
  for (const auto& folder : fs::directory_iterator(root, ec)) {
    if (!folder.is_directory(ec)) continue;
    const std::string project = folder.path().filename().string();
    bool empty = true;
    for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
      const std::string name = file.path().filename().string();
      if (file.is_regular_file(ec) && !kept.contains(project + "/" + name)) {
        fs::remove(file.path(), ec);
      } else {
        empty = false;
      }
    }
    if (empty) fs::remove(folder.path(), ec);
  }
}

}  // namespace orvel::mobile
