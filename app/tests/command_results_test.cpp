// The declared command records hold the writers and readers to them: each record's writer, run
// on an empty value and on one with every optional part present, writes exactly the declared
// fields in the declared order with the declared kinds; each record argument's reader reads every
// declared field of a value that fits its declaration; every record is covered; the notation
// names only declared records; and the dispatcher refuses an answer that is not its command's
// result.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_answers.hpp"
#include "frame/command_results.hpp"
#include "commands/comment_answers.hpp"
#include "commands/document_answers.hpp"
#include "commands/import_answers.hpp"
#include "commands/lifecycle_answers.hpp"
#include "commands/offboard_answers.hpp"
#include "commands/record_answers.hpp"
#include "commands/release_answers.hpp"
#include "commands/remote_answers.hpp"
#include "commands/search_answers.hpp"
#include "commands/standard_answers.hpp"
#include "commands/sync_answers.hpp"
#include "base/json.hpp"
#include "content/template/starter_templates.hpp"
#include "features/export/export_strings.hpp"
#include "frame/dispatcher.hpp"
#include "frame/pools.hpp"
#include "frame/identity.hpp"
#include "provider/gitlab_api.hpp"
#include "trust/company/settings_commands_support.hpp"

namespace tarvo::app {
namespace {

// `record` is only a view, so it must name text that outlives the case; the cases below pass
// string literals.
struct WriterCase {
  std::string_view record;
  std::string answer;  // the writer's text for one sample value
};

// The unqualified call picks the `to_json` overload from the type of `value`, so one helper serves
// the records of both `core` and `app`. Records with a differently named serialiser are listed by
// hand in writer_cases.
template <typename T>
WriterCase written(std::string_view record, const T& value) {
  return {record, to_json(value)};
}

// Shared by two cases: the record written on its own, and the same record nested in a verification
// report. The designated initialisers must follow the order in which the struct declares its
// members.
core::RefusedCommitView refused_sample() {
  return {.commit = "c0ffee", .reason = "unsigned", .committed_at = 1700000000, .files = {"a.md"},
          .is_signed = true, .signer = "Mira Holt", .email = "mira@example.test", .local = true,
          .outstanding = true, .roles = {{"Ben Ode", "approver"}}};
}

// Every record twice where it has optional or listed parts: empty, and with each part present.
std::vector<WriterCase> writer_cases() {
  core::DocumentSummary summary;
  summary.doc_id = "SOP-001";
  summary.path = "sops/SOP-001.md";
  summary.addresses = {"7.5"};
  summary.title = "Document control";
  core::DraftSummary draft;
  draft.doc_id = "SOP-002";
  draft.branch = "draft/SOP-002";
  draft.addresses = {"8.1"};
  core::DocumentMeta meta;
  meta.doc_id = "SOP-001";
  meta.addresses = {"7.5"};
  core::RequirementStatus requirement;
  requirement.clause = "7.5";
  requirement.state = "covered";
  requirement.doc_id = "SOP-001";
  core::VerificationReport report;
  report.signer_name = "Mira Holt";
  report.signed_at = 1700000000;
  report.identity_assurance = core::IdentityAssurance::attested;
  report.approver_names = {"Jon Aker"};
  // Filling this part makes the report's writer write a nested RefusedCommitView, which is then
  // checked against that record's declaration as well.
  report.refused_commit = refused_sample();
  core::SyncOutcome sync;
  sync.pushed = {"main"};
  sync.main_refused = core::ChainBreak{"c0ffee", "unsigned"};
  core::ManagementReviewStatus review;
  review.last_review = core::LastReview{"MR-001", "1.0", "2026-01-01", "records/MR-001.md"};
  review.draft = core::DraftRef{"MR-002", "draft/MR-002"};
  review.due_on = "2027-01-01";
  core::AuditProgramme programme;
  programme.processes = {core::ProcessCoverage{"Purchasing", "unscheduled", std::nullopt}};
  core::AuditEntry audit;
  audit.doc_id = "AUD-001";
  audit.state = "planned";
  audit.capas = {"CAPA-001"};
  // The braces copy, so `audit` must be complete by now; a field set on it later would not reach
  // the programme. The same holds for the other samples that are put into lists here.
  programme.audits = {audit};
  core::CapaEntry capa;
  capa.doc_id = "CAPA-001";
  capa.relates_to = {"AUD-001"};
  programme.capas = {capa};
  AccountsStatus accounts;
  accounts.binding = core::AccountsBinding{"company-1", "https://accounts.example.test"};
  accounts.account = core::AccountInfo{"Mira Holt", "mira@example.test", "admin", "company-1", "Harbour Valves Ltd", 1};
  AccountCredentials credentials;
  credentials.passkeys = {core::PasskeyInfo{"p1", "usb", "2026-01-01", std::nullopt}};
  credentials.device_keys = {core::DeviceKeyInfo{"d1", "Laptop", "SHA256:x", std::nullopt}};
  credentials.this_device_fingerprint = "SHA256:x";
  core::SharedCredentialStatus shared;
  shared.present = true;
  shared.provider_token_id = 42;
  core::KnowledgePage page;
  page.id = "7.5";
  page.title = "Documented information";
  page.clauses = {"7.5"};
  page.sections = {core::KnowledgeSection{"intent", std::nullopt, "<p>Why</p>"}};
  core::DocumentDiff diff;
  diff.body = {core::DiffLine{core::DiffLineKind::add, "new line"}};
  diff.retires = "SOP-000";
  core::ApprovalEntry approver;
  approver.name = "Jon Aker";
  approver.email = "jon@example.test";
  approver.signed_at = 1;
  core::ApprovalStatus approval;
  approval.required = 2;
  approval.approvals = {approver};
  core::SignerView signer;
  signer.name = "Mira Holt";
  signer.role = "admin";
  signer.fingerprint = "SHA256:x";
  signer.public_key = "ssh-ed25519 AAAA";
  signer.email = "mira@example.test";
  const core::TemplateInfo template_info{"sop", "iso9001", "SOP", "Procedure", {"7.5"}};
  core::CompanySettings company;
  company.name = "Harbour Valves Ltd";
  company.domains = {core::Domain{"example.test", "2026-01-01", std::nullopt}};
  company.exclusions = {core::Exclusion{"8.3", "No design", std::nullopt, std::nullopt}};
  core::ProcessEntry process;
  process.name = "Purchasing";
  company.processes = {process};
  // Copied once the name, domains, exclusions and processes are set, so the two samples differ
  // only in the accounts binding. The serialiser is thereby run on a filled company both without
  // and with that part.
  core::CompanySettings bound = company;
  bound.accounts = core::AccountsBinding{"company-1", "https://accounts.example.test"};
  WipeReport wipe;
  wipe.unpushed_commits = {LostCommit{"main", "c0ffee", "Draft"}};
  wipe.unpushed_drafts = {"SOP-002"};
  core::DocumentView view;
  view.meta = meta;
  view.body_html = "<p>x</p>";
  view.repo = core::RepoInfo{"main", "abc1234"};
  core::SearchHit hit;
  hit.doc_id = "SOP-001";
  hit.snippets = {"…control…"};
  // Only the state is set, which gives a requirement row with no clause or document, beside the
  // covered one nested in StandardCoverage.
  core::RequirementStatus excluded;
  excluded.state = "na";

  // The empty value shows how absent parts are written, the filled one how present parts are.
  // Nested records need the filled form: an empty list gives no item to check. When a record gains
  // an optional or listed part, extend its filled sample too, or that part is tested only when
  // absent.
  return {
      written("RepositoryStatus", RepositoryStatus{}),
      written("RepositoryStatus", RepositoryStatus{{summary}, {draft}, "main"}),
      written("DocumentSummary", core::DocumentSummary{}),
      written("DraftSummary", core::DraftSummary{}),
      written("DocumentView", core::DocumentView{}),
      written("DocumentView", view),
      written("DocumentMeta", core::DocumentMeta{}),
      written("RepoInfo", core::RepoInfo{}),
      written("SearchHit", hit),
      written("SearchHitPage", core::SearchHitPage{{hit}, 3, {}, 0}),
      {"TemplateInfo", core::json_compact(core::template_info_to_json(template_info))},
      written("DocumentRef", core::DocumentRef{}),
      written("ApprovalStatus", core::ApprovalStatus{}),
      written("ApprovalStatus", approval),
      written("ApprovalEntry", approver),
      written("ReleaseRef", core::ReleaseRef{}),
      written("RebasedDraft", core::RebasedDraft{}),
      written("DocumentDiff", core::DocumentDiff{}),
      written("DocumentDiff", diff),
      written("DiffLine", core::DiffLine{core::DiffLineKind::del, "old"}),
      written("VersionEntry", core::VersionEntry{}),
      written("VerificationReport", core::VerificationReport{}),
      written("VerificationReport", report),
      written("RefusedCommitView", core::RefusedCommitView{}),
      written("RefusedCommitView", refused_sample()),
      {"CompanySettings", core::serialize_company_settings(core::CompanySettings{}).value()},
      {"CompanySettings", core::serialize_company_settings(company).value()},
      {"CompanySettings", core::serialize_company_settings(bound).value()},
      written("SignerView", core::SignerView{}),
      written("SignerView", signer),
      written("RemoteStatus", RemoteStatus{}),
      written("RemoteStatus", RemoteStatus{"https://git.example.test/q.git", true, "mira"}),
      written("SyncOutcome", core::SyncOutcome{}),
      written("SyncOutcome", sync),
      written("ChainBreak", core::ChainBreak{}),
      written("StandardCoverage", core::StandardCoverage{}),
      written("StandardCoverage", core::StandardCoverage{"iso9001", "ISO 9001", 1, 1, 100, {requirement}}),
      written("RequirementStatus", excluded),
      written("ClauseOverviewRow", core::ClauseOverviewRow{}),
      written("KnowledgePage", core::KnowledgePage{}),
      written("KnowledgePage", page),
      written("KnowledgeSection", core::KnowledgeSection{}),
      written("CommentEntry", core::CommentEntry{}),
      written("ReleaseActivity", core::ReleaseActivity{}),
      written("AuditProgramme", core::AuditProgramme{}),
      written("AuditProgramme", programme),
      written("ProcessCoverage", core::ProcessCoverage{}),
      written("AuditEntry", core::AuditEntry{}),
      written("CapaEntry", core::CapaEntry{}),
      written("ManagementReviewStatus", core::ManagementReviewStatus{}),
      written("ManagementReviewStatus", review),
      written("LastReview", core::LastReview{}),
      written("DraftRef", core::DraftRef{}),
      written("ActionItem", core::ActionItem{}),
      written("ImportFileInfo", core::ImportFileInfo{}),
      written("AssetRef", core::AssetRef{}),
      written("ProviderStatus", ProviderStatus{}),
      written("ProtectionStatus", ProtectionStatus{}),
      written("AccountsStatus", AccountsStatus{}),
      written("AccountsStatus", accounts),
      written("AccountInfo", core::AccountInfo{}),
      written("AccountCredentials", AccountCredentials{}),
      written("AccountCredentials", credentials),
      written("PasskeyInfo", core::PasskeyInfo{}),
      written("DeviceKeyInfo", core::DeviceKeyInfo{}),
      written("InviteInfo", core::InviteInfo{}),
      written("MemberInfo", core::MemberInfo{}),
      written("SharedCredentialStatus", core::SharedCredentialStatus{}),
      written("SharedCredentialStatus", shared),
      written("WipeReport", WipeReport{}),
      written("WipeReport", wipe),
      written("LostCommit", LostCommit{}),
  };
}

// The records the catalogue's arguments name.
std::set<std::string_view> argument_records() {
  // A set, because several commands may take the same record. Arguments whose kind is `none` hold
  // no declared record and are left out.
  std::set<std::string_view> out;
  for (const CommandSpec& spec : command_catalogue()) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.record != RecordKind::none) out.insert(record_kind_name(arg.record));
    }
  }
  return out;
}

