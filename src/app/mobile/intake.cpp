#include "app/mobile/intake.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "app/edit/undo_history.h"
#include "app/mobile/site_server.h"
#include "app/net/server/revision.h"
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

using Digest = crypto::Key32;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes BYTES into FOLDER under BASE + ".jpg" (unless OWN_NAME is false),
// or, when another photo holds that name, under BASE, "-" and 16 random
// hexadecimal digits: the file is written whole under a temporary name
// first and then linked to a name no other file holds, so an existing photo
// is never replaced. The name used, or the errno of the step that failed.
std::expected<std::string, int> store_photo(const fs::path& folder, const std::string& base,
                                            std::string_view bytes, bool own_name) {
  std::string temp = (folder / ".incoming-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno);
  errno = 0;
  int err = write_all(fd, bytes) ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && !err) err = errno;
  std::expected<std::string, int> name = std::unexpected(err ? err : EEXIST);
  for (int k = own_name ? 0 : 1; !err && k <= kRandomNameTries; ++k) {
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

// A photo entry the office never takes, and why.
struct RefusedPhoto {
  std::size_t index = 0;
  std::string_view why;
};

// An update's photo entries, judged: the JPEGs the office takes (within
// the first twelve), those it never takes, and those past the twelfth,
// which the phone sends again on their own.
struct SentPhoto {
  std::size_t index = 0;
  std::string bytes;
  Digest digest{};
};
struct CheckedPhotos {
  std::vector<SentPhoto> taken;
  std::vector<RefusedPhoto> refused;
  std::vector<std::int64_t> over;
};

CheckedPhotos check_photos(const std::vector<std::string>& entries) {
  CheckedPhotos out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i >= kPhotosPerUpdate) {
      out.over.push_back(static_cast<std::int64_t>(i));
      continue;
    }
    auto bytes = photo_bytes(entries[i]);
    if (!bytes) {
      out.refused.push_back({i, bytes.error()});
      continue;
    }
    const Digest digest = crypto::sha256(*bytes);
    out.taken.push_back({i, std::move(*bytes), digest});
  }
  return out;
}

std::set<Digest> digests_of(const std::vector<SentPhoto>& photos) {
  std::set<Digest> out;
  for (const SentPhoto& p : photos) out.insert(p.digest);
  return out;
}

// The photos a stored update's row names, as they are on the disk: the
// digest of each one there (a name whose file is gone has none).
struct RowPhotos {
  std::vector<std::string> names;
  std::map<std::string, Digest> on_disk;

  std::set<Digest> digests() const {
    std::set<Digest> out;
    for (const auto& [name, digest] : on_disk) out.insert(digest);
    return out;
  }
};

std::optional<Digest> file_digest(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return crypto::sha256(bytes);
}

// NAMES as FOLDER holds them; the digests in KNOWN are not read again.
RowPhotos row_photos(const fs::path& folder, std::vector<std::string> names,
                     const RowPhotos& known = {}) {
  RowPhotos out;
  for (const std::string& name : names) {
    if (auto it = known.on_disk.find(name); it != known.on_disk.end()) {
      out.on_disk.emplace(name, it->second);
    } else if (auto digest = file_digest(folder / name)) {
      out.on_disk.emplace(name, *digest);
    }
  }
  out.names = std::move(names);
  return out;
}

// The photos written for one update, those the phone keeps to send again
// (and why), and those the office never takes.
struct StoredPhotos {
  struct File {
    std::size_t index = 0;
    std::string name;
    Digest digest{};
    std::uint64_t size = 0;
  };
  std::vector<File> files;
  std::vector<std::int64_t> left;  // positions in the update's list
  std::string why;
  std::vector<RefusedPhoto> refused;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const File& f : files) out.push_back(f.name);
    return out;
  }
};

// Why a photo whose write failed with ERR stays on the phone: a full disk
// (of space or of files) is the disk's floor; anything else says so.
std::string photo_not_written(int err) {
  if (err == ENOSPC || err == EDQUOT) return std::string(kPhotosDiskLow);
  return std::string(kPhotosNotWritten) + ": " + system_failure_text(err);
}

