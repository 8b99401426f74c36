// Backup copies of the whole database: writing one from the live
// connection, checking that a file is a usable copy, and putting a copy's
// contents in place of the live data.
//
// A copy is an ordinary SQLite file made with the online backup interface,
// 100 pages a step. Every copy is written under a temporary name beside its
// target (mode 0600, so password hashes and device keys stay private), set to
// the rollback journal so that reading it leaves no "-wal" or "-shm" file
// beside it, verified, and only then given its name.
//
// A restore never trusts the chosen file: the file is copied into a private
// work file, checked there (integrity, version, the tables and columns of
// this program's schema of that version, no triggers or views), migrated
// there, and only then copied over the live data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "store/db.h"

namespace orvel {

// What a check, a copy or a restore found in a copy.
struct BackupSummary {
  std::int64_t schema = 0;    // the copy's user_version before any migration
  std::int64_t projects = 0;  // projects not deleted
  std::int64_t users = 0;
};

// kNew refuses a target that exists; kReplace puts the new copy in place of
// an existing file only once the copy is complete and verified.
enum class BackupTarget { kNew, kReplace };

// Copies the live main database to `target` and verifies the copy. Missing
// folders on the way are created (mode 0700). Nothing is left behind on a
// failure.
Result<BackupSummary> write_backup(Connection& live, const std::string& target,
                                   BackupTarget mode = BackupTarget::kNew);

// Opens the file read-only and checks: integrity "ok", a user_version from 1
// to 15, countable live projects and users.
Result<BackupSummary> verify_backup(const std::string& path);

// A checked and migrated private copy of a backup file, ready to replace the
// live data. The work file is removed when the object goes away.
class RestoreCandidate {
 public:
  RestoreCandidate(std::string path, BackupSummary summary)
      : path_(std::move(path)), summary_(summary) {}
  RestoreCandidate(RestoreCandidate&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), summary_(other.summary_) {}
  RestoreCandidate& operator=(RestoreCandidate&&) = delete;
  RestoreCandidate(const RestoreCandidate&) = delete;
  ~RestoreCandidate();

  const std::string& path() const { return path_; }
  const BackupSummary& summary() const { return summary_; }

 private:
  std::string path_;
  BackupSummary summary_;
};

// Runs on the migrated work copy before it may replace the live data.
using CandidateStep = std::function<Status(Connection&)>;

// Copies `source` into a private work file in `work_dir`, checks it as
// verify_backup does and against this program's schema of its version,
// migrates it and runs `finish` on it. Reads nothing of the live database,
// so it needs no lock. The summary's counts are those of the copy.
Result<RestoreCandidate> prepare_restore(const std::string& source, const std::string& work_dir,
                                         const CandidateStep& finish = {});

// Copies a checked file over the live main database (busy steps are tried
// again after 100 ms, the third ends it), then keeps the live connection's
// journal mode and switches foreign keys on. A failed copy leaves the live
// data as it was: "فشل الاسترجاع: {}".
Status replace_live(Connection& live, const std::string& checked_file);

// prepare_restore in the live database's folder, then replace_live.
Result<BackupSummary> open_backup(Connection& live, const std::string& source,
                                  const CandidateStep& finish = {});

}  // namespace orvel
