#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "trust/signing/release_record.hpp"
#include "trust/signing/sshsig.hpp"
#include "support/release_fixture.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

using test::TempDir;

const std::string kHash(64, 'a');

ReleaseRecord basic_record() {
  ReleaseRecord record;
  record.schema = 2;
  record.doc_id = "POL-001";
  record.version = "1.0";
  record.content_sha256 = kHash;
  record.approver_name = "Ann";
  record.approver_role = "admin";
  record.signed_at = 1700000000;
  return record;
}

TEST(ReleasePayloadWriter, WritesTheSevenMembersCompactlyInOrder) {
  auto text = write_release_payload(basic_record());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"schema\":2,\"doc_id\":\"POL-001\",\"version\":\"1.0\",\"content_sha256\":\"" + kHash +
                       "\",\"approver_name\":\"Ann\",\"approver_role\":\"admin\",\"signed_at\":1700000000}");
}

TEST(ReleasePayloadWriter, AbsentIdsAreNullWhileDraftHeadAndEmptyApprovalsAreLeftOut) {
  ReleaseRecord record = basic_record();
  record.doc_id.reset();
  record.version.reset();
  record.signed_at = -1;
  record.approver_name = "A \"quoted\" \\ name\n";
  auto text = write_release_payload(record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"schema\":2,\"doc_id\":null,\"version\":null,\"content_sha256\":\"" + kHash +
                       "\",\"approver_name\":\"A \\\"quoted\\\" \\\\ name\\n\",\"approver_role\":\"admin\","
                       "\"signed_at\":-1}");
  auto back = parse_release_payload(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
}

TEST(ReleasePayloadWriter, DraftHeadAndApprovalsFollowInOrderAndRoundTrip) {
  ReleaseRecord record = basic_record();
  record.draft_head = std::string(40, 'c');
  record.approvals = {{"{\"a\":1}", "sig1"}, {"p2", "sig2"}};
  auto text = write_release_payload(record);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with(",\"signed_at\":1700000000,\"draft_head\":\"" + std::string(40, 'c') +
                              "\",\"approvals\":[{\"payload\":\"{\\\"a\\\":1}\",\"signature\":\"sig1\"},"
                              "{\"payload\":\"p2\",\"signature\":\"sig2\"}]}"))
      << *text;
  auto back = parse_release_payload(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
}

TEST(ReleasePayloadWriter, RefusesTextThatIsNotUtf8RatherThanAlteringSignedBytes) {
  ReleaseRecord record = basic_record();
  record.approver_name = "Ann \xff";
  auto text = write_release_payload(record);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, CoreErrorCode::release_invalid);
}

const std::string kTail = "\"content_sha256\":\"h\",\"approver_name\":\"n\",\"approver_role\":\"r\",\"signed_at\":5";

struct PayloadCase {
  const char* what;
  std::string text;
  bool reads;
};

