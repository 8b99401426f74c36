#include "app/mobile/intake.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "app/edit/undo_history.h"
#include "app/mobile/site_server.h"
#include "app/net/revision.h"
#include "app/payload/network.h"
#include "app/state.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/failure_text.h"
#include "core/json/codec.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/site_updates.h"

namespace orvel::mobile {
namespace {

namespace fs = std::filesystem;

// A name that a colliding photo takes instead of its own: no search.
constexpr int kRandomNameTries = 4;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes BYTES into FOLDER under BASE + ".jpg", or, when another photo holds
// that name, under BASE, "-" and 16 random hexadecimal digits: the file is
// written whole under a temporary name first and then linked to a name no
// other file holds, so an existing photo is never replaced. The name used,
// or the errno of the step that failed.
std::expected<std::string, int> store_photo(const fs::path& folder, const std::string& base,
                                            std::string_view bytes) {
  std::string temp = (folder / ".incoming-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno);
  errno = 0;
  int err = write_all(fd, bytes) ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && !err) err = errno;
  std::expected<std::string, int> name = std::unexpected(err ? err : EEXIST);
  for (int k = 0; !err && k <= kRandomNameTries; ++k) {
    std::string candidate =
        k ? base + '-' + hex_lower(crypto::random_bytes(8)) + ".jpg" : base + ".jpg";
    if (::link(temp.c_str(), (folder / candidate).c_str()) == 0) {
      name = std::move(candidate);
      break;
    }
    name = std::unexpected(errno);
    if (errno != EEXIST) break;
  }
  ::unlink(temp.c_str());
  return name;
}

std::uint64_t free_bytes(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX;  // unknown: no refusal on a guess
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// The photos of one update as they were stored, and those that found no room.
struct StoredPhotos {
  std::vector<std::string> names;
  std::uint64_t bytes = 0;
  std::vector<std::int64_t> left;  // positions in the update's list
  std::string why;
};

// Why a photo whose write failed with ERR stays on the phone: a full disk
// (of space or of files) is the disk's floor; anything else says so.
std::string photo_not_written(int err) {
  if (err == ENOSPC || err == EDQUOT) return std::string(kPhotosDiskLow);
  return std::string(kPhotosNotWritten) + ": " + system_failure_text(err);
}

// The photos of one update, checked and stored within the phone's room for
// today and above the disk's floor; those at the positions HELD are on the
// disk already.
StoredPhotos store_photos(const fs::path& root, const fs::path& folder, const std::string& stem,
                          const std::vector<std::string>& entries, PhotoLedger& ledger,
                          std::int64_t device, const std::set<std::size_t>& held = {}) {
  StoredPhotos out;
  bool folder_ready = false;
  for (std::size_t i = 0; i < entries.size() && i < kPhotosPerUpdate; ++i) {
    if (held.contains(i)) continue;
    std::optional<std::string> bytes = photo_bytes(entries[i]);
    if (!bytes) continue;
    // The disk first: the database shares it.
    const std::uint64_t free = free_bytes(fs::exists(root) ? root : root.parent_path());
    if (free < ledger.limits().free_floor || free - ledger.limits().free_floor < bytes->size()) {
      out.left.push_back(static_cast<std::int64_t>(i));
      out.why = std::string(kPhotosDiskLow);
      continue;
    }
    if (!ledger.take(device, bytes->size())) {
      out.left.push_back(static_cast<std::int64_t>(i));
      if (out.why.empty()) out.why = std::string(kPhotosDayFull);
      continue;
    }
    std::error_code ec;
    if (!folder_ready) {
      fs::create_directories(folder, ec);
      folder_ready = !ec;
    }
    auto name = folder_ready ? store_photo(folder, stem + "_" + std::to_string(i), *bytes)
                             : std::unexpected(ec.value());
    if (!name) {
      // Not stored, whatever the cause: the phone keeps it to send again.
      ledger.give_back(device, bytes->size());
      out.left.push_back(static_cast<std::int64_t>(i));
      if (out.why.empty() || name.error() == ENOSPC || name.error() == EDQUOT)
        out.why = photo_not_written(name.error());
      continue;
    }
    out.names.push_back(std::move(*name));
    out.bytes += bytes->size();
  }
  return out;
}

void remove_photos(const fs::path& folder, StoredPhotos& photos, PhotoLedger& ledger,
                   std::int64_t device) {
  for (const std::string& name : photos.names) ::unlink((folder / name).c_str());
  ledger.give_back(device, photos.bytes);
  photos.names.clear();
  photos.bytes = 0;
}

bool on_disk(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// The positions of an update's photos that its stored NAMES hold on the disk.
std::set<std::size_t> photos_held(const fs::path& folder, const std::string& stem,
                                  const std::vector<std::string>& names) {
  std::set<std::size_t> held;
  for (const std::string& name : names)
    if (auto i = photo_index(stem, name); i && on_disk(folder / name)) held.insert(*i);
  return held;
}

// A stored update's photo names with FRESH ones put in, ordered by their
// positions: a position whose photo is on the disk keeps it (another
// request stored it meanwhile) and the fresh one for it is DROPPED; names
// whose file is gone give way to the fresh photo, which may have been
// written under the same name.
struct MergedPhotos {
  std::vector<std::string> names;
  std::vector<std::string> dropped;
};
MergedPhotos merge_photos(const fs::path& folder, const std::string& stem,
                          std::vector<std::string> names, const std::vector<std::string>& fresh) {
  MergedPhotos out;
  std::erase_if(names,
                [&](const std::string& n) { return std::ranges::find(fresh, n) != fresh.end(); });
  const std::set<std::size_t> held = photos_held(folder, stem, names);
  for (const std::string& name : fresh) {
    const std::optional<std::size_t> i = photo_index(stem, name);
    if (held.contains(*i)) {
      out.dropped.push_back(name);
      continue;
    }
    std::erase_if(names, [&](const std::string& n) { return photo_index(stem, n) == i; });
    names.push_back(name);
  }
  std::ranges::stable_sort(names, {},
                           [&](const std::string& n) { return photo_index(stem, n).value_or(0); });
  out.names = std::move(names);
  return out;
}

// An update under a uid that another phone's update holds: refused, and the
// phone, told by "uid_taken", sends it again under a uid of its own.
json::Value uid_taken_entry(const SiteUpdateIn& u) {
  json::Value entry = json::Value::object();
  entry.set("error", std::string(kUidTaken));
  entry.set("ok", false);
  entry.set("uid", u.uid);
  entry.set("uid_taken", true);
  return entry;
}

// Whether an update carries anything besides its photos.
bool carries_data(const SiteUpdateIn& u) {
  return u.pct || u.start || u.finish || (u.note && !trim(*u.note).empty());
}

json::Value result_entry(const SiteUpdateIn& u, const Result<bool>& stored,
                         const StoredPhotos* photos = nullptr) {
  json::Value entry = json::Value::object();
  if (stored) {
    entry.set("new", *stored);
    entry.set("ok", true);
  } else {
    entry.set("error", stored.error());
    entry.set("ok", false);
  }
  // Photos the office had no room for are the phone's to send again, with
  // the update or alone; an update refused for its own sake is refused
  // whole, its photos with it.
  if (photos && !photos->left.empty() && (stored || stored.error() == photos->why)) {
    entry.set("photos_error", photos->why);
    json::Value left = json::Value::array();
    for (std::int64_t i : photos->left) left.push_back(i);
    entry.set("photos_left", std::move(left));
  }
  entry.set("uid", u.uid);
  return entry;
}

// The answer to an update stored before and sent again (its reply lost, or
// refused as a whole after it was stored): the same update gets the photos
// its row lacks (never written, or gone from the disk) stored now, or named
// as left with the reason; its progress stays as it was stored. Another
// phone's update under that uid is refused. ATTACHED is set when a photo
// was added to the stored update. A revoked phone, or a database that
// cannot be used, ends the batch with its text.
Result<json::Value> answer_known(AppState& state, const PhoneOfToken& phone, const fs::path& root,
                                 const SiteUpdateIn& u, const StoredSiteUpdate& row,
                                 PhotoLedger& ledger, bool& attached) {
  if (!same_site_update(row, phone.device_id, u)) return uid_taken_entry(u);
  const fs::path folder = root / std::to_string(row.update.project_id);
  const std::string stem = safe_photo_stem(u.uid);
  StoredPhotos photos = store_photos(root, folder, stem, u.photos, ledger, phone.device_id,
                                     photos_held(folder, stem, row.update.photos));
  if (photos.names.empty()) return result_entry(u, false, &photos);
  auto db = state.db.lock();
  if (!db) {
    remove_photos(folder, photos, ledger, phone.device_id);
    return fail(std::move(db).error());
  }
  bool revoked = false;
  Result<MergedPhotos> merged = [&]() -> Result<MergedPhotos> {
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(**db));
    ORVEL_ASSIGN(bool may, phone_may_write(**db, phone));
    if (!may) {
      revoked = true;
      return MergedPhotos{};
    }
    ORVEL_ASSIGN(std::optional<StoredSiteUpdate> now, stored_site_update(**db, u.uid));
    if (!now) return fail(std::string(kUpdateMissing));
    MergedPhotos out = merge_photos(folder, stem, std::move(now->update.photos), photos.names);
    ORVEL_TRY(set_site_update_photos(**db, u.uid, out.names));
    ORVEL_TRY(tx.commit());
    return out;
  }();
  if (revoked || !merged) {
    // Kept nowhere: none of them stays on the disk.
    std::vector<std::string> names = photos.names;
    remove_photos(folder, photos, ledger, phone.device_id);
    if (revoked) return fail(std::string(kPhoneUnpaired));
    for (const std::string& name : names) photos.left.push_back(*photo_index(stem, name));
    std::ranges::sort(photos.left);
    photos.why = std::string(kPhotosNotWritten) + ": " + merged.error();
    return result_entry(u, false, &photos);
  }
  for (const std::string& name : merged->dropped) {
    std::error_code ec;
    const auto size = fs::file_size(folder / name, ec);
    if (!ec) ledger.give_back(phone.device_id, size);
    ::unlink((folder / name).c_str());
  }
  attached = attached || merged->dropped.size() < photos.names.size();
  return result_entry(u, false, &photos);
}

// Today's date on the database's clock, and, when the ledger does not know
// it yet, the bytes of the photos PHONE stored today (read from the disk
// once the lock is let go).
Status count_todays_photos(AppState& state, const fs::path& root, const PhoneOfToken& phone,
                           PhotoLedger& ledger) {
  std::string day;
  std::vector<fs::path> files;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(auto st, sql::query(*db, "SELECT date('now','localtime')"));
    ORVEL_ASSIGN(bool row, st.step());
    if (row) ORVEL_TRY(sql::read_columns(st, day));
    if (ledger.knows(phone.device_id, day)) return ok();
    ORVEL_ASSIGN(auto photos, sql::query(*db,
                                         "SELECT project_id, photos FROM site_updates WHERE "
                                         "device_id=? AND received_at >= date('now','localtime')",
                                         phone.device_id));
    ORVEL_TRY(sql::each_row(photos, [&](const sql::Statement& r) -> Status {
      std::int64_t project = 0;
      std::string names;
      ORVEL_TRY(sql::read_columns(r, project, names));
      for (const std::string& name :
           json::from_text<std::vector<std::string>>(names).value_or(std::vector<std::string>{}))
        files.push_back(root / std::to_string(project) / name);
      return ok();
    }));
  }
  std::uint64_t bytes = 0;
  for (const fs::path& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec) bytes += size;
  }
  ledger.set(phone.device_id, day, bytes);
  return ok();
}

}  // namespace

