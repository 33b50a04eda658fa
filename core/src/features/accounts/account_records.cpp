// The readers of the account service's answers: a schema per record for the services' record
// reader, read under the house rules, and the typed read of each record by key.

#include "features/accounts/account_records.hpp"

#include "base/record_reader.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::core {

Delivered::~Delivered() { wipe_string(secret); }

namespace {

using K = FieldKind;

// ---- the schemas, entity records first ----
constexpr RecordField kInviteFields[] = {{"id", K::text},   {"name", K::text},       {"email", K::text},
                                         {"role", K::text}, {"createdAtS", K::i64}, {"expiresAtS", K::i64}};
constexpr RecordSchema kInviteSchema{"InviteInfo", kInviteFields, true};
constexpr RecordField kMemberFields[] = {
    {"id", K::text}, {"name", K::text}, {"email", K::text}, {"role", K::text}, {"status", K::text}};
constexpr RecordSchema kMemberSchema{"MemberInfo", kMemberFields, true};
constexpr RecordField kAccountFields[] = {{"name", K::text},        {"email", K::text},
                                          {"role", K::text},        {"companyId", K::text},
                                          {"companyName", K::text}, {"passkeys", K::u32_or_zero, nullptr, false}};
constexpr RecordSchema kAccountSchema{"AccountInfo", kAccountFields, true};
constexpr RecordField kStatusFields[] = {{"present", K::boolean},
                                         {"url", K::optional_text, nullptr, false},
                                         {"updatedAt", K::optional_text, nullptr, false},
                                         {"updatedBy", K::optional_text, nullptr, false},
                                         {"provider", K::optional_text, nullptr, false},
                                         {"providerTokenId", K::optional_i64, nullptr, false},
                                         {"providerExpiresAt", K::optional_text, nullptr, false}};
constexpr RecordSchema kStatusSchema{"SharedCredentialStatus", kStatusFields, true};
constexpr RecordField kPasskeyFields[] = {
    {"id", K::text}, {"transports", K::text}, {"createdAt", K::optional_text}, {"lastUsedAt", K::optional_text}};
constexpr RecordSchema kPasskeySchema{"PasskeyInfo", kPasskeyFields, true};
constexpr RecordField kDeviceKeyFields[] = {
    {"id", K::text}, {"label", K::text}, {"fingerprint", K::text}, {"createdAt", K::optional_text}};
constexpr RecordSchema kDeviceKeySchema{"DeviceKeyInfo", kDeviceKeyFields, true};
constexpr RecordField kAttestationFields[] = {{"payload", K::text}, {"signature", K::text}};
constexpr RecordSchema kAttestationSchema{"IdentityAttestation", kAttestationFields, true};

constexpr RecordField kDeliveredFields[] = {{"url", K::text}, {"username", K::text}, {"secret", K::text}};
constexpr RecordSchema kDeliveredSchema{"Delivered", kDeliveredFields, false};
constexpr RecordField kInvitesFields[] = {{"invites", K::record_list, &kInviteSchema}};
constexpr RecordSchema kInvitesSchema{"Invites", kInvitesFields, false};
constexpr RecordField kMembersFields[] = {{"members", K::record_list, &kMemberSchema}};
constexpr RecordSchema kMembersSchema{"Members", kMembersFields, false};
constexpr RecordField kCreatedFields[] = {{"companyId", K::text}};
constexpr RecordSchema kCreatedSchema{"Created", kCreatedFields, false};
constexpr RecordField kStartedFields[] = {{"id", K::text}, {"url", K::text}};
constexpr RecordSchema kStartedSchema{"Started", kStartedFields, false};
constexpr RecordField kSessionFields[] = {{"token", K::text}, {"account", K::record, &kAccountSchema}};
constexpr RecordSchema kVerifiedSchema{"Verified", kSessionFields, false};
constexpr RecordSchema kSignedInSchema{"SignedIn", kSessionFields, false};
constexpr RecordField kCredentialsFields[] = {{"passkeys", K::record_list, &kPasskeySchema},
                                              {"deviceKeys", K::record_list, &kDeviceKeySchema}};
constexpr RecordSchema kCredentialsSchema{"Credentials", kCredentialsFields, false};
constexpr RecordField kAttestedFields[] = {{"attestation", K::record, &kAttestationSchema}};
constexpr RecordSchema kAttestedSchema{"Attested", kAttestedFields, false};
constexpr RecordField kApiErrorFields[] = {{"error", K::text}};
constexpr RecordSchema kApiErrorSchema{"ApiError", kApiErrorFields, false};

constexpr RecordBodyRules kRules{RecordParse::house, 64};

// ---- typed reads, by key ----
// One value at a time: an early return from inside a braced initializer would skip the
// destruction of the members already built.
Result<InviteInfo> invite_of(const RecordFields& f) {
  InviteInfo out;
  out.id = TRY(f.text("id"));
  out.name = TRY(f.text("name"));
  out.email = TRY(f.text("email"));
  out.role = TRY(f.text("role"));
  out.created_at_s = TRY(f.i64("createdAtS"));
  out.expires_at_s = TRY(f.i64("expiresAtS"));
  return out;
}
Result<MemberInfo> member_of(const RecordFields& f) {
  MemberInfo out;
  out.id = TRY(f.text("id"));
  out.name = TRY(f.text("name"));
  out.email = TRY(f.text("email"));
  out.role = TRY(f.text("role"));
  out.status = TRY(f.text("status"));
  return out;
}
Result<AccountInfo> account_of(const RecordFields& f) {
  AccountInfo out;
  out.name = TRY(f.text("name"));
  out.email = TRY(f.text("email"));
  out.role = TRY(f.text("role"));
  out.company_id = TRY(f.text("companyId"));
  out.company_name = TRY(f.text("companyName"));
  out.passkeys = TRY(f.u32_or_zero("passkeys"));
  return out;
}
Result<SharedCredentialStatus> status_of(const RecordFields& f) {
  SharedCredentialStatus out;
  out.present = TRY(f.boolean("present"));
  out.url = TRY(f.optional_text("url"));
  out.updated_at = TRY(f.optional_text("updatedAt"));
  out.updated_by = TRY(f.optional_text("updatedBy"));
  out.provider = TRY(f.optional_text("provider"));
  out.provider_token_id = TRY(f.optional_i64("providerTokenId"));
  out.provider_expires_at = TRY(f.optional_text("providerExpiresAt"));
  return out;
}
Result<PasskeyInfo> passkey_of(const RecordFields& f) {
  PasskeyInfo out;
  out.id = TRY(f.text("id"));
  out.transports = TRY(f.text("transports"));
  out.created_at = TRY(f.optional_text("createdAt"));
  out.last_used_at = TRY(f.optional_text("lastUsedAt"));
  return out;
}
Result<DeviceKeyInfo> device_key_of(const RecordFields& f) {
  DeviceKeyInfo out;
  out.id = TRY(f.text("id"));
  out.label = TRY(f.text("label"));
  out.fingerprint = TRY(f.text("fingerprint"));
  out.created_at = TRY(f.optional_text("createdAt"));
  return out;
}
Result<IdentityAttestation> attestation_of(const RecordFields& f) {
  IdentityAttestation out;
  out.payload = TRY(f.text("payload"));
  out.signature = TRY(f.text("signature"));
  return out;
}

}  // namespace

