// Signed files: files that reach the program from outside and are believed
// only once they are proven to come from the program's maker.
//
// Every such file is one envelope, a `SignedFile`: a kind-and-version tag,
// the content as one JSON string, and an Ed25519 signature over that
// content's UTF-8 bytes. Checking it is a pure function of the file's text,
// the tag the caller expects and the key the caller chooses; the caller reads
// the returned content itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/update/public_key.h"
#include "core/json/codec.h"
#include "core/result.h"

namespace orvel {

// The envelope. Members in any order, others ignored; also read as the array
// [format, payload, sig].
struct SignedFile {
  std::string format;   // compared exactly with the tag the caller expects
  std::string payload;  // the signed content, a JSON document as text
  std::string sig;      // 128 hexadecimal digits: R then S
};
ORVEL_JSON_RECORD(SignedFile, field("format", &T::format), field("payload", &T::payload),
                  field("sig", &T::sig))

// Why a signed file was refused. Callers turn each kind into a text of their
// own; `message` says what was wrong with an unreadable envelope or names
// its unexpected tag, and is empty for a bad signature.
struct SignedFileError {
  enum class Kind { Message, BadSignature };
  Kind kind = Kind::Message;
  std::string message;

  friend bool operator==(const SignedFileError&, const SignedFileError&) = default;
};

// The payload of TEXT when it is an envelope tagged EXPECTED_FORMAT whose
// signature verifies with KEY. Byte-order marks at the very start are
// skipped. The signature is checked strictly: S canonical, R and the key not
// of small order, R's encoding reproduced exactly.
std::expected<std::string, SignedFileError> verify_signed_file(std::string_view text,
                                                               std::string_view expected_format,
                                                               const PublicKey& key);

inline constexpr std::string_view kKeyNotHex = "المفتاح العام ليس بصيغة hex صحيحة";
inline constexpr std::string_view kKeyNot32Bytes = "يجب أن يكون المفتاح العام 32 بايت";
inline constexpr std::string_view kKeyNotPoint = "invalid Ed25519 public key: not a curve point";

// A key from 64 hexadecimal digits (either case), white space around them
// allowed; the bytes must encode a point of the curve.
Result<PublicKey> parse_public_key_hex(std::string_view text);

// The maker's built-in key that verifies administrator reset files, decoded
// afresh on each call. It always decodes; if it did not, the build is broken
// and the program stops, naming the failing step.
PublicKey load_vendor_public_key();

}  // namespace orvel