// The records a fitting value holds, the outer one included: a record is written by the
// writer of the record around it as well as by its own.
void collect_records(std::string_view type, const nlohmann::ordered_json& value, std::set<std::string_view>& out) {
  // Tries the alternatives from left to right and follows the first that the value fits. For
  // `SignerView | null` and a null value, SignerView does not fit and is skipped; `null` fits, is
  // neither a list nor a record, and the walk ends with nothing collected.
  std::string_view rest = type;
  while (!rest.empty()) {
    const std::size_t bar = rest.find(" | ");
    std::string_view atom = rest.substr(0, bar);
    // Steps over the three characters of the separator. With no separator left the rest becomes
    // empty, which ends the loop.
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 3);
    // A value that fits no alternative adds nothing, so a writer that drifts cannot count its
    // record as covered.
    if (result_mismatch(atom, value)) continue;
    if (atom.ends_with("[]")) {
      // Drops the two characters of `[]` and visits each item with the element type. An empty list
      // therefore collects nothing.
      for (const auto& item : value) collect_records(atom.substr(0, atom.size() - 2), item, out);
    } else if (const ResultRecord* record = find_result_record(atom)) {
      out.insert(record->name);
      for (const ResultField& field : record->fields) {
        // A trailing `?` belongs to the notation and not to the JSON key: a field declared as
        // `due?` is looked up as `due`. Such a field may be missing from the value, hence the
        // `contains` test before the descent.
        const std::string key(field.key.ends_with('?') ? field.key.substr(0, field.key.size() - 1) : field.key);
        if (value.contains(key)) collect_records(field.type, value.at(key), out);
      }
    }
    // Stops at the first fitting alternative, so one value is never counted under two of them.
    return;
  }
}

