/*
 * Looks through a folder for signed update packages and picks the newest one that is later than
 * the running version and whose installer is present and unaltered. Each package passes through
 * the signature check, the manifest rules, the version comparison and finally the installer's size
 * and SHA-256, so an installer is only hashed for a package that is worth offering. Packages that
 * fail a check are listed with a reason, while those that are merely not newer are passed over in
 * silence. Nothing is installed here; the result only describes what was found.
 */
#include "app/update/update_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "app/update/reset_file.h"
#include "app/update/signed_file.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/path_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/version.h"
#include "platform/files.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The public half of the maker's signing key for update packages. The
// private half is kept by the maker and never enters this program.
constexpr std::string_view kUpdatePublicKeyHex =
    "d45a572ed39765d23ad17915cc31bea7f2dffbf45b298ae6b4789b2ade061ecf";

// Reads one group of a version: a single leading "+" and leading zeros are allowed, but an empty
// group, a lone "+" or any other character is refused.
std::optional<std::uint64_t> version_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a digit of 5 gives
    // exactly the largest 64-bit value and passes, while a 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Accepts a bare file name only, because find_update joins it to the folder and a separator could
// lead out of it. Two dots in a row are refused anywhere, even in "a..b.exe". The length test
// comes before the subtraction, which would otherwise wrap around for short names.
bool setup_name_ok(std::string_view setup) {
  if (setup.empty()) return false;
  if (setup.find_first_of("/:\\") != std::string_view::npos) return false;
  if (setup.find("..") != std::string_view::npos) return false;
  return setup.size() >= 4 && equals_ascii_nocase(setup.substr(setup.size() - 4), ".exe");
}

struct EvpContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~EvpContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

fs::path update_dir() {
  const char* dir = std::getenv("ORVEL_UPDATE_DIR");
  // A variable that is set but empty counts as not set.
  return fs::path(dir && *dir ? dir : kDefaultUpdateDir);
}

PublicKey load_update_public_key() {
  auto key = parse_public_key_hex(kUpdatePublicKeyHex);
  if (key) return *key;
  std::fprintf(stderr, "update_public.key\n");
  std::abort();
}

// Needs exactly three groups. The result compares group by group as numbers, so 1.10.0 is later
// than 1.9.3, which a comparison of the texts would get wrong.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  text = trim(text);
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  while (true) {
    std::size_t dot = text.find('.');
    if (count == 3) return std::nullopt;
    auto part = version_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  return parts;
}

Status validate_manifest(const UpdateManifest& m) {
  if (m.kind != "update" || !parse_version(m.version)) return fail(std::string(kUpdateInvalid));
  if (!setup_name_ok(m.setup)) return fail(std::string(kUpdateBadSetupName));
  // Only the validity of the release date matters here; its day number is dropped, and a bad date
  // returns the date reader's own message.
  ORVEL_TRY(parse_ymd_date(m.released));
  return ok();
}

// Any problem other than the signature, be it a wrong tag, a broken envelope or an unreadable
// payload, gives the one answer that this is not an update file. The manifest is judged only after
// its signature has been verified.
Result<UpdateManifest> verify_update_file(std::string_view text, const PublicKey& key) {
  auto payload = verify_signed_file(text, kUpdateFormat, key);
  if (!payload) {
    return fail(std::string(payload.error().kind == SignedFileError::Kind::BadSignature
                                ? kUpdateBadSignature
                                : kNotAnUpdateFile));
  }
  Result<UpdateManifest> manifest = json::from_text<UpdateManifest>(*payload);
  if (!manifest) return fail(std::string(kNotAnUpdateFile));
  ORVEL_TRY(validate_manifest(*manifest));
  return manifest;
}

