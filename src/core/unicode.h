// Unicode helpers over UTF-8 texts, built on ICU.
//
// A character is a Unicode scalar value (U+0000..U+D7FF, U+E000..U+10FFFF),
// never a byte. Texts are meant to be UTF-8; texts from JSON always are.
//
// Ill-formed UTF-8 never crashes and is never read past its end: each maximal
// ill-formed subsequence (Unicode's recommended practice: a lead byte and the
// trail bytes that may still follow it, or a lone byte) decodes as one
// character U+FFFD. Encoded surrogates (ED A0..BF ..), overlong forms and
// values above U+10FFFF are ill-formed. So every function that builds a new
// text returns well-formed UTF-8; functions that return a view of their input
// (trim) keep its bytes as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the character that starts at byte `pos` and moves `pos` past it.
// Ill-formed input gives kReplacementChar (see above). With pos at or past
// the end it returns kReplacementChar and leaves pos unchanged.
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends c as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_char(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Number of characters; each ill-formed subsequence counts as one.
std::size_t count_chars(std::string_view text);

// Character properties (all false for surrogates and values above U+10FFFF).
bool is_white_space(char32_t c);   // White_Space property
bool is_alphabetic(char32_t c);    // Alphabetic property (letters of every script)
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // is_alphabetic or is_numeric

// The text without White_Space characters at both ends.
std::string_view trim(std::string_view text);

// Whether the text shows no character: it holds only White_Space, default
// ignorable code points (format and direction marks, joiners, the BOM, the
// soft hyphen, variation selectors, the Hangul fillers), controls and the
// blank braille pattern U+2800. Format characters that draw a sign (U+0600
// ARABIC NUMBER SIGN) are not default ignorable, so they show.
bool is_blank(std::string_view text);

// The text with each control character and each mark that steers the
// direction of text (Bidi_Control: embeddings, overrides, isolates, the
// left-to-right, right-to-left and Arabic letter marks) written as \uXXXX,
// so that a value quoted inside a sentence shows as itself and cannot
// reorder the words around it. Every refusal that quotes a value the user
// sent or a file held passes it through here.
std::string escape_direction_controls(std::string_view text);

// Full Unicode lower-casing, independent of any locale (one character may
// become several, as U+0130 does; a final capital sigma becomes U+03C2).
std::string to_lower(std::string_view text);

}  // namespace orvel
