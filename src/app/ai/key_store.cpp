#include "app/ai/key_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_io.h"
#include "core/unicode.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace orvel {
namespace {

// A protected key is a few dozen bytes; anything much larger is no key file.
constexpr std::size_t kKeyFileMaxBytes = 64 * 1024;

std::filesystem::path key_path(const std::filesystem::path& dir) { return dir / kAiKeyFile; }

// C0 and C1 controls and DEL: none may reach a header line.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::string ai_key_wrong_form_text() {
  std::string text(kAiKeyWrongForm);
  text += kAiKeyPrefix;
  text += ")";
  return text;
}

bool ai_key_well_formed(std::string_view key) {
  if (key.size() < kAiKeyMinBytes || !key.starts_with(kAiKeyPrefix)) return false;
  for (std::size_t pos = 0; pos < key.size();) {
    const char32_t c = next_char(key, pos);
    if (is_white_space(c) || is_control(c)) return false;
  }
  return true;
}

std::string ai_key_hint_of(std::string_view key) {
  // Back over four characters: the hint never splits one.
  std::size_t start = key.size();
  for (int chars = 0; chars < 4 && start > 0; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(key[start]) & 0xC0) == 0x80) --start;
  }
  return std::string("…") + std::string(key.substr(start));
}

Result<std::string> load_ai_key(const std::filesystem::path& dir) {
  auto sealed = platform::read_regular_file(key_path(dir), kKeyFileMaxBytes);
  if (!sealed) return fail(std::string(kAiKeyMissing));
  ORVEL_ASSIGN(std::string key, platform::unprotect_secret(*sealed));
  if (!is_valid_utf8(key)) return fail(std::string(kAiKeyDamaged));
  return key;
}

Status save_ai_key(const std::filesystem::path& dir, std::string_view key) {
  const std::string_view trimmed = trim(key);
  if (!ai_key_well_formed(trimmed)) return fail(ai_key_wrong_form_text());
  ORVEL_ASSIGN(std::string sealed, platform::protect_secret(trimmed));
  return replace_file(key_path(dir).string(), sealed, 0600);
}

Status delete_ai_key(const std::filesystem::path& dir) {
  const std::filesystem::path path = key_path(dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ok();
  if (::unlink(path.c_str()) != 0) return fail(std::generic_category().message(errno));
  return ok();
}

std::optional<std::string> ai_key_hint(const std::filesystem::path& dir) {
  auto key = load_ai_key(dir);
  if (!key) return std::nullopt;
  return ai_key_hint_of(*key);
}

}  // namespace orvel