TEST(CommandResults, EveryWriterWritesItsDeclaredRecord) {
  std::set<std::string_view> covered;
  for (const WriterCase& one : writer_cases()) {
    // Fatal, so that a misspelt record name is reported as such before its answer is compared with
    // a declaration that does not exist.
    ASSERT_NE(find_result_record(one.record), nullptr) << one.record;
    EXPECT_EQ(answer_mismatch(one.record, one.answer), std::nullopt) << one.record << ": " << one.answer;
    // Parsed as ordered JSON because field order is part of the declaration. Plain `json` sorts
    // its keys, and a record whose declared order is not alphabetical would then fail to fit and
    // go uncollected.
    collect_records(one.record, nlohmann::ordered_json::parse(one.answer), covered);
  }
  // A record that only arguments hold has no writer: its reader's test covers it.
  for (const ResultRecord& record : result_records()) {
    if (argument_records().contains(record.name) && !covered.contains(record.name)) continue;
    EXPECT_TRUE(covered.contains(record.name)) << "no writer case for " << record.name;
  }
}

TEST(CommandResults, EveryTypeNamesDeclaredRecordsAndEveryRecordIsAnsweredOrTaken) {
  std::set<std::string_view> names;
  for (const ResultRecord& record : result_records()) {
    // `insert` returns false in `second` for a name already present, which turns the set into a
    // check for duplicates. The field keys below are checked the same way, with a fresh set for
    // each record.
    EXPECT_TRUE(names.insert(record.name).second) << record.name << " declared twice";
    std::set<std::string_view> keys;
    for (const ResultField& field : record.fields) {
      EXPECT_EQ(type_error(field.type), std::nullopt) << record.name << "." << field.key;
      EXPECT_TRUE(keys.insert(field.key).second) << record.name << "." << field.key << " declared twice";
    }
  }
  // A record that no command answers or takes, directly or inside another, is a declaration left
  // behind.
  std::set<std::string_view> reached;
  // A `std::function`, so that the lambda can call itself through the captured reference. There is
  // no value here to choose an alternative, so unlike collect_records it follows all of them:
  // `SignerView[] | null` leads to SignerView and on to the types of its fields.
  std::function<void(std::string_view)> reach = [&](std::string_view type) {
    std::string_view rest = type;
    while (!rest.empty()) {
      const std::size_t bar = rest.find(" | ");
      std::string_view atom = rest.substr(0, bar);
      while (atom.ends_with("[]")) atom.remove_suffix(2);
      // Descends only on the first visit. This saves repeated work and also ends the walk if
      // records refer to each other in a circle. Atoms such as `string` or a quoted literal find
      // no record and end here.
      if (const ResultRecord* record = find_result_record(atom); record && reached.insert(record->name).second) {
        for (const ResultField& field : record->fields) reach(field.type);
      }
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 3);
    }
  };
  for (const CommandSpec& spec : command_catalogue()) {
    EXPECT_EQ(type_error(spec.result), std::nullopt) << spec.name;
    // Checks both directions: a command that answers bytes must declare `bytes`, and one that
    // declares it must have the flag set.
    EXPECT_EQ(spec.result == "bytes", spec.answers_bytes) << spec.name;
    reach(spec.result);
  }
  // Records taken as arguments are starting points too; without them, a record that is only ever
  // sent to a command would be reported as unreachable below.
  for (std::string_view taken : argument_records()) {
    EXPECT_NE(find_result_record(taken), nullptr) << "the record argument " << taken << " is not declared";
    reach(taken);
  }
  for (const ResultRecord& record : result_records()) {
    EXPECT_TRUE(reached.contains(record.name)) << record.name << " is answered or taken by no command";
  }
}

