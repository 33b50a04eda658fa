#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "content/document/document.hpp"
#include "lifecycle/new_document.hpp"
#include "lifecycle/record_facts_json.hpp"
#include "support/draft_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_repo.hpp"
#include "content/template/starter_templates.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;

class NewDocuments : public ::testing::Test {
 protected:
  NewDocument request(std::string_view type = "POL", std::string_view title = "Quality policy") const {
    return NewDocument{.doc_type = type,
                       .title = title,
                       .author = "Ann Author",
                       .created = "2024-03-01",
                       .locale = "en"};
  }
  Result<DocumentRef> create(const NewDocument& r) { return create_draft_document(repo_.keyring(), test::open_session(repo_.path()), r); }

  ParsedDocument document(const std::string& doc_id) {
    auto parsed = read_document(repo_.path() / (doc_id + ".md"));
    EXPECT_TRUE(parsed) << parsed.error().detail;
    return parsed.value_or(ParsedDocument{});
  }
  void commit_company(const std::string& name) {
    CompanySettings settings = default_company_settings();
    settings.name = name;
    repo_.commit_on_main(std::string(kCompanyFileName), company_settings_json(settings));
  }

  test::DraftRepo repo_;
};

TEST_F(NewDocuments, WithoutATemplateTheBodyIsTheTitleAndTheDraftIsOneSignedCommitOnItsBranch) {
  const std::string main_tip = repo_.git_text({"rev-parse", "main"});
  auto ref = create(request());
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(*ref, (DocumentRef{"POL-001", (repo_.path() / "POL-001.md").string(), "wip/POL-001"}));

  EXPECT_EQ(repo_.git_text({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  EXPECT_EQ(repo_.git_text({"log", "-1", "--format=%s|%an|%ae", "wip/POL-001"}),
            "Create POL-001 (Quality policy)|Ann Author|no-reply@tarvo.invalid");
  EXPECT_EQ(repo_.git_text({"rev-parse", "wip/POL-001^"}), main_tip);
  EXPECT_TRUE(repo_.git({"cat-file", "commit", "wip/POL-001"}).ends_with("\n\nCreate POL-001 (Quality policy)\n"));
  auto verified = repo_.verify_commit("wip/POL-001");
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");

  const std::string text = read_file(repo_.path() / "POL-001.md");
  EXPECT_EQ(repo_.git({"show", "wip/POL-001:POL-001.md"}), text);
  EXPECT_TRUE(text.ends_with("\n---\n# Quality policy\n")) << text;
  // Keys without a value are still written, with an empty value.
  for (std::string_view line : {"\nreviewed_by:", "\napproved_at:", "\nnext_review:", "\nsupersedes:"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_NE(text.find("\naddresses: []\n"), std::string::npos) << text;

  DocumentMeta expected;
  expected.doc_id = "POL-001";
  expected.title = "Quality policy";
  expected.version = "0.1";
  expected.status = "draft";
  expected.author = "Ann Author";
  expected.created = "2024-03-01";
  const ParsedDocument parsed = document("POL-001");
  EXPECT_EQ(parsed.meta, expected);
  EXPECT_EQ(parsed.body, "# Quality policy\n");
}

TEST_F(NewDocuments, AStarterTemplateGivesTheBodyWithPlaceholdersFilledAndItsClauses) {
  commit_company("Kelbrin Tools GmbH");
  auto starter = find_starter_template("quality-policy", "en");
  ASSERT_TRUE(starter);
  ASSERT_NE(starter->body.find("{{company}}"), std::string::npos);

  NewDocument r = request("POL", "Our quality policy");
  r.template_id = "quality-policy";
  auto ref = create(r);
  ASSERT_TRUE(ref) << ref.error().detail;
  const ParsedDocument parsed = document("POL-001");
  EXPECT_EQ(parsed.meta.addresses, starter->info.addresses);
  EXPECT_EQ(parsed.meta.title, "Our quality policy");
  EXPECT_EQ(parsed.body, fill_template_body(starter->body, "Our quality policy", "Kelbrin Tools GmbH"));
  EXPECT_TRUE(parsed.body.starts_with("# Our quality policy\r\n"));
  EXPECT_EQ(parsed.body.find("{{"), std::string::npos);
  EXPECT_NE(parsed.body.find("Kelbrin Tools GmbH"), std::string::npos);

  // Any locale but the four other languages' exact codes means the English bundle.
  for (std::string_view locale : {"DE", "de-CH", "", "en-GB"}) {
    EXPECT_EQ(find_starter_template("quality-policy", locale), starter) << locale;
  }
}

TEST_F(NewDocuments, AnUnknownTemplateIsRefusedBeforeAnythingChanges) {
  const std::string head = repo_.git_text({"rev-parse", "HEAD"});
  for (std::string_view id : {"no-such-template", "Quality-Policy", ""}) {
    NewDocument r = request();
    r.template_id = id;
    auto ref = create(r);
    ASSERT_FALSE(ref) << id;
    EXPECT_EQ(ref.error(), CoreErrorCode::template_not_found) << id;
  }
  EXPECT_EQ(repo_.git_text({"branch", "--list", "wip/*"}), "");
  EXPECT_EQ(repo_.git_text({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(repo_.git_text({"symbolic-ref", "HEAD"}), "refs/heads/main");
}

// Approval and release take only ids with an upper-case type: a draft of another type could
// never leave the draft stage, so it is not started.
TEST_F(NewDocuments, ATypeWithLowerCaseLettersIsRefused) {
  for (std::string_view type : {"pol", "Pol", "POl"}) {
    auto ref = create(request(type));
    ASSERT_FALSE(ref) << type;
    EXPECT_EQ(ref.error(), CoreErrorCode::invalid_path) << type;
  }
  EXPECT_EQ(repo_.git_text({"branch", "--list", "wip/*"}), "");
  EXPECT_TRUE(create(request("POL")));
}

TEST_F(NewDocuments, ATypeThatIsNotTwoToEightLettersIsInvalidPathBeforeTheKeyIsRead) {
  test::ProbeCredentialStore store;
  store.refuse_reads = true;
  DeviceKeyring refusing(store);
  for (std::string_view type : {"", "P", "POLICYXYZ", "PO1", "PO-L", "../x", "P/L", "P\xc3\x96L", "PO L"}) {
    auto ref = create_draft_document(refusing, test::open_session(repo_.path()), request(type));
    ASSERT_FALSE(ref) << type;
    EXPECT_EQ(ref.error(), CoreErrorCode::invalid_path) << type;
  }
  EXPECT_EQ(store.reads, 0);
  auto ref = create_draft_document(refusing, test::open_session(repo_.path()), request("POL"));
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error(), CoreErrorCode::key_storage_failed);
  EXPECT_EQ(repo_.git_text({"branch", "--list", "wip/*"}), "");
}

TEST_F(NewDocuments, ATitleThatGitCannotCarryIsRefusedBeforeTheBranchIsMade) {
  const std::string title("Bad\0title", 9);
  auto ref = create(request("POL", title));
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error(), CoreErrorCode::git_failed);
  EXPECT_EQ(repo_.git_text({"branch", "--list", "wip/*"}), "");
  EXPECT_EQ(repo_.git_text({"status", "--porcelain"}), "");
}

TEST_F(NewDocuments, TheNewBranchStartsAtMainWhateverIsCheckedOutAndTakesTheNextId) {
  repo_.commit_on_main("POL-001.md", "---\ndoc_id: POL-001\ntitle: Old\n---\n# Old\n");
  ASSERT_TRUE(create(request("POL", "Second")));
  ASSERT_EQ(repo_.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/POL-002");

  auto third = create(request("POL", "Third"));
  ASSERT_TRUE(third) << third.error().detail;
  EXPECT_EQ(third->doc_id, "POL-003");
  EXPECT_EQ(repo_.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/POL-003");
  EXPECT_EQ(repo_.git_text({"rev-parse", "wip/POL-003^"}), repo_.git_text({"rev-parse", "main"}));
  EXPECT_FALSE(fs::exists(repo_.path() / "POL-002.md"));
  EXPECT_EQ(repo_.git_text({"ls-tree", "--name-only", "wip/POL-003"}), "POL-001.md\nPOL-003.md\nREADME.md");

  auto other_type = create(request("PRO", "Purchasing"));
  ASSERT_TRUE(other_type);
  EXPECT_EQ(other_type->doc_id, "PRO-001");
}

TEST_F(NewDocuments, WithoutMainOrMasterTheBranchStartsAtHead) {
  repo_.git({"checkout", "-q", "-b", "trunk"});
  repo_.git({"commit", "-q", "--allow-empty", "-m", "on trunk"});
  repo_.git({"branch", "-q", "-D", "main"});
  auto ref = create(request());
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(repo_.git_text({"rev-parse", "wip/POL-001^"}), repo_.git_text({"rev-parse", "trunk"}));
}

TEST_F(NewDocuments, SupersedesAndRecordFactsGoIntoTheHead) {
  RecordFacts facts;
  facts.relates_to = {"REC-002", "REC-001"};
  facts.audit_scope = "Purchasing";
  facts.due = "2024-06-30";
  NewDocument r = request("REC", "Audit purchasing");
  r.supersedes = "REC-000";
  r.facts = &facts;
  ASSERT_TRUE(create(r));
  const ParsedDocument parsed = document("REC-001");
  EXPECT_EQ(parsed.meta.supersedes, "REC-000");
  EXPECT_EQ(parsed.meta.relates_to, facts.relates_to);
  EXPECT_EQ(parsed.meta.audit_scope, "Purchasing");
  EXPECT_EQ(parsed.meta.due, "2024-06-30");
  EXPECT_EQ(parsed.meta.auditor, std::nullopt);
}

TEST_F(NewDocuments, EmptyFactsGiveTheSameHeadAsNoFacts) {
  ASSERT_TRUE(create(request("POL", "Plain")));
  const std::string plain = read_file(repo_.path() / "POL-001.md");
  const RecordFacts empty;
  NewDocument r = request("POL", "Plain");
  r.facts = &empty;
  ASSERT_TRUE(create(r));
  std::string with_facts = read_file(repo_.path() / "POL-002.md");
  with_facts.replace(with_facts.find("POL-002"), 7, "POL-001");
  EXPECT_EQ(with_facts, plain);
}

TEST_F(NewDocuments, ACompanyPlaceholderInTheTitleIsFilledInTheBodyOnly) {
  commit_company("ACME");
  NewDocument r = request("POL", "Policy of {{company}}");
  r.template_id = "quality-policy";
  ASSERT_TRUE(create(r));
  const ParsedDocument parsed = document("POL-001");
  EXPECT_EQ(parsed.meta.title, "Policy of {{company}}");
  EXPECT_TRUE(parsed.body.starts_with("# Policy of ACME\r\n"));
  EXPECT_EQ(repo_.git_text({"log", "-1", "--format=%s"}), "Create POL-001 (Policy of {{company}})");
}

TEST(FillTemplateBody, ReplacesTheTitleFirstAndTheCompanyOnlyWhenItIsNotBlank) {
  const std::string body = "# {{title}}\r\n{{company}} and {{company}}; {{title}}\r\n";
  EXPECT_EQ(fill_template_body(body, "T", "ACME"), "# T\r\nACME and ACME; T\r\n");
  for (std::string_view blank : {"", "  ", "\t\n", "\xe3\x80\x80"}) {  // U+3000 too
    EXPECT_EQ(fill_template_body(body, "T", blank), "# T\r\n{{company}} and {{company}}; T\r\n");
  }
  EXPECT_EQ(fill_template_body(body, "{{company}} {{title}}", " ACME "),
            "#  ACME  {{title}}\r\n ACME  and  ACME ;  ACME  {{title}}\r\n");
  EXPECT_EQ(fill_template_body("{{title}", "x", "y"), "{{title}");
}

// --- the `facts` argument ----------------------------------------------------------------

TEST(RecordFactsArgument, ObjectAndArrayFormsGiveTheSameFacts) {
  const RecordFacts full{{"REC-001"}, "Sales", "2024-04-01", "Ida", "2024-05-01", "2024-06-01", "2024-07-01"};
  const Json object = Json::parse(R"({"closed_on":"2024-07-01","relates_to":["REC-001"],"audit_scope":"Sales",
      "audit_date":"2024-04-01","auditor":"Ida","due":"2024-05-01","effectiveness_on":"2024-06-01","other":{"x":1}})");
  const Json array = Json::parse(R"([["REC-001"],"Sales","2024-04-01","Ida","2024-05-01","2024-06-01","2024-07-01"])");
  EXPECT_EQ(read_record_facts(object), full);
  EXPECT_EQ(read_record_facts(array), full);

  EXPECT_EQ(read_record_facts(Json::object()), RecordFacts{});
  EXPECT_EQ(read_record_facts(Json::array()), RecordFacts{});
  RecordFacts scope_only;
  scope_only.audit_scope = " scope ";
  EXPECT_EQ(read_record_facts(Json::parse(R"([[], " scope "])")), scope_only);
  RecordFacts due_only;
  due_only.due = "not a date";
  EXPECT_EQ(read_record_facts(Json::parse(R"({"auditor":null,"due":"not a date"})")), due_only);
}

TEST(RecordFactsArgument, WrongShapesAreRefused) {
  for (const char* text : {
           R"({"relates_to":null})", R"({"relates_to":"REC-001"})", R"({"relates_to":["REC-001",5]})",
           R"({"auditor":7})", R"({"due":["2024-01-01"]})", R"([null])", R"([[],1])",
           R"([[],null,null,null,null,null,null,null])", R"("facts")", R"(3)", R"(true)"}) {
    auto facts = read_record_facts(Json::parse(text));
    EXPECT_FALSE(facts) << text;
    if (!facts) {
      EXPECT_FALSE(facts.error().empty());
    }
  }
}

}  // namespace
}  // namespace tarvo::core
