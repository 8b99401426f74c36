// Files written where a user chose are never left in part behind.
//
// Every such file is written under a hidden part name beside its target and
// renamed over it once whole (PartFile). A part's name is its own: made
// exclusively, with a random part, so that another program saving into the
// same folder (even one with the same process id, in a container of its
// own) never meets it. A part under way is noted in the data folder from
// before it is made until it is gone; remove_part_files removes the parts
// of every road out of the program, and a start after a kill removes what
// the notes of the run before name (sweep_noted_part_files), and nothing
// else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace orvel {

// The folder that keeps the notes of parts under way (the data folder),
// once it is this process's; without one a part is removed on the way out
// only.
void keep_part_notes_in(const std::string& data_dir);

// A part file beside a target: every file of it (the part itself, and the
// side files a database engine may make beside it) begins with stem(),
// ".part-{pid}-{16 random hexadecimal digits}-" in the target's folder
// (named whole), short whatever the target's name is; the stem itself is
// made as an empty file first, exclusively, and goes last. Its files go
// when it is dropped, and its note with them once they are known gone: a
// part whose folder is no longer on the file system it began on (a stick
// taken out under the writer, or another in its place) keeps its note, for
// the start that finds the stick back to remove it. A part given its
// target's name has left nothing to remove.
class PartFile {
 public:
  // Noted first, then made and handed out. TARGET has passed the door
  // (check_chosen_place) or is a name the program made. Fails with the
  // system's text in the program's words when the folder takes no file,
  // and after remove_part_files (the program is closing) with kClosingText.
  static Result<PartFile> begin(const std::string& target);
  PartFile(PartFile&& other) noexcept
      : id_(std::exchange(other.id_, 0)), stem_(std::move(other.stem_)) {}
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  ~PartFile();

  const std::string& stem() const { return stem_; }

  // Whether the part's folder has left the file system it began on: not
  // found any more, or another file system in its place (a stick taken out
  // under the writer, its empty mount point or another stick there). A
  // write that failed then failed for that, whatever the system said.
  bool place_gone() const;

 private:
  explicit PartFile(std::uint64_t id, std::string stem) : id_(id), stem_(std::move(stem)) {}
  std::uint64_t id_;
  std::string stem_;
};

// Writes BYTES to the chosen PATH: the place checked once at the door
// (check_chosen_place), then written whole under a part name and renamed
// over PATH (a new file gets MODE less the umask), as replace_file does.
// Fails with the door's refusal, kClosingText when the program's closing
// took the part away, kMediumGoneText when the part's place went away
// under it, or the system's text after the program's sentence for its
// kind.
Status write_chosen_file(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// On every road out of the program: the files of every part under way are
// removed, and no part begins after this. Their notes stay until the parts
// are dropped (or the next start), so that a file a writer still makes
// after this is removed too.
void remove_part_files();

// Whether remove_part_files has run: a writer of a part stops where it is.
bool part_files_closing();

// At start, with the data folder DATA_DIR this process's alone and before
// any part begins: the parts that notes of earlier runs name are removed,
// then the notes. Only a note of the program's own naming that names a
// part of its run's own naming is followed (any other is removed alone); a
// note whose part's folder is not there (a stick taken out), or is on
// another file system than the part was made on (the empty mount point of
// a stick taken out, or another stick in its place, even in the same port
// with the same device number), stays for a later start, and nothing in
// that folder is touched; so does one whose part's files could not all be
// removed. Where nothing told the part's file system apart (and in the
// notes of an earlier version, which name the device alone), the note is
// followed only where the part's own stem is found on its device.
void sweep_noted_part_files(const std::string& data_dir);

}  // namespace orvel