// A value of a declared type with every part present: each text its field's key (so that a
// reader that drops or swaps a field shows it), a literal its first word, a list one item.
nlohmann::ordered_json sample_of(std::string_view type, std::string_view key) {
  // Takes the first alternative only, so `string | null` gives a text and never null. A type
  // without a separator is kept whole, since `substr` accepts `npos` as its length.
  std::string_view atom = type.substr(0, type.find(" | "));
  // Each item gets the key of the list itself: `string[]` under `relates_to` becomes
  // `["relates_to"]`, the value the facts block below expects.
  if (atom.ends_with("[]")) return nlohmann::ordered_json::array({sample_of(atom.substr(0, atom.size() - 2), key)});
  if (atom == "string") return std::string(key);
  if (atom == "number") return 1;
  if (atom == "boolean") return true;
  // Cuts the quotes off a literal: `'add' | 'del'` is first reduced to `'add'` and then gives the
  // text `add`.
  if (atom.starts_with('\'')) return std::string(atom.substr(1, atom.size() - 2));
  const ResultRecord* record = find_result_record(atom);
  // Types not handled above give null. Whether that fits is left to the `result_mismatch` check on
  // the finished sample.
  if (record == nullptr) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Optional fields are filled as well, under their bare key, and stay in declared order. Nothing
  // here stops a circle, so a record must not contain itself through the first alternatives of its
  // fields.
  for (const ResultField& field : record->fields) {
    const std::string_view bare = field.key.ends_with('?') ? field.key.substr(0, field.key.size() - 1) : field.key;
    out[std::string(bare)] = sample_of(field.type, bare);
  }
  return out;
}

