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
// work file and checked there: integrity, version, every table and index
// stored exactly as this program creates them at that version, no triggers
// or views, every value of a typed column of that type, no broken reference.
// Only then is it migrated there (and checked again) and copied over the
// live data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/part_files.h"
#include "core/result.h"
#include "store/db.h"

namespace orvel {

// What a check, a copy or a restore found in a copy.
struct BackupSummary {
  std::int64_t schema = 0;    // the copy's user_version before any migration
  std::int64_t projects = 0;  // projects not deleted
  std::int64_t users = 0;
  friend bool operator==(const BackupSummary&, const BackupSummary&) = default;
};

// kNew refuses a target that exists; kReplace puts the new copy in place of
// an existing file only once the copy is complete and verified.
enum class BackupTarget { kNew, kReplace };

// A copy in a private work file (mode 0600), checked and ready, that has
// not been given its name yet. The file goes away with the object unless it
// was placed.
class WorkCopy {
 public:
  WorkCopy(std::string path, BackupSummary summary, std::optional<PartFile> part = std::nullopt)
      : path_(std::move(path)), summary_(summary), part_(std::move(part)) {}
  WorkCopy(WorkCopy&& other) noexcept
      : path_(std::exchange(other.path_, std::string())),
        summary_(other.summary_),
        part_(std::move(other.part_)) {}
  WorkCopy& operator=(WorkCopy&&) = delete;
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  ~WorkCopy();

  const std::string& path() const { return path_; }
  const BackupSummary& summary() const { return summary_; }
  // The stem of the part the copy is noted as beside its target (empty for
  // a restore's work copy): a file beginning with it goes with the copy.
  std::string part_stem() const { return part_ ? part_->stem() : std::string(); }
  // Gives the file the name `target`: without replacing anything (kNew), or
  // over an existing file in one step (kReplace). After this the object no
  // longer removes it.
  Status place(const std::string& target, BackupTarget mode);

 private:
  std::string path_;
  BackupSummary summary_;
  std::optional<PartFile> part_;
};
using RestoreCandidate = WorkCopy;

// Copies the main database of `source` into a hidden work file beside
// `target` (the stem of a PartFile and six random characters, which no
// listing or pruning takes for a copy) and verifies it as verify_backup
// does, except that of the integrity check it runs the part that reads
// every page, record and tree but does not match index entries against
// their rows once more (the pages are the live database's own, and that
// matching is most of a large copy's time). Missing folders on the way are created (mode 0700);
// with kNew a target that exists already is refused first.
Result<WorkCopy> take_copy(Connection& source, const std::string& target,
                           BackupTarget mode = BackupTarget::kNew);

// The live database's file as committed at one moment, through two
// read-only connections that each hold a read transaction: the pages are
// copied from one while the other is checked.
struct Snapshot {
  Connection pages;
  Connection check;
};

// take_copy from a snapshot: the same check runs on the snapshot's second
// connection while the pages are copied from its first, instead of on the
// copy after it (the pages are the same, and the two together take little
// more than the longer of them). The written copy is then opened on its
// own and must hold what was checked: the same schema version, counts and
// number of pages.
Result<WorkCopy> take_copy(Snapshot& snapshot, const std::string& target,
                           BackupTarget mode = BackupTarget::kNew);

// take_copy, then the copy placed at `target`. Nothing is left behind on a
// failure.
Result<BackupSummary> write_backup(Connection& live, const std::string& target,
                                   BackupTarget mode = BackupTarget::kNew);

// How many bytes a copy of the connection's main database takes: its pages,
// free ones included, as the online backup copies them.
Result<std::int64_t> database_bytes(Connection& conn);

// Opens the file read-only and checks: integrity "ok", a user_version from 1
// to 15, countable live projects and users.
Result<BackupSummary> verify_backup(const std::string& path);

// A snapshot of the live database's file: what it reads stays as committed
// when it was opened while the live connection goes on writing, so a copy
// can be taken from it without holding up the program. Opened with the live
// connection's lock held, so that nothing is committed between its two
// connections' first reads. None when the live database is not a file in
// WAL mode (there a reader would hold up the writer): copy from the live
// connection then.
Result<std::optional<Snapshot>> open_snapshot(Connection& live);

// A mark of the live data's state: it stays the same as long as nothing of
// the data changed, through this connection (rows written, a rollback) or
// another one (a commit, a schema change). Taken with the connection's lock
// held, as is the snapshot it is to vouch for.
Result<std::uint64_t> change_mark(Connection& live);

// Runs on the migrated work copy before it may replace the live data.
using CandidateStep = std::function<Status(Connection&)>;

// Copies `source` into a private work file in `work_dir`, checks it as
// verify_backup does and against this program's schema of its version,
// migrates it and runs `finish` on it. Reads nothing of the live database,
// so it needs no lock. The summary's counts are those of the copy.
Result<RestoreCandidate> prepare_restore(const std::string& source, const std::string& work_dir,
                                         const CandidateStep& finish = {});

// Opens a prepared work copy for one more change before it replaces the
// live data (foreign keys on, as on the live connection).
Result<Connection> open_candidate(const RestoreCandidate& candidate);

// Copies a checked file at the current schema version over the live main
// database (busy steps are tried again after 100 ms, the third ends it) in
// one transaction of the live database, written with a rollback journal so
// that a crash at any moment leaves the old data or the new, never a mix;
// then gives the live connection back its journal mode and switches foreign
// keys on. A failure leaves the live data as it was: "فشل الاسترجاع: {}",
// or the busy text when another program holds the database.
Status replace_live(Connection& live, const std::string& checked_file);

// prepare_restore in the live database's folder, then replace_live.
Result<BackupSummary> open_backup(Connection& live, const std::string& source,
                                  const CandidateStep& finish = {});

// The note of a restore under way, kept in the data folder `data_dir` from
// just before its safety copy is given its name until the restore has ended
// either way: it names the safety copy. A restore cut short by a kill or a
// power cut leaves the live data as it was, and so a safety copy that holds
// nothing but the live data.
Status note_restore_begun(const std::string& data_dir, const std::string& safety);
void note_restore_ended(const std::string& data_dir);

// At start, with the live database open: when a note of a restore is left,
// the restore did not end. When the live data holds that restore's audit
// row (written into the restored data, naming the safety copy) the data was
// replaced and the safety copy is kept; otherwise the safety copy is the
// live data once more and is removed. The note goes either way.
void drop_unfinished_safety_copy(Connection& live, const std::string& data_dir);

// The details of a restore's audit row: what names its safety copy.
std::string restore_audit_details(std::string_view safety);

// Removes from `folder` the work files that copies and restores (take_copy,
// prepare_restore) leave only when a run ends without cleaning up, with
// their side files: those of a process that has ended, and those of an older
// version's name (without a process id) last changed before `before`
// (seconds since 1970). Only regular files of this user are touched.
void sweep_work_files(const std::string& folder, std::int64_t before);

}  // namespace orvel
