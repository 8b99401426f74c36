// The page carried inside the program: a table of Brotli-compressed files
// keyed by path ("/index.html", "/fonts/x.woff2"), with the script hashes
// that the content security policy lists. tools/page_table.py writes the
// table when the program is built; it is read in place, nothing is built at
// start, and a file is unpacked only when it is asked for.
//
// Table layout (little-endian 32-bit numbers, offsets from the table's start):
//   "ORVPT1\0\0", entry count, script-hash offset, script-hash length,
//   then per entry, sorted by key bytes: key offset, key length, data offset,
//   packed length, unpacked length, inline-hash offset, inline-hash length.
// Hash lists are space-separated "'sha256-…'" source expressions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvel::platform {

// The page's security policy; the script sources are added per page.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

class PageTable {
 public:
  // Checks the header and every entry's bounds.
  static Result<PageTable> open(std::span<const unsigned char> table);

  // The unpacked bytes of KEY, or nothing for a key that is not in the table
  // (or whose data does not unpack).
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t size() const { return count_; }
  // The hashes of every script file of the page.
  std::string_view script_hashes() const;
  // The hashes of the scripts written inside the HTML page KEY.
  std::string_view inline_hashes(std::string_view key) const;

 private:
  struct Entry {
    std::string_view key;
    std::span<const unsigned char> data;
    std::uint32_t raw_len;
    std::string_view inline_hashes;
  };
  Entry entry(std::size_t i) const;
  std::optional<Entry> find(std::string_view key) const;

  std::span<const unsigned char> table_;
  std::size_t count_ = 0;
};

// The policy served with the HTML page KEY: the fixed policy plus a
// script-src of 'self', the page's script hashes and the page's inline ones.
std::string page_policy(const PageTable& table, std::string_view key);

// The media type for a key, by its extension.
const char* media_type(std::string_view key);

}  // namespace orvel::platform