Result<Delivered> read_delivered(std::string_view body) {
  return read_record_body(body, kDeliveredSchema, kRules, [](const RecordFields& f) -> Result<Delivered> {
    Delivered d;
    d.url = TRY(f.text("url"));
    d.username = TRY(f.text("username"));
    d.secret = TRY(f.text("secret"));
    return d;
  });
}

Result<Invites> read_invites(std::string_view body) {
  return read_record_body(body, kInvitesSchema, kRules, [](const RecordFields& f) -> Result<Invites> {
    Invites out;
    out.invites = TRY(f.list("invites", invite_of));
    return out;
  });
}

Result<Members> read_members(std::string_view body) {
  return read_record_body(body, kMembersSchema, kRules, [](const RecordFields& f) -> Result<Members> {
    Members out;
    out.members = TRY(f.list("members", member_of));
    return out;
  });
}

Result<Created> read_created(std::string_view body) {
  return read_record_body(body, kCreatedSchema, kRules, [](const RecordFields& f) -> Result<Created> {
    Created out;
    out.company_id = TRY(f.text("companyId"));
    return out;
  });
}

Result<Started> read_started(std::string_view body) {
  return read_record_body(body, kStartedSchema, kRules, [](const RecordFields& f) -> Result<Started> {
    Started out;
    out.id = TRY(f.text("id"));
    out.url = TRY(f.text("url"));
    return out;
  });
}

Result<Verified> read_verified(std::string_view body) {
  return read_record_body(body, kVerifiedSchema, kRules, [](const RecordFields& f) -> Result<Verified> {
    Verified out;
    out.token = TRY(f.text("token"));
    out.account = TRY(f.record("account", account_of));
    return out;
  });
}

Result<Credentials> read_credentials(std::string_view body) {
  return read_record_body(body, kCredentialsSchema, kRules, [](const RecordFields& f) -> Result<Credentials> {
    Credentials out;
    out.passkeys = TRY(f.list("passkeys", passkey_of));
    out.device_keys = TRY(f.list("deviceKeys", device_key_of));
    return out;
  });
}

Result<Attested> read_attested(std::string_view body) {
  return read_record_body(body, kAttestedSchema, kRules, [](const RecordFields& f) -> Result<Attested> {
    Attested out;
    out.attestation = TRY(f.record("attestation", attestation_of));
    return out;
  });
}

Result<SignedIn> read_signed_in(std::string_view body) {
  return read_record_body(body, kSignedInSchema, kRules, [](const RecordFields& f) -> Result<SignedIn> {
    SignedIn out;
    out.token = TRY(f.text("token"));
    out.account = TRY(f.record("account", account_of));
    return out;
  });
}

Result<ApiError> read_api_error(std::string_view body) {
  return read_record_body(body, kApiErrorSchema, kRules, [](const RecordFields& f) -> Result<ApiError> {
    ApiError out;
    out.error = TRY(f.text("error"));
    return out;
  });
}

Result<AccountInfo> read_account_info(std::string_view body) {
  return read_record_body(body, kAccountSchema, kRules, account_of);
}

Result<SharedCredentialStatus> read_shared_credential_status(std::string_view body) {
  return read_record_body(body, kStatusSchema, kRules, status_of);
}

}  // namespace tarvo::core
