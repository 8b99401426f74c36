/*
 * Checks the page the program carries and the page table code that reads it. The built-in table is
 * opened afresh in the tests that need it, then its contents are compared with the web folder on
 * disk, its font files counted and its script hashes matched against the policy text. Hand-made
 * byte arrays cover refusal, and sample paths cover media types.
 */
#include "app/shell_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvel {
namespace {

using platform::PageTable;

// Reads in binary so the comparison is byte for byte; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BuiltinPage, CarriesThePageAndItsFonts) {
  auto page = builtin_page();
  ASSERT_TRUE(page) << page.error();
  auto html = page->get("/index.html");
  ASSERT_TRUE(html);
  EXPECT_EQ(*html, read_file(ORVEL_WEB_DIR "/index.html"));
  EXPECT_NE(html->find("<html lang=\"ar\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(html->find("<title>ORVEL | أورفل</title>"), std::string::npos);

  auto keys = page->keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  auto count = [&](std::string_view prefix, std::string_view ext) {
    return std::count_if(keys.begin(), keys.end(), [&](const std::string& k) {
      return k.starts_with(prefix) && k.ends_with(ext);
    });
  };
  // Three weights of three Arabic and six other subsets, as woff2 and woff.
  EXPECT_EQ(count("/fonts/ibm-plex-sans-arabic-", ".woff2"), 9);
  // Names ending in ".woff2" do not end in ".woff", so the formats count apart. The shorter prefix
  // also matches the Arabic files, hence the subtraction: 3 weights times 6 subsets leaves 18.
  EXPECT_EQ(
      count("/fonts/ibm-plex-sans-", ".woff") - count("/fonts/ibm-plex-sans-arabic-", ".woff"), 18);
  auto css = page->get("/fonts/ibm-plex-sans-arabic.css");
  ASSERT_TRUE(css);
  EXPECT_NE(css->find("url(/fonts/ibm-plex-sans-arabic-arabic-700-normal.woff2)"),
            std::string::npos);
  EXPECT_EQ(css->find("cyrillic"), std::string::npos);

  EXPECT_FALSE(page->get("/missing.js"));
  // Lookup needs the leading slash: the same name with it was found above.
  EXPECT_FALSE(page->get("index.html"));
  EXPECT_FALSE(page->get("/package.json"));
}

TEST(BuiltinPage, PolicyListsTheHashOfEveryScript) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  auto keys = page->keys();
  auto scripts = std::count_if(keys.begin(), keys.end(), [](const std::string& k) {
    return k.ends_with(".js") || k.ends_with(".mjs");
  });
  std::string_view hashes = page->script_hashes();
  // Single spaces part the hashes, so their number is one more than the spaces.
  EXPECT_EQ(std::count(hashes.begin(), hashes.end(), ' ') + 1, scripts);
  EXPECT_EQ(hashes.substr(0, 8), "'sha256-");
  // 8 characters of prefix, 44 of base64 for a 32-byte digest and the closing quote.
  EXPECT_EQ(hashes.find(' '), 53u);  // one source expression is 53 characters
  std::string policy = platform::page_policy(*page, "/index.html");
  EXPECT_TRUE(policy.starts_with(
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; script-src 'self' 'sha256-"));
  EXPECT_EQ(page->inline_hashes("/index.html"), "");
}

TEST(PageTable, RefusesDamagedTables) {
  // Shows that a good table opens, so the refusals below mean something.
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::vector<unsigned char> bad(64, 0);
  EXPECT_FALSE(PageTable::open(bad));
  std::vector<unsigned char> header = {'O', 'R', 'V', 'P', 'T', '1', 0, 0, 200, 0,
                                       0,   0,   0,   0,   0,   0,   0, 0, 0,   0};
  EXPECT_FALSE(PageTable::open(header));  // 200 entries announced, none there
}

TEST(PageTable, MediaTypes) {
  EXPECT_STREQ(platform::media_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(platform::media_type("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(platform::media_type("/fonts/a.woff2"), "font/woff2");
  EXPECT_STREQ(platform::media_type("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace orvel