// Writes the photos of one update that its row does not hold yet (by their
// bytes: HELD; a photo sent twice is written once), within the phone's room
// for today and above the disk's floor. A name the row lists (ROW_NAMES)
// is never taken again, its file gone or not.
StoredPhotos store_photos(const fs::path& root, const fs::path& folder, const std::string& stem,
                          const CheckedPhotos& sent, PhotoLedger& ledger, std::int64_t device,
                          std::set<Digest> held = {},
                          const std::vector<std::string>& row_names = {}) {
  StoredPhotos out;
  out.refused = sent.refused;
  out.left = sent.over;
  bool folder_ready = false;
  for (const SentPhoto& photo : sent.taken) {
    if (!held.insert(photo.digest).second) continue;
    const auto leave = [&](std::string why, bool overrides) {
      held.erase(photo.digest);
      out.left.push_back(static_cast<std::int64_t>(photo.index));
      if (out.why.empty() || overrides) out.why = std::move(why);
    };
    // The disk first: the database shares it.
    const std::uint64_t free = free_bytes(fs::exists(root) ? root : root.parent_path());
    const std::uint64_t size = photo.bytes.size();
    if (free < ledger.limits().free_floor || free - ledger.limits().free_floor < size) {
      leave(std::string(kPhotosDiskLow), true);
      continue;
    }
    if (!ledger.take(device, size)) {
      leave(std::string(kPhotosDayFull), false);
      continue;
    }
    std::error_code ec;
    if (!folder_ready) {
      fs::create_directories(folder, ec);
      folder_ready = !ec;
    }
    const std::string base = stem + "_" + std::to_string(photo.index);
    auto name = folder_ready
                    ? store_photo(folder, base, photo.bytes,
                                  std::ranges::find(row_names, base + ".jpg") == row_names.end())
                    : std::unexpected(ec.value());
    if (!name) {
      // Not stored, whatever the cause: the phone keeps it to send again.
      ledger.give_back(device, size);
      leave(photo_not_written(name.error()), name.error() == ENOSPC || name.error() == EDQUOT);
      continue;
    }
    out.files.push_back({photo.index, std::move(*name), photo.digest, size});
  }
  if (out.why.empty() && !out.left.empty()) out.why = std::string(kPhotosOverTwelve);
  std::ranges::sort(out.left);
  return out;
}

// Removes the photos written for an update that its row did not take (all
// but KEPT), giving their room back.
void remove_photos(const fs::path& folder, StoredPhotos& photos, PhotoLedger& ledger,
                   std::int64_t device, const std::vector<std::string>& kept = {}) {
  std::erase_if(photos.files, [&](const StoredPhotos::File& f) {
    if (std::ranges::find(kept, f.name) != kept.end()) return false;
    ::unlink((folder / f.name).c_str());
    ledger.give_back(device, f.size);
    return true;
  });
}

