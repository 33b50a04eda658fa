// The roster file: its strict reader, its writer, the working folder's copy, and roles.

#include "trust/roster/roster.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"

namespace tarvo::core {
namespace {

// Turns the roster file into a list of entries and back. Reading goes from the session's root
// through the file's bytes to the strict parser, which picks a reader for each entry by its JSON
// form; writing serialises the entries as objects and replaces the file. Neither side takes the
// roster lock, so code that reads, changes and writes back must hold it across all three steps.
// Malformed content ends in the one error code below.
constexpr CoreErrorCode kInvalid = CoreErrorCode::release_invalid;

std::unexpected<Error> invalid(std::string_view what) { return fail(kInvalid, fmt::format("signer roster: {}", what)); }

Result<std::optional<std::string>> optional_text_value(const Json& value, std::string_view field) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid(fmt::format("\"{}\" must be a string", field));
  return std::optional<std::string>(value.get<std::string>());
}

// A null pointer stands for a value past the end of a short array, and JSON null for one left
// empty; both mean no attestation. Anything else must read as a signed envelope, or the entry
// fails.
Result<std::optional<IdentityAttestation>> optional_attestation(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<IdentityAttestation>();
  return std::optional<IdentityAttestation>(TRY(read_signed_envelope(*value, kInvalid)));
}

Result<Signer> read_signer_object(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  Signer signer;
  signer.name = TRY(reader.required_string("name"));
  signer.role = TRY(reader.required_string("role"));
  signer.public_key = TRY(reader.required_string("public_key"));
  signer.email = TRY(reader.optional_string("email"));
  signer.attestation = TRY(optional_attestation(reader.optional_value("attestation")));
  signer.valid_from = TRY(reader.optional_string("valid_from"));
  signer.valid_until = TRY(reader.optional_string("valid_until"));
  signer.revoked_at = TRY(reader.optional_string("revoked_at"));
  return signer;
}

// The values in field order: the three required texts, then up to five optional values.
Result<Signer> read_signer_array(const Json& value) {
  // The lower bound makes the three fixed indexes below valid. An array of six, with null at 3 and
  // 4 and a text at 5, sets only valid_from among the optional fields; 6 and 7 lie past its end
  // and stay unset.
  if (value.size() < 3 || value.size() > 8) return invalid("an entry array holds 3 to 8 values");
  constexpr std::array<std::string_view, 3> kRequired = {"name", "role", "public_key"};
  for (std::size_t i = 0; i < kRequired.size(); ++i) {
    if (!value[i].is_string()) return invalid(fmt::format("\"{}\" must be a string", kRequired[i]));
  }
  Signer signer;
  signer.name = value[0].get<std::string>();
  signer.role = value[1].get<std::string>();
  signer.public_key = value[2].get<std::string>();
  auto at = [&](std::size_t i) -> const Json* { return i < value.size() ? &value[i] : nullptr; };
  if (const Json* v = at(3)) signer.email = TRY(optional_text_value(*v, "email"));
  signer.attestation = TRY(optional_attestation(at(4)));
  if (const Json* v = at(5)) signer.valid_from = TRY(optional_text_value(*v, "valid_from"));
  if (const Json* v = at(6)) signer.valid_until = TRY(optional_text_value(*v, "valid_until"));
  if (const Json* v = at(7)) signer.revoked_at = TRY(optional_text_value(*v, "revoked_at"));
  return signer;
}

Result<Roster> read_roster_from(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kSignersFileName;
  // Only "not found" is the empty roster; a folder of that name or a refused read fails.
  std::error_code ec;
  // The error_code overload keeps a failed status query from throwing; any result but not_found
  // goes on to the read, which reports the failure.
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) return Roster{};
  const std::string bytes = TRY(read_file_bytes(file));
  return parse_roster(bytes);
}

// Keys come out in insertion order, so the order of these lines is the order in the file. An entry
// read in array form is written back as an object.
OrderedJson signer_json(const Signer& signer) {
  OrderedJson out = OrderedJson::object();
  out["name"] = signer.name;
  out["role"] = signer.role;
  out["public_key"] = signer.public_key;
  if (signer.email) out["email"] = *signer.email;
  if (signer.attestation) out["attestation"] = signed_envelope_json(*signer.attestation);
  if (signer.valid_from) out["valid_from"] = *signer.valid_from;
  if (signer.valid_until) out["valid_until"] = *signer.valid_until;
  if (signer.revoked_at) out["revoked_at"] = *signer.revoked_at;
  return out;
}

}  // namespace

Result<Roster> parse_roster(std::string_view text) {
  JsonReadOptions options;
  options.error = kInvalid;
  const Json value = TRY(parse_json_strict(text, options));
  if (!value.is_array()) return invalid("the file must hold one JSON array");
  Roster roster;
  roster.reserve(value.size());
  // One bad entry refuses the whole roster; no partial list is returned. Two entries with the same
  // key are both kept.
  for (const Json& entry : value) {
    if (entry.is_object()) {
      roster.push_back(TRY(read_signer_object(entry)));
    } else if (entry.is_array()) {
      roster.push_back(TRY(read_signer_array(entry)));
    } else {
      return invalid("an entry must be an object or an array");
    }
  }
  return roster;
}

std::optional<Roster> parse_signers_json(std::string_view text) {
  auto roster = parse_roster(text);
  if (!roster) return std::nullopt;
  return std::move(*roster);
}

Result<std::filesystem::path> signers_file_path(const std::filesystem::path& repo_path) {
  return TRY(repository_root(repo_path)) / kSignersFileName;
}

Result<Roster> read_signers_file(RepoSession& session) { return read_roster_from(TRY(session.root())); }

Result<std::string> write_signers_json(const Roster& roster) {
  OrderedJson out = OrderedJson::array();
  for (const Signer& signer : roster) out.push_back(signer_json(signer));
  return json_pretty(out);
}

Result<void> write_signers_file(RepoSession& session, const Roster& roster) {
  const std::filesystem::path file = TRY(session.root()) / kSignersFileName;
  // Serialise before touching the file, so a failure here leaves the old roster in place.
  const std::string bytes = TRY(write_signers_json(roster));
  return write_file_atomic(file, bytes);
}

// One mutex per process, created on the first call. The caller must keep the returned lock in a
// variable, because the mutex is released when that object is destroyed.
std::unique_lock<std::recursive_mutex> lock_roster_updates() {
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

std::uint32_t role_rank(std::string_view role) {
  if (role == "admin") return 4;
  if (role == "approver") return 3;
  if (role == "reviewer") return 2;
  if (role == "author") return 1;
  return 0;
}

bool role_may_release(std::string_view role) { return role == "admin" || role == "approver"; }

bool role_may_manage(std::string_view role) { return role == "admin"; }

// The first match decides: if a key is listed as reader and again as admin, the answer is reader.
// Dates are not looked at, so an ended or revoked entry still gives its role.
std::optional<std::string> role_of_key(const Roster& roster, const PublicKey& key) {
  for (const Signer& signer : roster) {
    if (signer_has_key(signer, key)) return signer.role;
  }
  return std::nullopt;
}

}  // namespace tarvo::core