TEST(ReleasePayloadReader, AcceptsAndRefusesByTheRecordRules) {
  const std::vector<PayloadCase> cases = {
      {"minimal object", "{\"schema\":1," + kTail + "}", true},
      {"surrounding white space", " \t\r\n{\"schema\":1," + kTail + "}\r\n ", true},
      {"future member", "{\"schema\":1," + kTail + ",\"future\":{\"x\":[1,2]}}", true},
      {"unknown member repeated", "{\"x\":1,\"schema\":1," + kTail + ",\"x\":{\"y\":1,\"y\":2}}", true},
      {"null doc_id, version, draft_head", "{\"schema\":1,\"doc_id\":null,\"version\":null,\"draft_head\":null," + kTail + "}",
       true},
      {"named member twice", "{\"schema\":1," + kTail + ",\"content_sha256\":\"h\"}", false},
      {"schema twice", "{\"schema\":1,\"schema\":1," + kTail + "}", false},
      {"missing signed_at", "{\"schema\":1,\"content_sha256\":\"h\",\"approver_name\":\"n\",\"approver_role\":\"r\"}",
       false},
      {"missing schema", "{" + kTail + "}", false},
      {"null approvals", "{\"schema\":1," + kTail + ",\"approvals\":null}", false},
      {"null approver_name", "{\"schema\":1,\"content_sha256\":\"h\",\"approver_name\":null,\"approver_role\":\"r\","
                             "\"signed_at\":5}",
       false},
      {"doc_id a number", "{\"schema\":1,\"doc_id\":7," + kTail + "}", false},
      {"schema a float", "{\"schema\":1.0," + kTail + "}", false},
      {"schema negative", "{\"schema\":-1," + kTail + "}", false},
      {"schema above 32 bits", "{\"schema\":4294967296," + kTail + "}", false},
      {"schema at 32-bit maximum", "{\"schema\":4294967295," + kTail + "}", true},
      {"signed_at above 64 bits", "{\"schema\":1,\"content_sha256\":\"h\",\"approver_name\":\"n\","
                                  "\"approver_role\":\"r\",\"signed_at\":9223372036854775808}",
       false},
      {"text after the value", "{\"schema\":1," + kTail + "} x", false},
      {"text after a NUL byte", "{\"schema\":1," + kTail + "}" + std::string(1, '\0') + "x", false},
      {"byte order mark", "\xEF\xBB\xBF{\"schema\":1," + kTail + "}", false},
      {"not JSON", "schema=1", false},
      {"a string", "\"record\"", false},
      {"approval element with payload twice",
       "{\"schema\":2," + kTail + ",\"approvals\":[{\"payload\":\"p\",\"payload\":\"q\",\"signature\":\"s\"}]}", false},
      {"approval element without signature", "{\"schema\":2," + kTail + ",\"approvals\":[{\"payload\":\"p\"}]}", false},
      {"approval element with extra members, repeated",
       "{\"schema\":2," + kTail + ",\"approvals\":[{\"z\":1,\"signature\":\"s\",\"z\":2,\"payload\":\"p\"}]}", true},
      {"approval element as two strings", "{\"schema\":2," + kTail + ",\"approvals\":[[\"p\",\"s\"]]}", true},
      {"approval element as three strings", "{\"schema\":2," + kTail + ",\"approvals\":[[\"p\",\"s\",\"t\"]]}", false},
      {"array of seven", "[2,\"POL-001\",null,\"h\",\"n\",\"r\",-5]", true},
      {"array of eight", "[2,null,\"1.0\",\"h\",\"n\",\"r\",5,\"head\"]", true},
      {"array of nine", "[2,null,null,\"h\",\"n\",\"r\",5,null,[{\"payload\":\"p\",\"signature\":\"s\"}]]", true},
      {"array of nine, approval payload twice",
       "[2,null,null,\"h\",\"n\",\"r\",5,null,[{\"payload\":\"p\",\"payload\":\"p\",\"signature\":\"s\"}]]", false},
      {"array of six", "[2,null,null,\"h\",\"n\",\"r\"]", false},
      {"array of ten", "[2,null,null,\"h\",\"n\",\"r\",5,null,[],1]", false},
  };
  for (const auto& c : cases) {
    auto record = parse_release_payload(c.text);
    EXPECT_EQ(record.has_value(), c.reads) << c.what;
    if (!record) {
      EXPECT_EQ(record.error().code, CoreErrorCode::release_invalid) << c.what;
    }
  }
}

TEST(ReleasePayloadReader, ReadsTheValuesOfBothForms) {
  auto object = parse_release_payload("{\"approvals\":[[\"p\",\"s\"]],\"signed_at\":-5,\"schema\":7,\"doc_id\":\"X-1\","
                                      "\"content_sha256\":\"H\",\"approver_role\":\"r\",\"approver_name\":\"n\"}");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->schema, 7u);
  EXPECT_EQ(object->doc_id, "X-1");
  EXPECT_EQ(object->version, std::nullopt);
  EXPECT_EQ(object->content_sha256, "H");  // no check beyond the type
  EXPECT_EQ(object->signed_at, -5);
  ASSERT_EQ(object->approvals.size(), 1u);
  EXPECT_EQ(object->approvals[0], (ApprovalRecord{"p", "s"}));

  auto array = parse_release_payload("[2,\"POL-001\",\"1.0\",\"h\",\"n\",\"r\",5,\"head\"]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->version, "1.0");
  EXPECT_EQ(array->draft_head, "head");
  EXPECT_TRUE(array->approvals.empty());
}