// Puts the photos written for an update into its row: WRITE runs under the
// database lock, in one transaction, once the phone's right to store is
// checked again, and gives the names of those photos the row took (AFTER
// runs, still under the lock, once it is committed). Photos no row took
// are removed. The error ends the batch (the phone no longer paired, a
// database that cannot be used); otherwise WRITE's outcome.
template <class Write, class After>
Result<Status> put_into_row(AppState& state, const PhoneOfToken& phone, const fs::path& folder,
                            StoredPhotos& photos, PhotoLedger& ledger, Write write, After after) {
  std::vector<std::string> taken;
  bool revoked = false;
  Status written = ok();
  {
    auto db = state.db.lock();
    if (!db) {
      remove_photos(folder, photos, ledger, phone.device_id);
      return fail(std::move(db).error());
    }
    written = [&]() -> Status {
      ORVEL_ASSIGN(auto tx, sql::Transaction::begin(**db));
      ORVEL_ASSIGN(bool may, phone_may_write(**db, phone));
      if (!may) {
        revoked = true;
        return ok();
      }
      ORVEL_ASSIGN(taken, write(**db));
      return tx.commit();
    }();
    if (written && !revoked) after();
  }
  if (!written || revoked) taken.clear();
  remove_photos(folder, photos, ledger, phone.device_id, taken);
  if (revoked) return fail(std::string(kPhoneUnpaired));
  return Result<Status>(std::in_place, std::move(written));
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

// Whether an update carries anything besides its photos: a note that shows
// no character is no note, as the store keeps none of it.
bool carries_data(const SiteUpdateIn& u) {
  return u.pct || u.start || u.finish || (u.note && !is_blank(*u.note));
}

// One update's result; EMPTY marks an update refused for holding nothing to
// store, which the phone drops.
json::Value result_entry(const SiteUpdateIn& u, const Result<bool>& stored,
                         const StoredPhotos* photos = nullptr, bool empty = false) {
  json::Value entry = json::Value::object();
  if (empty) entry.set("empty", true);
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
  // Photos the office never takes, whatever becomes of their update.
  if (photos && !photos->refused.empty()) {
    json::Value refused = json::Value::array();
    for (const RefusedPhoto& r : photos->refused) {
      json::Value one = json::Value::object();
      one.set("error", std::string(r.why));
      one.set("index", static_cast<std::int64_t>(r.index));
      refused.push_back(std::move(one));
    }
    entry.set("photos_refused", std::move(refused));
  }
  entry.set("uid", u.uid);
  return entry;
}

// The answer to an update stored before and sent again (its reply lost, or
// refused as a whole after it was stored). From the phone that stored it,
// the photos its row lacks (never written, gone from the disk, or others)
// are stored now, or named as left with the reason; its progress stays as
// it was stored. From another device, it is the stored update only when it
// says exactly what the row says, its photos the row's byte for byte (the
// same phone paired anew); anything else is another phone's update and is
// refused, and nothing of the row changes. ATTACHED is set when a photo was
// added to the stored update. A revoked phone, or a database that cannot
// be used, ends the batch with its text.
Result<json::Value> answer_known(AppState& state, const PhoneOfToken& phone, const fs::path& root,
                                 const SiteUpdateIn& u, const StoredSiteUpdate& row,
                                 PhotoLedger& ledger, bool& attached) {
  const fs::path folder = root / std::to_string(row.update.project_id);
  const CheckedPhotos sent = check_photos(u.photos);
  const RowPhotos held = row_photos(folder, row.update.photos);
  if (row.device_id != phone.device_id) {
    if (!same_site_update(row, phone.device_id, u) || digests_of(sent.taken) != held.digests())
      return uid_taken_entry(u);
    StoredPhotos photos;
    photos.refused = sent.refused;
    photos.left = sent.over;
    if (!photos.left.empty()) photos.why = std::string(kPhotosOverTwelve);
    return result_entry(u, false, &photos);
  }
  StoredPhotos photos = store_photos(root, folder, safe_photo_stem(u.uid), sent, ledger,
                                     phone.device_id, held.digests(), row.update.photos);
  if (photos.files.empty()) return result_entry(u, false, &photos);
  // Another request may have added photos meanwhile: one of ours that
  // repeats one of them is not added twice. Names whose file is gone name
  // no photo any more.
  const auto add = [&](sql::Connection& db) -> Result<std::vector<std::string>> {
    ORVEL_ASSIGN(std::optional<StoredSiteUpdate> now, stored_site_update(db, u.uid));
    if (!now) return fail(std::string(kUpdateMissing));
    const RowPhotos current = row_photos(folder, now->update.photos, held);
    std::vector<std::string> names;
    for (const std::string& name : current.names)
      if (current.on_disk.contains(name)) names.push_back(name);
    std::set<Digest> have = current.digests();
    std::vector<std::string> taken;
    for (const StoredPhotos::File& f : photos.files) {
      if (!have.insert(f.digest).second) continue;
      names.push_back(f.name);
      taken.push_back(f.name);
    }
    if (!taken.empty()) ORVEL_TRY(set_site_update_photos(db, u.uid, names));
    return taken;
  };
  const std::vector<StoredPhotos::File> written = photos.files;
  ORVEL_ASSIGN(Status put, put_into_row(state, phone, folder, photos, ledger, add, [] {}));
  if (!put) {
    // Kept nowhere: the phone keeps them to send again.
    for (const StoredPhotos::File& f : written) photos.left.push_back(std::int64_t(f.index));
    std::ranges::sort(photos.left);
    photos.why = std::string(kPhotosNotWritten) + ": " + put.error();
    return result_entry(u, false, &photos);
  }
  attached = attached || !photos.files.empty();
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
    StoredPhotos photos = store_photos(root, folder, safe_photo_stem(u.uid), check_photos(u.photos),
                                       ledger, phone.device_id);
    // Photos alone, none of which was kept, are no update: those that found
    // no room the phone keeps to send again; with none of those the update
    // holds nothing to store, and the phone drops it.
    if (photos.files.empty() && !carries_data(u)) {
      const bool empty = photos.left.empty();
      // Only photos past the twelfth left: the update is not stored, and the
      // phone is not told they follow on their own.
      if (!empty && photos.why == kPhotosOverTwelve) photos.why = kNothingInTheFirstTwelve;
      const std::string why = empty ? std::string(kNothingToStore) : photos.why;
      results.push_back(result_entry(u, std::unexpected(why), &photos, empty));
      continue;
    }
    bool now = false;
    bool moves_progress = true;
    std::optional<StoredSiteUpdate> raced;
    const auto store = [&](sql::Connection& db) -> Result<std::vector<std::string>> {
      // Undo steps hold progress, not the stored updates: an update that
      // moves none leaves every history as it is.
      moves_progress = site_update_moves_progress(db, u).value_or(true);
      ORVEL_ASSIGN(now, apply_site_update(db, phone.device_id, phone.user_id, u, photos.names()));
      // Another request stored this uid meanwhile.
      if (!now) {
        ORVEL_ASSIGN(raced, stored_site_update(db, u.uid));
        return std::vector<std::string>{};
      }
      return photos.names();
    };
    // No undo may take the phone's progress back.
    const auto end_undo = [&] {
      if (now && moves_progress) end_undo_histories(state, u.project_id, UndoEnd::kSiteUpdate);
    };
    auto put = put_into_row(state, phone, folder, photos, ledger, store, end_undo);
    if (!put) return end_batch(std::move(put).error());
    const Result<bool> stored =
        *put ? Result<bool>(now) : Result<bool>(std::unexpected(std::move(*put).error()));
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
