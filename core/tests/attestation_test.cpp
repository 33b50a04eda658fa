/*
 * Tests attestations: signed statements by an issuer that tie a company, an e-mail address and a
 * public key together. A test issuer signs the claims, a roster entry carries them, and the check
 * compares them with the entry, the company settings and a list of trusted issuers. The first
 * tests work on values in memory and cover the check, the decoding of issuer keys and the grades
 * of identity. The writer tests then store entries in a repository, where an attestation has to
 * pass the same check before the roster file changes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/digest.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"
#include "support/attestation_fixtures.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/base64.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TestIssuer;
namespace fs = std::filesystem;

// Several payloads below spell this id out as literal text, so a change here has to be made there
// too.
constexpr const char* kCompany = "comp_42";

CompanySettings bound_settings(const std::string& company_id = kCompany) {
  CompanySettings settings;
  settings.accounts = AccountsBinding{company_id, "https://accounts.example"};
  return settings;
}

// Signatures and issuer keys are written in the URL alphabet without padding: 32 bytes give 43
// characters, 64 bytes give 86.
std::string b64u(const std::string& bytes) { return base64url_encode_unpadded(bytes); }
std::string b64u(const unsigned char* bytes, std::size_t size) {
  return base64url_encode_unpadded(std::span<const unsigned char>(bytes, size));
}

// A signature with R = the identity point (small order) and S = k·a, which satisfies the
// cofactorless equation [S]B = R + [k]A: a lax verifier accepts it, a strict one must not.
std::string small_order_r_signature(const TestIssuer& issuer, const std::string& payload) {
  // A point is encoded as its y coordinate, lowest byte first, so a leading 1 followed by zeros is
  // y = 1, the identity.
  unsigned char r[32] = {1};  // the identity point
  unsigned char a[32];
  // The secret key holds a seed and not the scalar. This call hashes and clamps it to the scalar a
  // that belongs to the public key.
  crypto_sign_ed25519_sk_to_curve25519(a, issuer.secret_key().data());  // the clamped secret scalar
  // Ed25519 hashes R, then the public key, then the message. Another order would give another k,
  // and the equation would not hold for a verifier.
  std::string hashed(reinterpret_cast<const char*>(r), 32);
  hashed.append(reinterpret_cast<const char*>(issuer.public_key().data()), 32);
  hashed += payload;
  unsigned char digest[64], k[32], s[32];
  crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size());
  // Brings the 64-byte hash down to a scalar modulo the group order, so that it can be multiplied
  // by a in the next step.
  crypto_core_ed25519_scalar_reduce(k, digest);
  crypto_core_ed25519_scalar_mul(s, k, a);
  // Check the forgery holds the lax equation, so the test proves strictness.
  unsigned char sb[32], ka[32];
  // The variants without clamping are needed, as clamping would change the bits of s and k and the
  // two sides would no longer agree. With R as the identity, [S]B has to equal [k]A.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, issuer.public_key().data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sb), 32), std::string(reinterpret_cast<char*>(ka), 32));
  // A signature is R followed by S, 32 bytes each.
  std::string signature(reinterpret_cast<const char*>(r), 32);
  signature.append(reinterpret_cast<const char*>(s), 32);
  return signature;
}

// The same signature with S + L in place of S: equal modulo L, but not canonical.
std::string non_canonical_s(std::string signature) {
  // Stored lowest byte first like S, so the addition can run from index 0 upwards.
  static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // At most 1 is carried over: 0xed + 0x20 is 0x10d, which leaves 0x0d and carries 1. Nothing is
  // lost after the last byte, because S is below L and twice L still fits into 32 bytes.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The cast keeps bytes from 0x80 up from being read as negative where char is signed.
    unsigned sum = static_cast<unsigned char>(signature[32 + i]) + kL[i] + carry;
    signature[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return signature;
}

// Starts from an entry that passes and changes one thing per case, so a failure points to that one
// change. Two kinds of cases are mixed: some leave the signature and alter what surrounds it,
// others sign altered claims again, so that the signature fits and the claims themselves must be
// refused.
TEST(AttestationCheck, Table) {
  const TestIssuer issuer;
  const TestIssuer stranger;
  const std::string key = test::new_public_key_text();
  const std::string claims = test::claims_json(kCompany, "Ana.Smith@Example.com", key);
  // The accepted entry already differs from its claims in two harmless ways: the address is in
  // lower case, and the key has a comment after it.
  const Signer signer{"Ana", "approver", key + " laptop", "ana.smith@example.com", issuer.attest(claims), {}, {}, {}};
  const TrustedIssuers trusted = issuer.trusted();
  // Without a passing start, the cases that expect false would prove nothing, so the test stops
  // here if this fails.
  ASSERT_TRUE(attestation_is_valid(signer, bound_settings(), trusted));

  // A payload whose signature uses "-" or "_", so that the standard alphabet differs from it.
  std::string url_payload;
  // Adds a counter to the claims until the signature contains one of the two characters in which
  // the alphabets differ. Cutting the last character removes the closing brace, which is put back
  // after the new member.
  for (int i = 0; url_payload.empty(); ++i) {
    std::string p = claims.substr(0, claims.size() - 1) + ",\"n\":" + std::to_string(i) + "}";
    const std::string sig = issuer.attest(p).signature;
    if (sig.find_first_of("-_") != std::string::npos) url_payload = p;
  }
  // Ed25519 signatures are deterministic, so signing the same payload again gives the signature
  // found in the loop. Its bytes stay the same after the replacement; just their spelling changes.
  std::string standard = issuer.attest(url_payload).signature;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');

  struct Case {
    std::string what;
    // Receives copies of the entry, the settings and the issuers, so a case may change whichever
    // it needs.
    std::function<void(Signer&, CompanySettings&, TrustedIssuers&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as issued", [](Signer&, CompanySettings&, TrustedIssuers&) {}, true},
      {"extra claim key", [&](Signer& s, auto&, auto&) { s.attestation = issuer.attest(url_payload); }, true},
      {"ASCII case folded both ways",
       [&](Signer& s, auto&, auto&) { s.email = "ANA.SMITH@EXAMPLE.COM"; }, true},
      {"non-ASCII capitals are not folded",
       [&](Signer& s, auto&, auto&) {
         // Signed anew with the capital letter, so the signature is good and the comparison of
         // addresses decides. Folding covers A to Z, and the two forms of the first letter have
         // different bytes.
         s.attestation = issuer.attest(test::claims_json(kCompany, "ÄNA@example.com", key));
         s.email = "äna@example.com";
       },
       false},
      {"e-mail of other length", [](Signer& s, auto&, auto&) { s.email = " ana.smith@example.com"; }, false},
      {"trailing =", [](Signer& s, auto&, auto&) { s.attestation->signature += "="; }, false},
      {"standard alphabet", [&](Signer& s, auto&, auto&) { s.attestation = {url_payload, standard}; }, false},
      {"63 bytes",
       [&](Signer& s, auto&, auto&) { s.attestation->signature = b64u(issuer.sign_raw(claims).substr(0, 63)); },
       false},
      {"65 bytes",
       [&](Signer& s, auto&, auto&) { s.attestation->signature = b64u(issuer.sign_raw(claims) + "x"); }, false},
      {"reformatted payload",
       [&](Signer& s, auto&, auto&) {
         // Says the same as the signed claims but with spaces between the members. The signature
         // covers the exact bytes, so equal meaning is not enough.
         s.attestation->payload = R"({"schema": 1, "company": "comp_42", "email": "Ana.Smith@Example.com", )"
                                  R"("public_key": ")" + key + "\"}";
       },
       false},
      {"reordered payload",
       [&](Signer& s, auto&, auto&) {
         // Two members change places while the signature stays, which again gives other bytes than
         // those signed.
         s.attestation->payload = R"({"company":"comp_42","schema":1,"email":"Ana.Smith@Example.com",)"
                                  R"("public_key":")" + key + "\"}";
       },
       false},
      {"schema 2",
       [&](Signer& s, auto&, auto&) { s.attestation = issuer.attest(test::claims_json(kCompany, *s.email, key, 2)); },
       false},
      {"key missing",
       [&](Signer& s, auto&, auto&) {
         // The signature and the other claims fit, so the absent public_key is what gets this
         // refused.
         s.attestation = issuer.attest(R"({"schema":1,"company":"comp_42","email":"ana.smith@example.com"})");
       },
       false},
      {"schema as float",
       [&](Signer& s, auto&, auto&) {
         // Turns the schema number 1 into 1.0 and signs the result. The value is equal as a
         // number, but a schema has to be written as an integer.
         std::string p = claims;
         p.replace(p.find("1,"), 1, "1.0");
         s.attestation = issuer.attest(p);
       },
       false},
      {"text after the claims", [&](Signer& s, auto&, auto&) { s.attestation = issuer.attest(claims + " x"); }, false},
      {"white space after the claims",
       [&](Signer& s, auto&, auto&) { s.attestation = issuer.attest(claims + " \r\n\t"); }, true},
      {"repeated claim key",
       [&](Signer& s, auto&, auto&) { s.attestation = issuer.attest(claims.substr(0, claims.size() - 1) + ",\"schema\":1}"); },
       false},
      {"other company", [](auto&, CompanySettings& c, auto&) { c.accounts->company_id = "comp_43"; }, false},
      {"company id differs in case", [](auto&, CompanySettings& c, auto&) { c.accounts->company_id = "COMP_42"; }, false},
      {"no binding", [](auto&, CompanySettings& c, auto&) { c.accounts.reset(); }, false},
      {"no e-mail", [](Signer& s, auto&, auto&) { s.email.reset(); }, false},
      {"no attestation", [](Signer& s, auto&, auto&) { s.attestation.reset(); }, false},
      {"other key", [](Signer& s, auto&, auto&) { s.public_key = test::new_public_key_text(); }, false},
      {"entry key does not parse", [](Signer& s, auto&, auto&) { s.public_key = "x" + s.public_key; }, false},
      {"claimed key does not parse",
       [&](Signer& s, auto&, auto&) {
         // A trusted issuer signed this, but the claimed key is cut short, so there is nothing
         // valid to compare with the entry's key.
         s.attestation = issuer.attest(test::claims_json(kCompany, *s.email, "ssh-ed25519 AAAA"));
       },
       false},
      {"untrusted issuer", [&](Signer& s, auto&, auto&) { s.attestation = stranger.attest(claims); }, false},
      {"no trusted issuers", [](auto&, auto&, TrustedIssuers& t) { t.key_texts.clear(); }, false},
      {"second trusted issuer verifies",
       [&](auto&, auto&, TrustedIssuers& t) { t.key_texts = {stranger.key_text(), "junk", issuer.key_text()}; }, true},
      {"issuer text trimmed", [&](auto&, auto&, TrustedIssuers& t) { t.key_texts = {" \t" + issuer.key_text() + "\n"}; },
       true},
      {"issuer text padded", [&](auto&, auto&, TrustedIssuers& t) { t.key_texts = {issuer.key_text() + "="}; }, false},
      {"small-order R",
       [&](Signer& s, auto&, auto&) { s.attestation->signature = b64u(small_order_r_signature(issuer, claims)); },
       false},
      {"non-canonical S",
       [&](Signer& s, auto&, auto&) { s.attestation->signature = b64u(non_canonical_s(issuer.sign_raw(claims))); },
       false},
  };
  // Each case works on fresh copies, so a change does not carry over to the next one.
  for (const auto& c : cases) {
    Signer s = signer;
    CompanySettings settings = bound_settings();
    TrustedIssuers issuers = trusted;
    c.change(s, settings, issuers);
    EXPECT_EQ(attestation_is_valid(s, settings, issuers), c.valid) << c.what;
  }

  // The program's own list does not hold a test issuer.
  EXPECT_FALSE(attestation_is_valid(signer, bound_settings()));
}

// An issuer key is accepted as the plain unpadded text of 32 bytes that form a usable curve point.
// Padding, a wrong length and points of small order are refused.
TEST(AttestationCheck, IssuerKeyDecoding) {
  const TestIssuer issuer;
  EXPECT_EQ(decode_issuer_key(issuer.key_text()), issuer.public_key());
  // 32 bytes are 256 bits, which at 6 bits a character take 43 characters.
  EXPECT_EQ(issuer.key_text().size(), 43u);

  unsigned char identity[32] = {1};
  unsigned char order_two[32];  // y = -1
  std::fill(order_two, order_two + 32, 0xff);
  // The field prime is 2^255 - 19, whose lowest byte is 0xed. One less gives 0xec, and the top
  // byte is 0x7f because the highest bit is not part of y.
  order_two[0] = 0xec;
  order_two[31] = 0x7f;
  unsigned char order_four[32] = {0};  // y = 0
  // The three length cases are one character too many, one too few, and text that is well formed
  // but holds 33 bytes. The last three have the right length and fail as points.
  const std::vector<std::string> refused = {
      "",
      issuer.key_text() + "=",
      issuer.key_text().substr(0, 42),
      b64u(std::string(33, 'a')),
      b64u(identity, 32),
      b64u(order_two, 32),
      b64u(order_four, 32),
  };
  for (const auto& text : refused) EXPECT_FALSE(decode_issuer_key(text).has_value()) << text;

  const TrustedIssuers list{{"junk", issuer.key_text(), b64u(identity, 32), "  " + issuer.key_text()}};
  const auto keys = collect_trusted_issuer_keys(list);
  // "junk" and the small-order point are skipped without spoiling the rest. The two forms of the
  // issuer's key both remain: outer spaces are trimmed, but repeats are not removed.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], issuer.public_key());
}

TEST(AttestationClaimsReader, Forms) {
  // Members may come in any order and unknown ones are ignored. The schema here is the largest
  // value that fits into 32 bits without sign.
  EXPECT_EQ(parse_attestation_claims(R"({"public_key":"K","x":[1],"email":"e","company":"c","schema":4294967295})"),
            (AttestationClaims{4294967295u, "c", "e", "K"}));
  // 4294967296 is one above the largest allowed schema. A negative number, an exponent, a null, an
  // absent member, an array and empty text also give no claims, and no default is filled in.
  for (const std::string text : {R"({"schema":-1,"company":"c","email":"e","public_key":"K"})",
                                 R"({"schema":4294967296,"company":"c","email":"e","public_key":"K"})",
                                 R"({"schema":1e0,"company":"c","email":"e","public_key":"K"})",
                                 R"({"schema":1,"company":null,"email":"e","public_key":"K"})",
                                 R"({"schema":1,"company":"c","email":"e"})", R"([1,"c","e","K"])", ""}) {
    EXPECT_FALSE(parse_attestation_claims(text).has_value()) << text;
  }
}

// The grades are tried from the strongest down: a valid attestation, then an address in a verified
// domain, and otherwise the signer's own word.
TEST(IdentityAssuranceGrades, Table) {
  const TestIssuer issuer;
  const std::string key = test::new_public_key_text();
  CompanySettings settings = bound_settings();
  // The second domain has no verification date and therefore lends its addresses no grade. The
  // third contains an "@" to show where an address is split.
  settings.domains = {Domain{"Example.COM", "2024-01-01", std::nullopt}, Domain{"pending.example", std::nullopt, "t"},
                      Domain{"b@odd.example", "2024-01-01", std::nullopt}};
  const TrustedIssuers trusted = issuer.trusted();
  // Uses settings by reference, so the reset of the binding further down affects later calls.
  // Without an e-mail address no attestation is attached, whatever the flag says.
  auto grade = [&](std::optional<std::string> email, bool attested) {
    Signer s{"N", "reader", key, email, {}, {}, {}, {}};
    if (attested && email) s.attestation = issuer.attest(test::claims_json(kCompany, *email, key));
    return assess_identity_assurance(s, settings, trusted);
  };
  // The domain is not listed at all, so an attestation needs no verified domain behind it.
  EXPECT_EQ(grade("ana@unverified.example", true), IdentityAssurance::attested);
  EXPECT_EQ(grade("ana@example.com", false), IdentityAssurance::domain_verified);
  // Letter case is ignored on both sides: the settings hold "Example.COM".
  EXPECT_EQ(grade("ana@EXAMPLE.com", false), IdentityAssurance::domain_verified);
  EXPECT_EQ(grade("ana@example.com ", false), IdentityAssurance::self_asserted);  // not trimmed
  EXPECT_EQ(grade("ana@pending.example", false), IdentityAssurance::self_asserted);
  EXPECT_EQ(grade("ana@b@odd.example", false), IdentityAssurance::domain_verified);
  // Without an "@" there is no domain part, even if the whole text looks like one.
  EXPECT_EQ(grade("odd.example", false), IdentityAssurance::self_asserted);
  EXPECT_EQ(grade(std::nullopt, false), IdentityAssurance::self_asserted);

  // An attestation that stops matching lowers the signer to the next grade.
  settings.accounts.reset();
  // The attestation was issued correctly, but with no binding there is no company to compare it
  // with, so the verified domain decides.
  EXPECT_EQ(grade("ana@example.com", true), IdentityAssurance::domain_verified);

  EXPECT_EQ(identity_assurance_text(IdentityAssurance::self_asserted), "self_asserted");
  EXPECT_EQ(identity_assurance_text(IdentityAssurance::domain_verified), "domain_verified");
  EXPECT_EQ(identity_assurance_text(IdentityAssurance::attested), "attested");
}

TEST(IdentityText, EmailElseNormalisedKey) {
  const std::string key = test::new_public_key_text();
  Signer s{"N", "reader", "  " + key + "  laptop of Ana ", "ÄNNA@Example.COM", {}, {}, {}, {}};
  // The address is lower-cased beyond ASCII here, so "Ä" becomes "ä". The attestation check folds
  // ASCII letters alone, and the two must not be mixed up.
  EXPECT_EQ(signer_identity_key(s), "email:änna@example.com");
  s.email.reset();
  // Without an address the key stands for the person. Outer spaces and the comment are dropped, so
  // the same key with another comment gives the same identity.
  EXPECT_EQ(signer_identity_key(s), "key:" + key);
}

// --- Writers ---------------------------------------------------------------------------

class AttestationWriters : public ::testing::Test {
 protected:
  // The company file has to exist before a writer is called, since the binding is read from the
  // repository and not passed in.
  void SetUp() override {
    test::write_bound_company_file(repo.path(), kCompany);
    key = test::new_public_key_text();
  }
  void write_roster(const Roster& roster) {
    test::write_file(repo.path() / ".tarvo-signers.json", write_signers_json(roster).value());
  }
  std::string roster_file() const { return test::read_file(repo.path() / ".tarvo-signers.json"); }
  // Opens a new session and reads the file again, so the tests see what was stored and not what a
  // writer held in memory.
  Roster roster() const { return read_signers_file(test::open_session(repo.path())).value(); }
  IdentityAttestation attest(const std::string& email, const std::string& public_key) const {
    return issuer.attest(test::claims_json(kCompany, email, public_key));
  }

  GitRepo repo;
  TestIssuer issuer;
  std::string key;
};

TEST_F(AttestationWriters, AttachPutsTheAttestationOnTheFirstEntryOfTheKey) {
  const std::string other = test::new_public_key_text();
  // The wanted key is in the second and third entry, and in the second it is followed by a
  // comment. It is found by the key itself, so the comment does not hide it.
  write_roster({Signer{"Other", "reader", other, {}, {}, {}, {}, {}},
                Signer{"Ana", "approver", key + " laptop", {}, {}, "2024-01-01", {}, {}},
                Signer{"Ana 2", "reader", key, {}, {}, {}, {}, {}}});
  const auto attestation = attest("Ana@Example.com", key);
  auto attached = attach_signer_attestation(test::open_session(repo.path()), key, "  ANA@example.com\n", attestation, issuer.trusted());
  ASSERT_TRUE(attached.has_value()) << attached.error().detail;
  // The returned value tells whether the roster was changed; a call with nothing to do is no error
  // but gives false.
  EXPECT_TRUE(*attached);
  Roster r = roster();
  // The address is stored trimmed and in lower case, although the attestation names it with
  // capitals. Name, role, key comment and start date stay as they were.
  EXPECT_EQ(r[1], (Signer{"Ana", "approver", key + " laptop", "ana@example.com", attestation, "2024-01-01", {}, {}}));
  EXPECT_EQ(r[2].attestation, std::nullopt);

  // The same values again: nothing written.
  const std::string before = roster_file();
  EXPECT_FALSE(attach_signer_attestation(test::open_session(repo.path()), key, "ana@example.com", attestation, issuer.trusted()).value());
  EXPECT_EQ(roster_file(), before);

  // Unlisted key and a text that is no key: false, nothing written.
  const std::string stranger = test::new_public_key_text();
  EXPECT_FALSE(attach_signer_attestation(test::open_session(repo.path()), stranger, "x@example.com", attest("x@example.com", stranger),
                                         issuer.trusted())
                   .value());
  EXPECT_FALSE(attach_signer_attestation(test::open_session(repo.path()), "no key", "x@example.com", attestation, issuer.trusted()).value());
  EXPECT_EQ(roster_file(), before);
}

TEST_F(AttestationWriters, AttachRefusesAttestationsThatDoNotFitTheStoredEntry) {
  write_roster({Signer{"Ana", "approver", key, {}, {}, {}, {}, {}}});
  const std::string before = roster_file();
  // In order: an address that changes under Unicode lower-casing, an attestation for another
  // person, one for another key, and one from an issuer that is not in the trusted list.
  const std::vector<std::pair<std::string, IdentityAttestation>> cases = {
      {"ÄNA@example.com", attest("ÄNA@example.com", key)},  // stored lower-cased by Unicode, checked by ASCII
      {"ana@example.com", attest("bo@example.com", key)},
      {"ana@example.com", attest("ana@example.com", test::new_public_key_text())},
      {"ana@example.com", TestIssuer().attest(test::claims_json(kCompany, "ana@example.com", key))},
  };
  for (const auto& [email, attestation] : cases) {
    auto r = attach_signer_attestation(test::open_session(repo.path()), key, email, attestation, issuer.trusted());
    ASSERT_FALSE(r.has_value()) << email;
    EXPECT_EQ(r.error().code, CoreErrorCode::attestation_invalid);
  }
  // Comes after the loop because it changes the settings for the rest of the test; earlier, the
  // cases above would have failed for this reason and not for their own.
  test::write_bound_company_file(repo.path(), "");
  auto unbound = attach_signer_attestation(test::open_session(repo.path()), key, "ana@example.com", attest("ana@example.com", key),
                                           issuer.trusted());
  EXPECT_EQ(unbound.error().code, CoreErrorCode::attestation_invalid);
  EXPECT_EQ(roster_file(), before);

  // A company file that cannot be parsed is reported with its own code, so it is not taken for an
  // attestation that does not fit.
  test::write_file(repo.path() / ".tarvo-company.json", "{");
  EXPECT_EQ(attach_signer_attestation(test::open_session(repo.path()), key, "a@b", attest("a@b", key), issuer.trusted()).error().code,
            CoreErrorCode::release_invalid);
}

// A key that is not yet listed goes to the end of the roster. Its text is stored with the comment,
// the address is trimmed and lower-cased, and the given date becomes the start of validity.
TEST_F(AttestationWriters, UpsertAppendsANewEntry) {
  const std::string existing = test::new_public_key_text();
  write_roster({Signer{"Old", "admin", existing, {}, {}, {}, {}, {}}});
  const std::string text = key + " joined laptop";
  const auto attestation = attest("bo@example.com", key);
  auto r = upsert_attested_signer(test::open_session(repo.path()), text, "Bo", "author", " Bo@Example.com ", attestation, "2024-09-01",
                                  issuer.trusted());
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  EXPECT_TRUE(*r);
  Roster rr = roster();
  ASSERT_EQ(rr.size(), 2u);
  EXPECT_EQ(rr[1], (Signer{"Bo", "author", text, "bo@example.com", attestation, "2024-09-01", {}, {}}));
}

TEST_F(AttestationWriters, UpsertOfAListedKey) {
  const auto attestation = attest("ana@example.com", key);
  // A current entry keeps its name and role.
  write_roster({Signer{"Ana", "approver", key, {}, {}, "2023-01-01", {}, {}}});
  // The passed name, role and date are ignored for an entry that is still valid, so joining again
  // cannot turn an approver into an admin. The address and the attestation are what gets added.
  EXPECT_TRUE(upsert_attested_signer(test::open_session(repo.path()), key, "New name", "admin", "ana@example.com", attestation,
                                     "2024-09-01", issuer.trusted())
                  .value());
  EXPECT_EQ(roster()[0], (Signer{"Ana", "approver", key, "ana@example.com", attestation, "2023-01-01", {}, {}}));

  // An entry whose validity ended is renewed in place; valid_from stays.
  write_roster({Signer{"Ana", "approver", key, "old@example.com", {}, "2023-01-01", "2024-02-01", {}},
                Signer{"Later", "reader", test::new_public_key_text(), {}, {}, {}, {}, {}}});
  // The stored end, 2024-02-01, lies before the given date of 2024-09-01, so the entry has lapsed.
  // Name, role and address are taken from the call and the end date is cleared.
  EXPECT_TRUE(upsert_attested_signer(test::open_session(repo.path()), key, "Ana B", "author", "ana@example.com", attestation,
                                     "2024-09-01", issuer.trusted())
                  .value());
  Roster rr = roster();
  EXPECT_EQ(rr[0], (Signer{"Ana B", "author", key, "ana@example.com", attestation, "2023-01-01", {}, {}}));
  EXPECT_EQ(rr.size(), 2u);
}

TEST_F(AttestationWriters, UpsertRefusals) {
  const auto attestation = attest("ana@example.com", key);
  // The last field marks this key as revoked. An end date alone would allow a renewal as in the
  // test above, but a revoked key is refused even with a valid attestation.
  write_roster({Signer{"Ana", "approver", key, {}, {}, {}, "2024-01-01", "2024-02-01"}});
  const std::string before = roster_file();
  EXPECT_EQ(upsert_attested_signer(test::open_session(repo.path()), key, "Ana", "reader", "ana@example.com", attestation, "2024-09-01",
                                   issuer.trusted())
                .error()
                .code,
            CoreErrorCode::key_revoked);
  // Text that is no key is refused with a code of its own. The attach function instead answers
  // such text with false.
  EXPECT_EQ(upsert_attested_signer(test::open_session(repo.path()), "garbage", "Ana", "reader", "ana@example.com", attestation,
                                   "2024-09-01", issuer.trusted())
                .error()
                .code,
            CoreErrorCode::signing_failed);
  // The attestation is genuine but was issued for another key and address, so it cannot bring this
  // key into the roster.
  const std::string stranger = test::new_public_key_text();
  EXPECT_EQ(upsert_attested_signer(test::open_session(repo.path()), stranger, "Bo", "reader", "bo@example.com", attestation, "2024-09-01",
                                   issuer.trusted())
                .error()
                .code,
            CoreErrorCode::attestation_invalid);
  // Checked after the three refusals together: none of them touched the file.
  EXPECT_EQ(roster_file(), before);

  GitRepo empty;
  EXPECT_EQ(upsert_attested_signer(test::open_session(empty.path()), key, "Ana", "reader", "ana@example.com", attestation, "2024-09-01",
                                   issuer.trusted())
                .error()
                .code,
            CoreErrorCode::attestation_invalid);  // no company file: no binding
  // The refusal comes before anything is written, so no roster file is left behind in a repository
  // that had none.
  EXPECT_FALSE(fs::exists(empty.path() / ".tarvo-signers.json"));
}

}  // namespace
}  // namespace tarvo::core