TEST(ReleaseMessage, SignedPayloadPassesSshKeygenInTheReleaseNamespaceOnly) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  ReleaseStatement statement{"POL-001", "1.0", kHash, "Ann", "admin", 1700000000, std::string(40, 'b'), {}};
  auto message = sign_release_record(statement, key);
  ASSERT_TRUE(message);

  auto parts = split_release_message(*message);
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::string(parts->payload), *write_release_payload(parse_release_payload(parts->payload).value()));
  EXPECT_TRUE(parts->signature.starts_with("-----BEGIN SSH SIGNATURE-----\n"));
  EXPECT_TRUE(parts->signature.ends_with("-----END SSH SIGNATURE-----\n"));
  EXPECT_EQ(message->find('\r'), std::string::npos);

  const std::string payload(parts->payload);
  const std::string signature(parts->signature);
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(dir.path(), "tarvo.release.v1", signature, payload));
  EXPECT_FALSE(test::ssh_keygen_check_novalidate(dir.path(), "tarvo.approval.v1", signature, payload));
  EXPECT_FALSE(test::ssh_keygen_check_novalidate(dir.path(), "tarvo.release.v1", signature, payload + "\n"));
}

TEST(ReleaseMessage, ParseGivesRecordAndTheFingerprintSshKeygenShows) {
  TempDir dir;
  const auto files = test::ssh_keygen_ed25519(dir.path(), "id", "someone@example.com");
  auto key = read_openssh_private_key(test::read_file(files.private_key));
  ASSERT_TRUE(key);
  ReleaseStatement statement{"POL-001", "2.1", kHash, "Ann", "approver", 1, std::nullopt, {{"p", "s"}}};
  auto message = sign_release_record(statement, *key);
  ASSERT_TRUE(message);

  auto parsed = parse_release_message(*message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->record.version, "2.1");
  EXPECT_EQ(parsed->record.schema, 2u);
  EXPECT_EQ(parsed->record.approvals.size(), 1u);
  const auto lf = test::run({"ssh-keygen", "-l", "-E", "sha256", "-f", files.public_key.string()});
  ASSERT_EQ(lf.exit_code, 0);
  EXPECT_NE(lf.out.find(" " + parsed->fingerprint + " "), std::string::npos) << lf.out << parsed->fingerprint;

  // The signature is not verified here: a payload changed after signing still parses.
  std::string tampered = *message;
  tampered.replace(tampered.find("2.1"), 3, "9.9");
  auto still = parse_release_message(tampered);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->record.version, "9.9");
}

TEST(ReleaseMessage, SplittingRules) {
  const DeviceKey key = generate_device_key();
  const std::string payload = *write_release_payload(basic_record());
  const std::string signature = *sign_message(key, "tarvo.release.v1", payload);

  // No line feed: no record for parse_release_message, yet signed_at reads from the first line.
  EXPECT_FALSE(parse_release_message(payload));
  EXPECT_EQ(release_signed_at(payload), 1700000000);
  EXPECT_EQ(release_signed_at(payload + "\nanything"), 1700000000);
  EXPECT_EQ(release_signed_at("not json\n" + payload), std::nullopt);

  // A carriage return stays with the payload, where the reader takes it for white space.
  const std::string crlf_message = payload + "\r\n" + signature;
  auto with_cr = split_release_message(crlf_message);
  ASSERT_TRUE(with_cr);
  EXPECT_EQ(with_cr->payload, payload + "\r");
  EXPECT_TRUE(parse_release_message(crlf_message));

  EXPECT_FALSE(parse_release_message(payload + "\nno signature here"));
  EXPECT_FALSE(parse_release_message("{}\n" + signature));
}

TEST(ReleasedDraftHeads, ListsTheHeadsOfAnnotatedReleaseTagsKeepingRepeats) {
  test::ReleaseRepo repo;
  repo.commit_document("POL-001", test::document_text("POL-001", "1.0", "Body\n"));
  const test::Person ann = test::make_person("Ann", "admin");
  const std::string head_a(40, 'a');
  const std::string head_b(40, 'b');
  repo.tag("release/POL-001/1.0", repo.sign_release(ann, "POL-001", "1.0", 1, {}, head_a));
  repo.tag("release/POL-001/1.1", repo.sign_release(ann, "POL-001", "1.1", 2, {}, head_a));
  repo.tag("release/PRO-002/1.0", repo.sign_release(ann, "PRO-002", "1.0", 3, {}, head_b));
  repo.tag("release/POL-001/0.9", repo.sign_release(ann, "POL-001", "0.9", 4));  // no draft head
  repo.tag("release/POL-001/0.8", "not a record\n");
  repo.lightweight_tag("release/POL-001/9.9");

  auto heads = released_draft_heads(repo.path());
  ASSERT_TRUE(heads);
  std::vector<std::string> sorted = *heads;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{head_a, head_a, head_b}));

  TempDir outside;
  auto none = released_draft_heads(outside.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, CoreErrorCode::not_in_git_repo);
}

}  // namespace
}  // namespace tarvo::core