// Each record argument's registered reader takes a value that fits the declaration, and what it
// reads holds every declared field (the oracle of each record says how that shows).
TEST(CommandResults, EveryRecordArgumentIsReadFromItsDeclaration) {
  CommandRegistry registry;
  register_all_commands(registry);
  // Goes through text to turn ordered JSON into the plain `json` that readers take. Object keys
  // are sorted on the way, so readers must find fields by key; arrays keep their order, on which
  // the positional labels below depend.
  const auto read = [&](RecordKind kind, const nlohmann::ordered_json& value) {
    return (*registry.reader(kind, false))(nlohmann::json::parse(value.dump()));
  };
  std::set<std::string_view> checked;
  // Besides building the value, this notes the kind in `checked` and confirms that the sample fits
  // and a reader is registered. Use it for each new kind, or the comparison at the end of the test
  // fails.
  const auto sample = [&](RecordKind kind) {
    const std::string_view name = record_kind_name(kind);
    checked.insert(name);
    nlohmann::ordered_json value = sample_of(name, name);
    EXPECT_EQ(result_mismatch(name, value), std::nullopt) << name;
    EXPECT_NE(registry.reader(kind, false), nullptr) << name;
    return value;
  };

  {  // every fact, by its key
    auto facts = read(RecordKind::record_facts, sample(RecordKind::record_facts));
    ASSERT_TRUE(facts) << facts.error();
    // The reader hands back a `std::any`, and the cast throws if it holds another type. `got`
    // refers into `facts`, which must stay alive while it is used.
    const auto& got = std::any_cast<const core::RecordFacts&>(*facts);
    EXPECT_EQ(got.relates_to, std::vector<std::string>{"relates_to"});
    const std::pair<std::optional<std::string>, std::string_view> texts[] = {
        {got.audit_scope, "audit_scope"}, {got.audit_date, "audit_date"}, {got.auditor, "auditor"},
        {got.due, "due"}, {got.effectiveness_on, "effectiveness_on"}, {got.closed_on, "closed_on"}};
    // Each sample text equals its own key, so two swapped facts show up as the wrong key and a
    // dropped one as `(absent)`.
    for (const auto& [fact, key] : texts) EXPECT_EQ(fact.value_or("(absent)"), key);
  }
  {  // what save_company takes is written back as read_company answers it
    const nlohmann::ordered_json value = sample(RecordKind::company_settings);
    auto settings = read(RecordKind::company_settings, value);
    ASSERT_TRUE(settings) << settings.error();
    // Compares the whole text, so a field that is lost, changed or written in another order on the
    // way through the reader and the serialiser fails here.
    EXPECT_EQ(core::serialize_company_settings(std::any_cast<const core::CompanySettings&>(*settings)).value(),
              value.dump());
  }
  {  // the export labels, by key and in the order of their array form
    const nlohmann::ordered_json value = sample(RecordKind::export_strings);
    std::vector<std::string> declared;
    for (const auto& [key, unused] : value.items()) declared.push_back(key);
    const auto& names = core::export_strings_field_names();
    // The array form has no keys, so its meaning rests on this order alone. Reordering either the
    // declaration or the name list without the other would put labels in the wrong fields.
    EXPECT_EQ(declared, std::vector<std::string>(names.begin(), names.end()));
    auto strings = read(RecordKind::export_strings, value);
    ASSERT_TRUE(strings) << strings.error();
    const auto& got = std::any_cast<const core::ExportStrings&>(*strings);
    EXPECT_EQ(got.status_value, "status_value");
    EXPECT_EQ(got.watermark, "watermark");
    EXPECT_EQ(got.lang, "lang");
    // The same labels as a bare array, in declared order. Reading it must give a result equal to
    // the keyed form, which extends the three spot checks above to whatever fields the comparison
    // of ExportStrings covers.
    nlohmann::ordered_json by_position = nlohmann::ordered_json::array();
    for (const auto& [key, item] : value.items()) by_position.push_back(item);
    auto positional = read(RecordKind::export_strings, by_position);
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(std::any_cast<const core::ExportStrings&>(*positional), got);
  }
  {  // a converted picture needs each of its declared fields
    const nlohmann::ordered_json value = sample(RecordKind::convert_image_payload);
    auto payload = read(RecordKind::convert_image_payload, value);
    EXPECT_TRUE(payload) << payload.error();
    for (const auto& [key, unused] : value.items()) {
      // Starts from the full value each time, so exactly one field is missing and a refusal can be
      // put down to that key.
      nlohmann::ordered_json without = value;
      without.erase(key);
      EXPECT_FALSE(read(RecordKind::convert_image_payload, without)) << key;
    }
  }
  // Set equality works both ways: a record argument added to the catalogue without a block here
  // fails, and so does a block for a kind that no command takes any more.
  EXPECT_EQ(checked, argument_records());
}