bool PhotoLedger::knows(std::int64_t device, const std::string& day) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(device);
  return it != phones_.end() && it->second.day == day;
}

void PhotoLedger::set(std::int64_t device, const std::string& day, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  phones_[device] = Day{day, bytes};
}

bool PhotoLedger::take(std::int64_t device, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  Day& d = phones_[device];
  if (d.bytes > limits_.per_phone_day || size > limits_.per_phone_day - d.bytes) return false;
  d.bytes += size;
  return true;
}

void PhotoLedger::give_back(std::int64_t device, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(device);
  if (it != phones_.end()) it->second.bytes -= std::min(it->second.bytes, size);
}

Result<json::Value> apply_site_updates(AppHandle& app, AppState& state, const PhoneOfToken& phone,
                                       std::string_view body, PhotoLedger& ledger) {
  auto batch = json::from_text<SiteBatch>(body);
  if (!batch) return fail("بيانات غلط: " + batch.error());
  if (batch->updates.size() > kUpdatesPerBatch)
    return fail("التحديثات كتير قوي في المرة — أورفل بياخد لحد " +
                std::to_string(kUpdatesPerBatch) + " تحديث في المرة");
  ORVEL_ASSIGN(std::string data_dir, app_data_dir(app));
  const fs::path root = fs::path(data_dir) / "site_photos";
  ORVEL_TRY(count_todays_photos(state, root, phone, ledger));

  std::int64_t applied = 0;
  bool attached = false;
  json::Value results = json::Value::array();
  // What was stored is told even when the batch ends early; photos added
  // to updates stored before move the revision alone.
  const auto tell = [&] {
    if (applied > 0) app.emit("site-updates", std::to_string(applied));
    if (applied > 0 || attached) net::bump_sync_revision(0, kSiteChanger);
  };
  const auto end_batch = [&](std::string text) {
    tell();
    return fail(std::move(text));
  };
  // The answer to an update whose uid is stored.
  const auto known_answer = [&](const SiteUpdateIn& u, const StoredSiteUpdate& row) -> Status {
    ORVEL_ASSIGN(json::Value entry, answer_known(state, phone, root, u, row, ledger, attached));
    results.push_back(std::move(entry));
    return ok();
  };
  for (const SiteUpdateIn& u : batch->updates) {
    // An update stored before is answered without storing it again, and
    // one the store would refuse writes no photo (nor a folder for a
    // project that does not exist). A phone revoked, or whose user was
    // stopped or made a viewer, meanwhile writes nothing more.
    std::optional<StoredSiteUpdate> known;
    {
      auto db = state.db.lock();
      if (!db) return end_batch(std::move(db).error());
      auto may = phone_may_write(**db, phone);
      if (!may) return end_batch(std::move(may).error());
      if (!*may) return end_batch(std::string(kPhoneUnpaired));
      auto found = stored_site_update(**db, u.uid);
      if (!found) {
        results.push_back(result_entry(u, std::unexpected(std::move(found).error())));
        continue;
      }
      known = std::move(*found);
      if (!known) {
        if (auto checked = check_site_update(**db, u); !checked) {
          results.push_back(result_entry(u, std::unexpected(std::move(checked).error())));
          continue;
        }
      }
    }
    if (known) {
      if (auto answered = known_answer(u, *known); !answered)
        return end_batch(std::move(answered).error());
      continue;
    }
    const fs::path folder = root / std::to_string(u.project_id);
    StoredPhotos photos =
        store_photos(root, folder, safe_photo_stem(u.uid), u.photos, ledger, phone.device_id);
    // Photos alone, none of which found room, are no update yet: the phone
    // keeps them to send again.
    if (!photos.left.empty() && photos.names.empty() && !carries_data(u)) {
      results.push_back(result_entry(u, std::unexpected(photos.why), &photos));
      continue;
    }
    Result<bool> stored = false;
    bool revoked = false;
    bool moves_progress = true;
    std::optional<StoredSiteUpdate> raced;
    {
      auto db = state.db.lock();
      if (!db) {
        remove_photos(folder, photos, ledger, phone.device_id);
        return end_batch(std::move(db).error());
      }
      // The phone's right, the update and its row in one transaction.
      stored = [&]() -> Result<bool> {
        ORVEL_ASSIGN(auto tx, sql::Transaction::begin(**db));
        ORVEL_ASSIGN(bool may, phone_may_write(**db, phone));
        if (!may) {
          revoked = true;
          return false;
        }
        // Undo steps hold progress, not the stored updates: an update that
        // moves none leaves every history as it is.
        moves_progress = site_update_moves_progress(**db, u).value_or(true);
        ORVEL_ASSIGN(bool now,
                     apply_site_update(**db, phone.device_id, phone.user_id, u, photos.names));
        // Another request stored this uid meanwhile.
        if (!now) {
          ORVEL_ASSIGN(raced, stored_site_update(**db, u.uid));
        }
        ORVEL_TRY(tx.commit());
        return now;
      }();
      // No undo may take the phone's progress back.
      if (stored && *stored && moves_progress)
        end_undo_histories(state, u.project_id, UndoEnd::kSiteUpdate);
    }
    if (!stored || !*stored) remove_photos(folder, photos, ledger, phone.device_id);
    if (revoked) return end_batch(std::string(kPhoneUnpaired));
    if (stored && !*stored && raced) {
      if (auto answered = known_answer(u, *raced); !answered)
        return end_batch(std::move(answered).error());
      continue;
    }
    if (stored && *stored) ++applied;
    results.push_back(result_entry(u, stored, &photos));
  }
  tell();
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
