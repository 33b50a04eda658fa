#pragma once
// The re-admission code: what a returning person's refused join hands them to pass to an
// administrator. It is the account service's attestation of the new device key (company,
// e-mail, key, signed by the issuer), so the administrator's device takes the key only when
// that signature checks out for this company and the person's e-mail; nobody has to be
// trusted for carrying it. Unpadded base64url of the compact envelope: one word, no colon.

#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "trust/signing/envelope.hpp"

namespace tarvo::app {

inline std::string readmission_code(const core::SignedEnvelope& attestation) {
  return core::base64url_encode_unpadded(core::serialize_signed_envelope(attestation));
}

// The attestation a code carries; none for anything that is not one (white space around it,
// as a pasted text brings, is left out).
inline std::optional<core::SignedEnvelope> read_readmission_code(std::string_view code) {
  const auto text = core::base64url_decode(core::trim_unicode_whitespace(code));
  if (!text) return std::nullopt;
  auto envelope = core::parse_signed_envelope(*text);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

}  // namespace tarvo::app