TEST(CommandResults, AnAnswerThatDriftsFromItsDeclarationIsNamed) {
  struct Case {
    std::string_view type;
    std::string_view answer;
    std::string_view reason;  // empty: the answer fits
  };
  // The expected texts fix how a mismatch is described. List positions count from zero, so the 2
  // in `["a",2]` is item 1. Where a type has alternatives, the reason given is that of the first:
  // a partial page under `KnowledgePage | null` is told which field it lacks. Nested records are
  // named along the path. `bytes` accepts text that is not JSON, while `string` needs a quoted
  // JSON string.
  const Case cases[] = {
      {"DocumentRef", R"({"doc_id":"A","path":"p","branch":"b"})", ""},
      {"DocumentRef", R"({"doc_id":"A","path":"p"})", "DocumentRef lacks its field branch"},
      {"DocumentRef", R"({"doc_id":"A","path":"p","branch":"b","extra":1})", "DocumentRef has the undeclared field extra"},
      {"DocumentRef", R"({"path":"p","doc_id":"A","branch":"b"})", "DocumentRef has path where its field doc_id was declared"},
      {"DocumentRef", R"({"doc_id":null,"path":"p","branch":"b"})", "DocumentRef.doc_id: null where string was declared"},
      {"RepoInfo", R"({"branch":null,"short_commit":"abc"})", ""},
      {"RepoInfo", R"({"branch":7,"short_commit":null})", "RepoInfo.branch: an integer where string was declared"},
      {"DiffLine", R"({"kind":"add","text":""})", ""},
      {"DiffLine", R"({"kind":"added","text":""})", "DiffLine.kind: a string where 'add' was declared"},
      {"ReleaseActivity", R"({"doc_id":"A","version":"1.0","signed_at":1.5})", "ReleaseActivity.signed_at: a float where number was declared"},
      {"string[]", R"(["a",2])", "item 1: an integer where string was declared"},
      {"string[]", R"(null)", "null where a list was declared"},
      {"SignerView | null", "null", ""},
      {"KnowledgePage | null", R"({"id":"x"})", "KnowledgePage lacks its field title"},
      {"ManagementReviewStatus", R"({"cadence_months":12,"last_review":{"doc_id":"M"},"due_on":null,"overdue":false,"draft":null})",
       "ManagementReviewStatus.last_review: LastReview lacks its field version"},
      {"CompanySettings", R"({"schema":1})", "CompanySettings lacks its field name"},
      {"ProcessEntry", R"({"name":"P","kind":"core"})", ""},
      {"null", "null", ""},
      {"null", "true", "a boolean where null was declared"},
      {"object", R"({"any":[1]})", ""},
      {"bytes", "\x01\x02 not json", ""},
      {"string", "not json", "the answer is not JSON"},
  };
  for (const Case& one : cases) {
    const auto wrong = answer_mismatch(one.type, one.answer);
    if (one.reason.empty()) {
      EXPECT_EQ(wrong, std::nullopt) << one.type << " " << one.answer;
    } else {
      // The fallback makes an unexpectedly accepted answer print as `(fits)` beside the reason
      // that was expected.
      EXPECT_EQ(wrong.value_or("(fits)"), one.reason) << one.type << " " << one.answer;
    }
  }
}

