// Offline update packages: the maker hands out a signed package (extension
// cvupdate) with the new version's installer, and the office copies both into
// the update folder. A check proves each package genuine, checks what it says
// about itself and about the installer beside it, and reports the newest
// acceptable package newer than the running program, with every refused
// package and why. Nothing here writes, creates or deletes a file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload/status.h"
#include "app/update/public_key.h"
#include "core/result.h"

namespace orvel {

inline constexpr std::string_view kUpdateFormat = "Corvantis-Update-1";

inline constexpr std::string_view kUpdateBadSignature =
    "توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)";
inline constexpr std::string_view kNotAnUpdateFile = "هذا ليس ملف تحديث من أورفل";
inline constexpr std::string_view kUpdateInvalid = "ملف التحديث غير صحيح";
inline constexpr std::string_view kUpdateBadSetupName = "اسم ملف المثبّت في ملف التحديث غير صحيح";

// The update folder when ORVEL_UPDATE_DIR is not set. Never created here.
inline constexpr const char* kDefaultUpdateDir = "/var/lib/orvel/updates";
// A package is read whole; a larger file is refused.
inline constexpr std::size_t kUpdatePackageMaxBytes = 1u << 20;

// $ORVEL_UPDATE_DIR when set and not empty, else kDefaultUpdateDir.
std::filesystem::path update_dir();

// The maker's built-in key for update packages (not the reset-file key),
// decoded afresh on each call; a build whose key does not decode stops.
PublicKey load_update_public_key();

// Three numbers separated by "."; each digits with an optional "+", fitting
// 64 bits; white space around the whole text is allowed.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// The manifest's own rules, the first failure's text: kind and version, the
// installer's name (a plain ".exe" file name of the update folder), the date.
Status validate_manifest(const UpdateManifest& manifest);

// The manifest of a package's whole TEXT signed with KEY.
Result<UpdateManifest> verify_update_file(std::string_view text, const PublicKey& key);

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// SHA-256 of the regular file at PATH, read in chunks of 65,536 bytes.
// Opening fails with the path, ": " and the system's text.
Result<FileDigest> hash_file_sha256(const std::filesystem::path& path);

// Whether DIGEST is what MANIFEST describes (hex compared without case).
bool matches_manifest(const FileDigest& digest, const UpdateManifest& manifest);

struct FoundUpdate {
  std::optional<UpdateManifest> found;
  std::vector<std::string> rejected;  // "file name: reason", in listing order
};

// Looks through FOLDER for the newest acceptable package newer than CURRENT.
FoundUpdate find_update(const std::filesystem::path& folder, std::string_view current,
                        const PublicKey& key);

// `check_update`: the running version, the update folder and what it holds.
UpdateCheck scan_for_update();

}  // namespace orvel
