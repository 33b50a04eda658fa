// The readers of the account service's answers: exact camelCase keys, required keys, repeated
// keys, types and widths, the array form of the entity records, and trailing content.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "features/accounts/account_records.hpp"

namespace tarvo::core {
namespace {

TEST(AccountRecords, DeliveredTakesItsThreeKeysInAnyOrderAndSkipsOthers) {
  auto read = read_delivered(R"({"secret":"s3","provider":{"x":[1,{"y":null}]},"username":"bot","url":"https://git/x.git"})");
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->url, "https://git/x.git");
  EXPECT_EQ(read->username, "bot");
  EXPECT_EQ(read->secret, "s3");
}

TEST(AccountRecords, EnvelopesRefuseWhatIsNotTheirs) {
  const char* unreadable_delivered[] = {
      R"({"url":"u","username":"n"})",                          // secret missing
      R"({"url":"u","username":"n","secret":null})",            // null
      R"({"url":"u","username":"n","secret":7})",               // a number is no text
      R"({"url":"u","url":"u","username":"n","secret":"s"})",   // repeated, even with equal values
      R"({"url":"u","username":"n","secret":"s"}{"url":"u"})",  // a second object
      R"(["u","n","s"])",                                       // envelopes are objects
      R"({"URL":"u","username":"n","secret":"s"})",             // keys are case-sensitive
      "",
      "\xEF\xBB\xBF{\"url\":\"u\",\"username\":\"n\",\"secret\":\"s\"}",
  };
  for (const char* body : unreadable_delivered) EXPECT_FALSE(read_delivered(body)) << body;
  EXPECT_TRUE(read_delivered(" \t{\"url\":\"u\",\"username\":\"n\",\"secret\":\"s\"}\r\n "));
  // A repeated key the record does not name is skipped like any foreign key.
  EXPECT_TRUE(read_delivered(R"({"x":1,"x":2,"url":"u","username":"n","secret":"s"})"));

  EXPECT_FALSE(read_created(R"({"company_id":"c1"})"));
  EXPECT_EQ(read_created(R"({"companyId":"c1"})")->company_id, "c1");
  EXPECT_FALSE(read_credentials(R"({"passkeys":[],"device_keys":[]})"));
  auto credentials = read_credentials(R"({"passkeys":[["p1","usb",null,null]],"deviceKeys":[{"id":"d","label":"L","fingerprint":"F"}]})");
  ASSERT_TRUE(credentials) << credentials.error().detail;
  EXPECT_EQ(credentials->passkeys[0].id, "p1");
  EXPECT_FALSE(credentials->passkeys[0].created_at);
  EXPECT_EQ(credentials->device_keys[0].label, "L");
  EXPECT_TRUE(read_invites(R"({"invites":[]})")->invites.empty());
  EXPECT_FALSE(read_invites(R"({"invites":null})"));
  EXPECT_FALSE(read_members(R"({"members":[{"id":"m","name":"n","email":"e","role":"r"}]})"));  // one bad element
  EXPECT_EQ(read_started(R"({"id":"h","url":"https://x"})")->url, "https://x");
  EXPECT_EQ(read_attested(R"({"attestation":{"payload":"p","signature":"s","extra":1}})")->attestation.signature, "s");
  EXPECT_FALSE(read_attested(R"({"attestation":{}})"));
  auto verified = read_verified(R"({"token":"t","account":{"name":"Ana","email":" a@b ","role":"admin","companyId":"c","companyName":"Acme"}})");
  ASSERT_TRUE(verified) << verified.error().detail;
  EXPECT_EQ(verified->account.email, " a@b ");
  EXPECT_EQ(verified->account.passkeys, 0u);
  EXPECT_TRUE(read_signed_in(R"({"token":"t","account":["Ana","a","admin","c","Acme",2]})"));
}

TEST(AccountRecords, ApiErrorIsItsErrorTextAndNothingElse) {
  EXPECT_EQ(read_api_error(R"({"error":"account_deactivated","message":"x"})")->error, "account_deactivated");
  EXPECT_EQ(read_api_error(R"({"error":""})")->error, "");
  for (const char* body : {"", "<html></html>", R"({"error":5})", R"({"message":"x"})", R"({"error":null})"}) {
    EXPECT_FALSE(read_api_error(body)) << body;
  }
}

TEST(AccountRecords, AccountInfoPasskeysIsAnUnsigned32BitCountDefaultingToZero) {
  const std::string head = R"({"name":"n","email":"e","role":"r","companyId":"c","companyName":"N")";
  struct Case {
    std::string tail;
    bool readable;
    std::uint32_t passkeys;
  };
  const Case cases[] = {{"}", true, 0},
                        {R"(,"passkeys":4294967295})", true, 4294967295u},
                        {R"(,"passkeys":4294967296})", false, 0},
                        {R"(,"passkeys":-1})", false, 0},
                        {R"(,"passkeys":null})", false, 0},
                        {R"(,"passkeys":1.0})", false, 0},
                        {R"(,"passkeys":1e2})", false, 0},
                        {R"(,"passkeys":2}  )", true, 2},
                        {R"(,"passkeys":2}{})", false, 0}};
  for (const Case& c : cases) {
    auto read = read_account_info(head + c.tail);
    EXPECT_EQ(read.has_value(), c.readable) << c.tail;
    if (read) {
      EXPECT_EQ(read->passkeys, c.passkeys);
    }
  }
  EXPECT_FALSE(read_account_info(R"({"name":"n","email":"e","role":"r","companyId":null,"companyName":"N"})"));
  EXPECT_FALSE(read_account_info(R"({"name":"n","email":"e","role":"r","CompanyId":"c","companyName":"N"})"));
  EXPECT_FALSE(read_account_info(R"({"name":"n","email":"e","role":"r","companyId":"c","companyName":"N","passkeys":1,"x":0,"passkeys":1})"));
  EXPECT_TRUE(read_account_info(R"(["n","e","r","c","N"])"));       // may end before passkeys
  EXPECT_FALSE(read_account_info(R"(["n","e","r","c"])"));          // companyName's position is required
  EXPECT_FALSE(read_account_info(R"(["n","e","r","c","N",1,2])"));  // one element too many
  EXPECT_FALSE(read_account_info(R"("text")"));
}

TEST(AccountRecords, InvitesTimesAreSigned64BitIntegers) {
  auto invite = [](const std::string& created) {
    return read_invites(R"({"invites":[{"id":"i","name":"n","email":"e","role":"r","createdAtS":)" + created +
                        R"(,"expiresAtS":9}]})");
  };
  EXPECT_EQ(invite("-5")->invites[0].created_at_s, -5);
  EXPECT_EQ(invite("9223372036854775807")->invites[0].created_at_s, INT64_MAX);
  for (const char* bad : {"9223372036854775808", "1.5", "1e3", "\"1\"", "null"}) EXPECT_FALSE(invite(bad)) << bad;
  EXPECT_FALSE(read_invites(R"({"invites":[{"id":"i","name":"n","email":"e","role":"r","created_at_s":1,"expires_at_s":2}]})"));
  EXPECT_FALSE(read_invites(R"({"invites":[{"id":1,"name":"n","email":"e","role":"r","createdAtS":1,"expiresAtS":2}]})"));
}

TEST(AccountRecords, SharedCredentialStatusHasOnlyPresentRequired) {
  auto only = read_shared_credential_status(R"({"present":false})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, SharedCredentialStatus{});
  auto full = read_shared_credential_status(
      R"({"present":true,"url":"u","updatedAt":"t","updatedBy":"b","provider":"gitlab","providerTokenId":12,"providerExpiresAt":"2025-01-01"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->provider_token_id, 12);
  EXPECT_EQ(read_shared_credential_status(R"({"present":true,"providerTokenId":null})")->provider_token_id, std::nullopt);
  EXPECT_FALSE(read_shared_credential_status(R"({"present":true,"providerTokenId":"12"})"));
  EXPECT_FALSE(read_shared_credential_status(R"({"present":true,"present":true})"));
  EXPECT_FALSE(read_shared_credential_status(R"({"present":true,"url":null,"url":"u"})"));
  EXPECT_FALSE(read_shared_credential_status(R"({"url":"u"})"));
  EXPECT_TRUE(read_shared_credential_status(R"([true,"u"])"));
  EXPECT_FALSE(read_shared_credential_status(R"([true,"u",])"));
}

TEST(AccountRecords, PasskeyArrayFormNeedsAllFourPositions) {
  auto credentials = [](const std::string& passkey) {
    return read_credentials(R"({"passkeys":[)" + passkey + R"(],"deviceKeys":[]})");
  };
  EXPECT_TRUE(credentials(R"({"id":"p","transports":"usb"})"));
  EXPECT_FALSE(credentials(R"(["p","usb"])"));
  EXPECT_TRUE(credentials(R"(["p","usb",null,null])"));
  EXPECT_FALSE(credentials(R"([null,"usb",null,null])"));
  EXPECT_TRUE(credentials(R"({"id":"p","transports":"usb","deep":[[[[{"a":[1,2,{"b":{}}]}]]]]})"));
}

// A value of the wrong kind is refused wherever it stands, first, in the middle or last, in a
// nested record or a list element, with the detail naming its record and field; nothing of the
// answer is built before the refusal (the later fields used to fail after earlier texts were
// read). Each row's good answer still reads.
TEST(AccountRecords, AWrongKindIsRefusedWhereverItStandsNamingTheField) {
  using Reader = std::function<Result<void>(std::string_view)>;
  const auto reader = [](auto read) -> Reader {
    return [read](std::string_view body) -> Result<void> {
      auto answer = read(body);
      if (!answer) return std::unexpected(answer.error());
      return {};
    };
  };
  const Reader members = reader(read_members);
  const Reader invites = reader(read_invites);
  const Reader verified = reader(read_verified);
  const Reader signed_in = reader(read_signed_in);
  const Reader credentials = reader(read_credentials);
  const Reader status = reader(read_shared_credential_status);
  const Reader attested = reader(read_attested);
  const Reader started = reader(read_started);
  const Reader delivered = reader(read_delivered);
  // Texts longer than a string keeps in place, so that one built before the refusal and never
  // freed shows as a leak under the sanitizer.
  const std::string member =
      R"({"members":[{"id":"member-0001-aaaa-bbbb","name":"Ana Lindqvist-Berg","email":"ana.lindqvist@example.test",)"
      R"("role":"administrator-of-record","status":)";
  const std::string account =
      R"({"token":"session-token-0123456789abcdef","account":{"name":"Ana Lindqvist-Berg",)"
      R"("email":"ana.lindqvist@example.test","role":"administrator-of-record","companyId":"company-0001-aaaa-bbbb",)";
  struct Row {
    const Reader* read;
    std::string good;
    std::string bad;
    const char* detail;
  };
  const Row rows[] = {
      {&members, member + R"("active"}]})", R"({"members":[{"id":1,"name":"n","email":"e","role":"r","status":"s"}]})",
       "MemberInfo: field `id` must be a string"},
      {&members, member + R"("active"}]})", R"({"members":[{"id":"m","name":"n","email":7,"role":"r","status":"s"}]})",
       "MemberInfo: field `email` must be a string"},
      {&members, member + R"("active"}]})", member + "7}]}", "MemberInfo: field `status` must be a string"},
      {&members, member + R"("active"}]})", R"({"members":[["member-0001-aaaa-bbbb","Ana Lindqvist-Berg","ana.lindqvist@example.test","r","s"],)"
                            R"(["member-0002-aaaa-bbbb","Ben Okafor-Lindqvist","ben.okafor@example.test","r",null]]})",
       "MemberInfo: field `status` must be a string"},
      {&members, member + R"("active"}]})", R"({"members":{}})", "Members: field `members` must be an array"},
      {&invites, R"({"invites":[{"id":"i","name":"n","email":"e","role":"r","createdAtS":1,"expiresAtS":2}]})",
       R"({"invites":[{"id":"invite-0001-aaaa-bbbb","name":"Ana Lindqvist-Berg","email":"ana.lindqvist@example.test",)"
       R"("role":"administrator-of-record","createdAtS":1,"expiresAtS":"2"}]})",
       "InviteInfo: field `expiresAtS` must be a signed 64-bit integer"},
      {&verified, account + R"("companyName":"Acme"}})", account + R"("companyName":5}})",
       "AccountInfo: field `companyName` must be a string"},
      {&verified, account + R"("companyName":"Acme"}})", account + R"("companyName":"Acme","passkeys":-1}})",
       "AccountInfo: field `passkeys` must be an unsigned 32-bit integer"},
      {&verified, account + R"("companyName":"Acme"}})", R"({"token":5,"account":["n","e","r","c","N"]})",
       "Verified: field `token` must be a string"},
      {&signed_in, R"({"token":"t","account":["n","e","r","c","N",2]})", R"({"token":"t","account":["Ana Lindqvist-Berg","ana.lindqvist@example.test","r","c","N",2.5]})",
       "AccountInfo: field `passkeys` must be an integer, not a floating-point number"},
      {&credentials, R"({"passkeys":[["p1","usb",null,null]],"deviceKeys":[{"id":"d","label":"L","fingerprint":"F"}]})",
       R"({"passkeys":[["passkey-0001-aaaa-bbbb","usb,nfc,internal-hybrid",null,null]],)"
       R"("deviceKeys":[{"id":"device-0001-aaaa-bbbb","label":"Quality office laptop","fingerprint":"SHA256:abcdefghijklmnop",)"
       R"("createdAt":5}]})",
       "DeviceKeyInfo: field `createdAt` must be a string"},
      {&status, R"({"present":true,"url":"u","providerExpiresAt":"2025-01-01"})",
       R"({"present":true,"url":"https://git.example.test/qms.git","updatedAt":"2026-01-01T00:00:00Z",)"
       R"("providerExpiresAt":20250101})",
       "SharedCredentialStatus: field `providerExpiresAt` must be a string"},
      {&status, R"({"present":true,"url":"u"})", R"({"present":"yes","url":"u"})",
       "SharedCredentialStatus: field `present` must be a boolean"},
      {&attested, R"({"attestation":{"payload":"p","signature":"s"}})", R"({"attestation":{"payload":"payload-text-0123456789abcdef","signature":["s"]}})",
       "IdentityAttestation: field `signature` must be a string"},
      {&started, R"({"id":"h","url":"https://x"})", R"({"id":"handle-0001-aaaa-bbbb","url":null})", "Started: field `url` must be a string"},
      {&delivered, R"({"url":"u","username":"n","secret":"s"})", R"({"url":"u","username":"n","secret":false})",
       "Delivered: field `secret` must be a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bad);
    auto good = (*row.read)(row.good);
    EXPECT_TRUE(good) << row.good << ": " << good.error().detail;
    auto bad = (*row.read)(row.bad);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, CoreErrorCode::release_invalid);
    EXPECT_EQ(bad.error().detail, row.detail);
  }
}

}  // namespace
}  // namespace tarvo::core