Result<FileDigest> hash_file_sha256(const fs::path& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer; this way the open returns
  // and the file type check below refuses the pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file that is checked is the one
  // that is read.
  if (::fstat(fd, &st) != 0) return fail(path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + ": " + platform::kNotRegularFile);

  EvpContext evp;
  if (!evp.ctx || EVP_DigestInit_ex(evp.ctx, EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable");
  }
  auto buf = std::make_unique<unsigned char[]>(65536);
  FileDigest out;
  for (;;) {
    ssize_t r = ::read(fd, buf.get(), 65536);
    if (r < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (r == 0) break;
    EVP_DigestUpdate(evp.ctx, buf.get(), static_cast<std::size_t>(r));
    // Counts the bytes actually read instead of taking the size from fstat, so size and hash
    // describe the same content.
    out.size += static_cast<std::uint64_t>(r);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(evp.ctx, digest, &len);
  out.sha256 = hex_lower(std::string_view(reinterpret_cast<const char*>(digest), len));
  return out;
}

bool matches_manifest(const FileDigest& digest, const UpdateManifest& m) {
  // Hexadecimal digits may be in either case, so the hashes are compared without regard to it.
  return digest.size == m.size && equals_ascii_nocase(digest.sha256, m.sha256);
}

FoundUpdate find_update(const fs::path& folder, std::string_view current, const PublicKey& key) {
  FoundUpdate out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A missing or unreadable folder is treated as having no updates and is not reported as a
  // rejection.
  if (ec) return out;
  const auto current_version = parse_version(current);
  std::optional<std::array<std::uint64_t, 3>> taken_version;
  std::map<std::string, Result<FileDigest>> digests;  // by installer name
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string raw_name = it->path().filename().string();
    if (!equals_ascii_nocase(path_extension(raw_name), "cvupdate")) continue;
    // File names may hold arbitrary bytes, so the messages use a form that is valid UTF-8.
    const std::string name = to_valid_utf8(raw_name);
    auto refuse = [&](std::string_view reason) {
      out.rejected.push_back(name + ": " + std::string(reason));
    };
    auto text = platform::read_regular_file(it->path(), kUpdatePackageMaxBytes);
    if (!text) {
      refuse(text.error().text);
      continue;
    }
    if (!is_valid_utf8(*text)) {
      refuse("stream did not contain valid UTF-8");
      continue;
    }
    Result<UpdateManifest> manifest = verify_update_file(*text, key);
    if (!manifest) {
      refuse(manifest.error());
      continue;
    }
    auto version = parse_version(manifest->version);
    // If the running version cannot be read, no package can be shown to be newer, so none is
    // offered.
    if (!current_version || !version || *version <= *current_version) continue;
    // Several packages may name one installer: it is read and hashed once.
    auto hashed = digests.find(manifest->setup);
    if (hashed == digests.end())
      hashed = digests.emplace(manifest->setup, hash_file_sha256(folder / manifest->setup)).first;
    // Failures are kept in the map as well: a missing installer is tried once, yet each package
    // that names it gets its own refusal.
    const Result<FileDigest>& digest = hashed->second;
    if (!digest) {
      refuse("ملف المثبّت «" + manifest->setup + "» غير موجود في المجلد");
      continue;
    }
    if (!matches_manifest(*digest, *manifest)) {
      refuse("ملف المثبّت «" + manifest->setup + "» لا يطابق ملف التحديث (تالف أو مُعدَّل)");
      continue;
    }
    // taken_version is set together with out.found, so it holds a value whenever it is read here.
    // Between packages of equal version the first one met stays, and the order of a directory
    // listing is not specified.
    if (!out.found || *version > *taken_version) {
      out.found = std::move(*manifest);
      taken_version = version;
    }
  }
  return out;
}

UpdateCheck scan_for_update() {
  const fs::path dir = update_dir();
  FoundUpdate found = find_update(dir, kAppVersion, load_update_public_key());
  return UpdateCheck{kAppVersion, dir.string(), std::move(found.found), std::move(found.rejected)};
}

}  // namespace orvel
