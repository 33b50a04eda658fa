#include "trust/signing/envelope.hpp"

namespace tarvo::core {

OrderedJson signed_envelope_json(const SignedEnvelope& envelope) {
  OrderedJson out = OrderedJson::object();
  out["payload"] = envelope.payload;
  out["signature"] = envelope.signature;
  return out;
}

std::string serialize_signed_envelope(const SignedEnvelope& envelope) {
  return json_compact(signed_envelope_json(envelope));
}

std::string serialize_signed_envelope_pretty(const SignedEnvelope& envelope) {
  return json_pretty(signed_envelope_json(envelope));
}

Result<SignedEnvelope> read_signed_envelope(const Json& value, CoreErrorCode error) {
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
      return fail(error, "signed envelope: an array must hold exactly two strings");
    }
    return SignedEnvelope{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return fail(error, "signed envelope: not an object");

  // The strict reader has refused a repeated key already; each member is looked up once.
  auto member = [&](const char* name) -> Result<std::string> {
    auto it = value.find(name);
    if (it == value.end()) return fail(error, std::string("signed envelope: missing ") + name);
    if (!it->is_string()) return fail(error, std::string("signed envelope: ") + name + " is not a string");
    return it->get<std::string>();
  };
  SignedEnvelope out;
  out.payload = TRY(member("payload"));
  out.signature = TRY(member("signature"));
  return out;
}

Result<SignedEnvelope> parse_signed_envelope(std::string_view text, CoreErrorCode error) {
  JsonReadOptions options;
  options.error = error;
  const Json value = TRY(parse_json_strict(text, options));
  return read_signed_envelope(value, error);
}

}  // namespace tarvo::core