TEST(CommandResults, TheNotationRefusesUndeclaredNames) {
  EXPECT_EQ(type_error("string | null"), std::nullopt);
  EXPECT_EQ(type_error("'a' | 'b'"), std::nullopt);
  EXPECT_EQ(type_error("SignerView[] | null"), std::nullopt);
  // Names must match in full: `Signer` is refused although SignerView is declared.
  EXPECT_EQ(type_error("Signer"), "the type Signer is not declared");
  // The loops in this file that split a type stop once the rest is empty, so they would pass over
  // a trailing separator unnoticed. The notation check has to catch it.
  EXPECT_EQ(type_error("string | "), "an empty alternative in string | ");
}

// A checking dispatcher passes an answer that fits and stops at one that drifts; one that does
// not check passes both, unchanged.
TEST(CommandResults, ACheckingDispatcherStopsAtAnAnswerThatIsNotItsResult) {
  // Builds a new dispatcher for each run, with a stand-alone registry whose only command returns
  // the given answer. The name has to be core_version because its declared result, `string`, is
  // what the check compares against.
  const auto run = [](std::string answer, Dispatcher::AnswerCheck check) {
    // Declared first and so destroyed last: `app` keeps a pointer to the pools, and the dispatcher
    // is made from `app`.
    Pools pools(1, 1);
    AppContext app;
    app.pools = &pools;
    CommandRegistry registry;
    registry.add("core_version", [answer](const AppContext&, const CommandArgs&) -> CommandOutcome { return answer; });
    Dispatcher dispatcher(app, std::move(registry), {}, check);
    Reply got;
    // The callback writes to a local by reference and the value is returned right after, so the
    // reply has to arrive before `invoke` returns.
    dispatcher.invoke("core_version", "{}", [&](Reply reply) { got = std::move(reply); });
    return got;
  };
  // The body is the raw JSON text, so the quotes are part of it. The bare number 42 in the next
  // runs is valid JSON but not a string, so only the check can tell the two settings apart.
  EXPECT_EQ(run("\"0.5.0\"", Dispatcher::AnswerCheck::checked).body, "\"0.5.0\"");
  EXPECT_EQ(run("42", Dispatcher::AnswerCheck::off).body, "42");
  // The mismatch ends the process, so gtest runs this call in a child process and matches its
  // error output against the text, read as a regular expression. The setup inside `run` therefore
  // happens in that child too.
  EXPECT_DEATH(run("42", Dispatcher::AnswerCheck::checked),
               "the answer of command core_version is not its declared string: an integer where string was declared");
}

}  // namespace
}  // namespace tarvo::app
