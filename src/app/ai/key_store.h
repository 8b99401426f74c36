// The AI service key on this computer: checked when the user pastes it in,
// kept only in protected form (platform/secret.h) in ai_key.bin in the
// application-data folder, read back for every request and shown to the user
// as a short hint, never whole. Nothing is cached: each call reads the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

inline constexpr std::string_view kAiKeyFile = "ai_key.bin";
// The service puts this in front of every key it issues.
inline constexpr std::string_view kAiKeyPrefix = "sk-ant-";
inline constexpr std::size_t kAiKeyMinBytes = 24;

inline constexpr std::string_view kAiKeyWrongForm = "ده مش مفتاح Claude API (بيبدأ بـ ";
inline constexpr std::string_view kAiKeyMissing =
    "مفيش مفتاح Claude API — حطّه الأول من شاشة الاستيراد";
inline constexpr std::string_view kAiKeyDamaged = "المفتاح المحفوظ بايظ — احفظه تاني";

// The refusal of a key of the wrong form, naming the prefix a key has.
std::string ai_key_wrong_form_text();

// Whether KEY (already trimmed) can be a key of the service: at least
// kAiKeyMinBytes bytes, the prefix, no white space and no control character
// anywhere (the key travels in a request header).
bool ai_key_well_formed(std::string_view key);

// "…" and the last four characters of KEY (all of it when shorter).
std::string ai_key_hint_of(std::string_view key);

// The stored key of DIR as it was saved.
Result<std::string> load_ai_key(const std::filesystem::path& dir);

// Trims KEY, checks it and stores it protected in place of an earlier key.
// The file is written beside its place (mode 0600), flushed to disk and
// renamed over the old one, so a failed write leaves the earlier key whole.
Status save_ai_key(const std::filesystem::path& dir, std::string_view key);

// Removes the key file of DIR; no file is no error.
Status delete_ai_key(const std::filesystem::path& dir);

// The hint of the stored key; none without a readable key.
std::optional<std::string> ai_key_hint(const std::filesystem::path& dir);

}  // namespace orvel
