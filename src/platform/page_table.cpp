/*
 * Checks a packed table once when it is opened, then reads its entries in place by offset. Lookup
 * is a binary search over the sorted keys, and unpacking, inline hashes and the page policy go
 * through it. Entries and hash lists are views into the caller's bytes, so those bytes must
 * outlive the table; unpacked files and key lists are copies.
 */
#include "platform/page_table.h"

#include <brotli/decode.h>

#include <cstring>

namespace orvel::platform {
namespace {

// 8 magic bytes and three 4-byte words, so the first entry starts at byte 20 and each one takes
// 28.
constexpr std::size_t kHeader = 8 + 3 * 4;
constexpr std::size_t kEntryWords = 7;

std::uint32_t word(std::span<const unsigned char> t, std::size_t at) {
  return std::uint32_t(t[at]) | std::uint32_t(t[at + 1]) << 8 | std::uint32_t(t[at + 2]) << 16 |
         std::uint32_t(t[at + 3]) << 24;
}

// The sum is taken in size_t so that, where that is 64 bits wide, two large 32-bit values cannot
// wrap round and pass.
bool in_bounds(std::span<const unsigned char> t, std::uint32_t off, std::uint32_t len) {
  return std::size_t(off) + len <= t.size();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Result<PageTable> PageTable::open(std::span<const unsigned char> table) {
  if (table.size() < kHeader || std::memcmp(table.data(), "ORVPT1\0\0", 8) != 0)
    return fail("page table: bad header");
  PageTable pt;
  pt.table_ = table;
  pt.count_ = word(table, 8);
  // Has to come before the loop, because word() reads its four bytes without a bounds check.
  if (kHeader + pt.count_ * kEntryWords * 4 > table.size()) return fail("page table: truncated");
  if (!in_bounds(table, word(table, 12), word(table, 16))) return fail("page table: bad hashes");
  for (std::size_t i = 0; i < pt.count_; ++i) {
    std::size_t at = kHeader + i * kEntryWords * 4;
    // (offset, length) pairs: key, data, inline hashes.
    for (std::size_t w : {0, 2, 5})
      if (!in_bounds(table, word(table, at + w * 4), word(table, at + w * 4 + 4)))
        return fail("page table: entry out of bounds");
  }
  return pt;
}

PageTable::Entry PageTable::entry(std::size_t i) const {
  std::size_t at = kHeader + i * kEntryWords * 4;
  auto text = [&](std::size_t w) {
    return std::string_view(reinterpret_cast<const char*>(table_.data()) + word(table_, at + w * 4),
                            word(table_, at + w * 4 + 4));
  };
  return Entry{text(0), table_.subspan(word(table_, at + 8), word(table_, at + 12)),
               word(table_, at + 16), text(5)};
}

// Needs the keys in ascending byte order. The range searched runs from lo up to but not including
// hi: with 3 entries the first probe is index 1, and a smaller key leaves index 0 alone.
std::optional<PageTable::Entry> PageTable::find(std::string_view key) const {
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    Entry e = entry(mid);
    if (e.key == key) return e;
    if (e.key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

std::optional<std::string> PageTable::get(std::string_view key) const {
  auto e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->raw_len, '\0');
  std::size_t out_len = out.size();
  // The buffer has exactly the recorded length: data that unpacks longer fails in the decoder, and
  // shorter data is caught by comparing out_len.
  if (BrotliDecoderDecompress(e->data.size(), e->data.data(), &out_len,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_len != e->raw_len)
    return std::nullopt;
  return out;
}

std::vector<std::string> PageTable::keys() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count_; ++i) out.emplace_back(entry(i).key);
  return out;
}

std::string_view PageTable::script_hashes() const {
  return {reinterpret_cast<const char*>(table_.data()) + word(table_, 12), word(table_, 16)};
}

std::string_view PageTable::inline_hashes(std::string_view key) const {
  auto e = find(key);
  return e ? e->inline_hashes : std::string_view{};
}

std::string page_policy(const PageTable& table, std::string_view key) {
  std::string p = kContentSecurityPolicy;
  p += "; script-src 'self'";
  // A key that is not in the table has no inline hashes, so its policy lists just the shared ones.
  for (std::string_view h : {table.script_hashes(), table.inline_hashes(key)})
    if (!h.empty()) {
      p.push_back(' ');
      p.append(h);
    }
  return p;
}

const char* media_type(std::string_view key) {
  struct Kind {
    const char* ext;
    const char* type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ico", "image/x-icon"},
  };
  // The suffix is compared with its dot and in exact case, so .HTML falls through to the default.
  for (const auto& k : kKinds)
    if (ends_with(key, k.ext)) return k.type;
  return "application/octet-stream";
}

}  // namespace orvel::platform
