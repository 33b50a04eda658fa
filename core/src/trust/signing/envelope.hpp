#pragma once
// The signed envelope: a text that was signed and its signature, side by side in one JSON
// object {"payload", "signature"}. The payload is kept as the exact signed text and is never
// rebuilt from parsed content: the signature covers these very bytes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tarvo::core {

struct SignedEnvelope {
  std::string payload;
  std::string signature;

  bool operator==(const SignedEnvelope&) const = default;
};

// The envelope as a JSON object with the members in their fixed order, for records that
// hold an envelope and write it with their own writer.
OrderedJson signed_envelope_json(const SignedEnvelope& envelope);

// {"payload":"…","signature":"…"} with no white space anywhere.
std::string serialize_signed_envelope(const SignedEnvelope& envelope);

// The two members on lines of their own, indented by two spaces, the closing brace at
// column 1 and no line feed after it.
std::string serialize_signed_envelope_pretty(const SignedEnvelope& envelope);

// An envelope from a JSON value: an object with `payload` and `signature` strings (in either
// order, other members skipped), or an array of exactly two strings. Anything else fails with
// `error`. The payload and signature are not looked into.
Result<SignedEnvelope> read_signed_envelope(const Json& value, CoreErrorCode error = CoreErrorCode::release_invalid);

// A whole text as one envelope: only spaces, tabs, CR and LF may follow the value; a
// repeated key, invalid UTF-8 or a byte-order mark fails with `error`.
Result<SignedEnvelope> parse_signed_envelope(std::string_view text, CoreErrorCode error = CoreErrorCode::release_invalid);

}  // namespace tarvo::core
