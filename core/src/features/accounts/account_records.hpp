#pragma once
// What the account service answers, as the client reads it. The service writes camelCase keys;
// only that spelling is taken. Every record is read strictly: a missing required key, a value
// of another type, a key of the record given twice or anything but white space after the body
// makes the whole answer unreadable, and no part of a record survives a failure. Keys a record
// does not name are skipped, whatever their value. The entity records may also come in array
// form (their fields by position); the envelopes are always objects.
//
// Every reader fails with `release_invalid` and a detail naming the fault; the client turns
// that into its decoding-failure text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "trust/roster/roster.hpp"

namespace tarvo::core {

// ---- entity records ---------------------------------------------------------------------

struct InviteInfo {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::int64_t created_at_s = 0;  // createdAtS
  std::int64_t expires_at_s = 0;  // expiresAtS
  bool operator==(const InviteInfo&) const = default;
};

struct MemberInfo {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::string status;
  bool operator==(const MemberInfo&) const = default;
};

struct AccountInfo {
  std::string name;
  std::string email;
  std::string role;
  std::string company_id;    // companyId
  std::string company_name;  // companyName
  std::uint32_t passkeys = 0;  // absent: 0
  bool operator==(const AccountInfo&) const = default;
};

struct SharedCredentialStatus {
  bool present = false;
  std::optional<std::string> url;
  std::optional<std::string> updated_at;           // updatedAt
  std::optional<std::string> updated_by;           // updatedBy
  std::optional<std::string> provider;
  std::optional<std::int64_t> provider_token_id;   // providerTokenId
  std::optional<std::string> provider_expires_at;  // providerExpiresAt
  bool operator==(const SharedCredentialStatus&) const = default;
};

struct PasskeyInfo {
  std::string id;
  std::string transports;
  std::optional<std::string> created_at;    // createdAt
  std::optional<std::string> last_used_at;  // lastUsedAt
  bool operator==(const PasskeyInfo&) const = default;
};

struct DeviceKeyInfo {
  std::string id;
  std::string label;
  std::string fingerprint;
  std::optional<std::string> created_at;  // createdAt
  bool operator==(const DeviceKeyInfo&) const = default;
};

// ---- answer envelopes --------------------------------------------------------------------

// GET /v1/companies/repo-credential. The secret is never shown, logged or answered.
struct Delivered {
  std::string url;
  std::string username;
  std::string secret;
  ~Delivered();
  Delivered() = default;
  Delivered(const Delivered&) = default;
  Delivered& operator=(const Delivered&) = default;
  Delivered(Delivered&&) = default;
  Delivered& operator=(Delivered&&) = default;
};

struct Invites {
  std::vector<InviteInfo> invites;
};
struct Members {
  std::vector<MemberInfo> members;
};
struct Created {
  std::string company_id;  // companyId
};
struct Started {
  std::string id;
  std::string url;
};
struct Verified {
  std::string token;
  AccountInfo account;
};
struct Credentials {
  std::vector<PasskeyInfo> passkeys;
  std::vector<DeviceKeyInfo> device_keys;  // deviceKeys
};
struct Attested {
  IdentityAttestation attestation;
};
struct SignedIn {
  std::string token;
  AccountInfo account;
};
// The body of an answer outside 200..299.
struct ApiError {
  std::string error;
};

// ---- readers: the complete body of one answer --------------------------------------------

Result<Delivered> read_delivered(std::string_view body);
Result<Invites> read_invites(std::string_view body);
Result<Members> read_members(std::string_view body);
Result<Created> read_created(std::string_view body);
Result<Started> read_started(std::string_view body);
Result<Verified> read_verified(std::string_view body);
Result<Credentials> read_credentials(std::string_view body);
Result<Attested> read_attested(std::string_view body);
Result<SignedIn> read_signed_in(std::string_view body);
Result<ApiError> read_api_error(std::string_view body);
// The whole answers of GET /v1/me and GET /v1/companies/repo-credential/status.
Result<AccountInfo> read_account_info(std::string_view body);
Result<SharedCredentialStatus> read_shared_credential_status(std::string_view body);

}  // namespace tarvo::core
