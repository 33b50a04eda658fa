// The records of the command answers and arguments, and the check of an answer against its
// declared type. The writers (write_json beside each record, and the few answers built whole)
// must write exactly these fields in this order, and each argument record's reader must read
// its fields; the tests hold them to it.

#include "frame/command_results.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace tarvo::app {
namespace {

// Declares the shape of the JSON records as constant tables of field names and type texts, and
// checks values against them. An answer is parsed, its type text is split into alternatives, and
// each is tried in turn; a record name leads to its table, whose fields are walked in step with
// the object's members, each going through the same check again. No result means the value fits;
// otherwise a text gives the path to the first fault. A type text can also be checked alone,
// without a value. Nothing here changes at run time, so calls may come in any order.
constexpr std::string_view kOptionalText = "string | null";

// ---- documents and the listing ---------------------------------------------------------------

constexpr ResultField kRepositoryStatus[] = {
    {"documents", "DocumentSummary[]"}, {"drafts", "DraftSummary[]"}, {"current_branch", kOptionalText}};
// A nullable field must still be written: only a key ending in '?' may be absent, so a document
// without a title carries "title": null rather than no title.
constexpr ResultField kDocumentSummary[] = {
    {"doc_id", "string"}, {"doc_type", kOptionalText}, {"title", kOptionalText}, {"status", kOptionalText},
    {"version", kOptionalText}, {"supersedes", kOptionalText}, {"path", "string"}, {"addresses", "string[]"},
    {"process", kOptionalText}, {"next_review", kOptionalText}, {"approved_at", kOptionalText},
    {"author", kOptionalText}, {"relates_to", "string[]"}, {"audit_scope", kOptionalText},
    {"audit_date", kOptionalText}, {"auditor", kOptionalText}, {"due", kOptionalText},
    {"effectiveness_on", kOptionalText}, {"closed_on", kOptionalText}, {"imported_sha256", kOptionalText}};
constexpr ResultField kDraftSummary[] = {
    {"doc_id", "string"}, {"title", kOptionalText}, {"branch", "string"}, {"addresses", "string[]"},
    {"relates_to", "string[]"}, {"audit_scope", kOptionalText}, {"audit_date", kOptionalText},
    {"auditor", kOptionalText}, {"due", kOptionalText}, {"remote", "boolean"}, {"author", kOptionalText}};
// Types such as DocumentMeta are plain text, looked up in kRecords when a value is checked. The
// order of these arrays therefore does not matter, but a misspelt name only shows up at run time.
constexpr ResultField kDocumentView[] = {
    {"meta", "DocumentMeta"}, {"body_html", "string"}, {"repo", "RepoInfo"}, {"file_name", "string"}};
constexpr ResultField kDocumentMeta[] = {
    {"doc_id", kOptionalText}, {"title", kOptionalText}, {"version", kOptionalText}, {"status", kOptionalText},
    {"author", kOptionalText}, {"created", kOptionalText}, {"reviewed_by", kOptionalText},
    {"reviewed_at", kOptionalText}, {"approved_by", kOptionalText}, {"approved_at", kOptionalText},
    {"also_approved_by", "string[]"}, {"next_review", kOptionalText}, {"supersedes", kOptionalText},
    {"addresses", "string[]"}, {"process", kOptionalText}, {"relates_to", "string[]"},
    {"audit_scope", kOptionalText}, {"audit_date", kOptionalText}, {"auditor", kOptionalText},
    {"due", kOptionalText}, {"effectiveness_on", kOptionalText}, {"closed_on", kOptionalText},
    {"legacy_id", kOptionalText}, {"imported_from", kOptionalText}, {"imported_sha256", kOptionalText},
    {"imported_on", kOptionalText}, {"imported_original", kOptionalText}, {"change_note", kOptionalText},
    {"retired_on", kOptionalText}, {"retired_reason", kOptionalText}};
constexpr ResultField kRepoInfo[] = {{"branch", kOptionalText}, {"short_commit", kOptionalText}};
constexpr ResultField kSearchHit[] = {
    {"doc_id", "string"}, {"title", kOptionalText}, {"doc_type", kOptionalText}, {"process", kOptionalText},
    {"path", "string"}, {"title_match", "boolean"}, {"snippets", "string[]"}, {"draft", "boolean"}};
// Only types are checked: nothing compares released_count with the length of released.
constexpr ResultField kSearchHitPage[] = {
    {"released", "SearchHit[]"}, {"released_count", "number"}, {"drafts", "SearchHit[]"}, {"draft_count", "number"}};
constexpr ResultField kTemplateInfo[] = {
    {"id", "string"}, {"standard", "string"}, {"doc_type", "string"}, {"title", "string"},
    {"addresses", "string[]"}};

// ---- drafts, approvals and releases ----------------------------------------------------------

constexpr ResultField kDocumentRef[] = {{"doc_id", "string"}, {"path", "string"}, {"branch", "string"}};
constexpr ResultField kApprovalStatus[] = {
    {"required", "number"}, {"satisfied", "boolean"}, {"approvals", "ApprovalEntry[]"}};
constexpr ResultField kApprovalEntry[] = {
    {"name", "string"}, {"email", kOptionalText}, {"signed_at", "number"}, {"fresh", "boolean"},
    {"authorized", "boolean"}, {"mine", "boolean"}};
constexpr ResultField kReleaseRef[] = {{"doc_id", "string"}, {"version", "string"}, {"path", "string"}};
constexpr ResultField kRebasedDraft[] = {
    {"doc_id", "string"}, {"version", "string"}, {"path", "string"}, {"merged", "boolean"}};
constexpr ResultField kDocumentDiff[] = {
    {"body", "DiffLine[]"}, {"clauses_added", "string[]"}, {"clauses_removed", "string[]"},
    {"guidance", "number"}, {"retires", kOptionalText}};
// The single quotes belong to the type text and mark a literal. The JSON string "add" fits;
// "added" fits none of the three and is reported as "a string where 'add' was declared", which
// names only the first of them.
constexpr ResultField kDiffLine[] = {{"kind", "'add' | 'del' | 'context'"}, {"text", "string"}};
constexpr ResultField kVersionEntry[] = {
    {"version", "string"}, {"status", "string"}, {"approved_at", kOptionalText}, {"approved_by", kOptionalText},
    {"retired_on", kOptionalText}, {"retired_reason", kOptionalText}, {"change_note", kOptionalText}};
// The same three values are spelt out again, with null added, in identity_assurance of
// VerificationReport, so a new value has to go into both texts.
constexpr std::string_view kAssurance = "'self_asserted' | 'domain_verified' | 'attested'";
// The status text is written as two adjacent pieces that join into one. The first must end in "| "
// with its space: without it the separator would be broken, and 'untrusted_signer' and
// 'unauthorized_role' would merge into one alternative that still begins and ends with a quote, so
// type_error would let it pass.
constexpr ResultField kVerificationReport[] = {
    {"status",
     "'verified' | 'no_release' | 'content_changed' | 'bad_signature' | 'untrusted_signer' | "
     "'unauthorized_role' | 'signed_outside_validity' | 'signed_after_revocation' | 'missing_approvals'"},
    {"signer_name", kOptionalText}, {"role", kOptionalText}, {"version", kOptionalText},
    {"signed_at", "number | null"},
    {"identity_assurance", "'self_asserted' | 'domain_verified' | 'attested' | null"},
    {"approver_names", "string[]"}, {"detail", kOptionalText}, {"signer_email", kOptionalText},
    {"refused_commit", "RefusedCommitView | null"}};
constexpr ResultField kRefusedCommitView[] = {
    {"commit", "string"}, {"reason", "string"}, {"committed_at", "number"}, {"files", "string[]"},
    {"signed", "boolean"}, {"signer", kOptionalText}, {"email", kOptionalText}, {"local", "boolean"},
    {"outstanding", "boolean"}, {"roles", "NamedRoleView[]"}};
constexpr ResultField kNamedRoleView[] = {{"name", "string"}, {"role", "string"}};

// ---- the company, its signers and the remote ---------------------------------------------------

constexpr ResultField kCompanySettings[] = {
    {"schema", "number"}, {"name", "string"}, {"street", "string"}, {"postal_code", "string"},
    {"city", "string"}, {"country", "string"}, {"email", "string"}, {"phone", "string"}, {"vat_id", "string"},
    {"domains", "CompanyDomain[]"}, {"review_policy", "ReviewPolicy"}, {"exclusions", "Exclusion[]"},
    {"processes", "ProcessEntry[]"}, {"accounts?", "AccountsBinding"}};
constexpr ResultField kCompanyDomain[] = {{"domain", "string"}, {"verified_at", kOptionalText}, {"token", kOptionalText}};
constexpr ResultField kReviewPolicy[] = {
    {"default_cadence_months", "number"}, {"required_approver_role", "string"}, {"required_approver_count", "number"},
    {"management_review_cadence_months", "number"}, {"audit_cycle_months", "number"}};
constexpr ResultField kExclusion[] = {
    {"clause", "string"}, {"justification", "string"}, {"decided_by", kOptionalText}, {"decided_at", kOptionalText}};
constexpr ResultField kProcessEntry[] = {{"name", "string"}, {"kind", "string"}};

constexpr ResultField kSignerView[] = {
    {"name", "string"}, {"role", "string"}, {"fingerprint", "string"}, {"public_key", "string"},
    {"email", kOptionalText}, {"assurance", kAssurance}, {"valid_from", kOptionalText},
    {"valid_until", kOptionalText}, {"revoked_at", kOptionalText}, {"waiting_role", kOptionalText}};
constexpr ResultField kRemoteStatus[] = {
    {"url", kOptionalText}, {"credential_set", "boolean"}, {"username", kOptionalText}};
// No key here ends in '?', so an outcome with nothing to report still has to write every field,
// with empty lists, false and null.
constexpr ResultField kSyncOutcome[] = {
    {"pushed", "string[]"}, {"rejected", "string[]"}, {"main_fast_forwarded", "boolean"},
    {"main_diverged", "boolean"}, {"cleaned", "string[]"}, {"comments_merged", "boolean"},
    {"main_refused", "ChainBreak | null"}, {"main_replayed", "boolean"}, {"conflicts", "string[]"},
    {"released_meanwhile", "string[]"}, {"put_back", kOptionalText}, {"put_back_refused", "string[]"},
    {"put_back_files", "string[]"}, {"main_rolled_back", "boolean"}, {"collided", "string[]"},
    {"set_aside", "string[]"}, {"device_revoked", "boolean"}};
constexpr ResultField kChainBreak[] = {{"commit", "string"}, {"reason", "string"}};

// ---- the standard, the knowledge pages and the records ------------------------------------------

constexpr ResultField kStandardCoverage[] = {
    {"standard", "string"}, {"title", "string"}, {"covered", "number"}, {"applicable", "number"},
    {"percent", "number"}, {"requirements", "RequirementStatus[]"}};
// The state is a closed set, so a new state must be added here before an answer may carry it. The
// kind is a plain string, and any text passes.
constexpr ResultField kRequirementStatus[] = {
    {"clause", "string"}, {"title", "string"}, {"summary", "string"}, {"kind", "string"},
    {"conditional", "boolean"}, {"group", "string"},
    {"state", "'covered' | 'at_risk' | 'draft' | 'missing' | 'na'"}, {"doc_id", kOptionalText},
    {"justification", kOptionalText}};
constexpr ResultField kClauseOverviewRow[] = {
    {"clause", "string"}, {"title", "string"}, {"node_id", kOptionalText}, {"node_title", kOptionalText}};
constexpr ResultField kKnowledgePage[] = {
    {"id", "string"}, {"title", "string"}, {"clauses", "string[]"}, {"sections", "KnowledgeSection[]"}};
constexpr ResultField kKnowledgeSection[] = {{"key", "string"}, {"profile", kOptionalText}, {"html", "string"}};
constexpr ResultField kCommentEntry[] = {
    {"file", "string"}, {"doc_id", "string"}, {"doc_version", kOptionalText}, {"kind", "string"},
    {"text", "string"}, {"author", "string"}, {"created", "string"}, {"status", "string"},
    {"resolved_by", kOptionalText}, {"resolved_on", kOptionalText}, {"resolution_note", kOptionalText},
    {"resolution_ref", kOptionalText}, {"author_verified", "boolean"}, {"author_email", kOptionalText}};
constexpr ResultField kReleaseActivity[] = {{"doc_id", "string"}, {"version", "string"}, {"signed_at", "number"}};
constexpr ResultField kAuditProgramme[] = {
    {"cycle_months", "number"}, {"processes", "ProcessCoverage[]"}, {"audits", "AuditEntry[]"},
    {"capas", "CapaEntry[]"}, {"auditors_recorded", "boolean"}};
constexpr ResultField kProcessCoverage[] = {{"process", "string"}, {"state", "string"}, {"doc_id", kOptionalText}};
constexpr ResultField kAuditEntry[] = {
    {"doc_id", "string"}, {"title", kOptionalText}, {"scope", kOptionalText}, {"date", kOptionalText},
    {"auditor", kOptionalText}, {"state", "string"}, {"path", kOptionalText}, {"branch", kOptionalText},
    {"capas", "string[]"}};
constexpr ResultField kCapaEntry[] = {
    {"doc_id", "string"}, {"title", kOptionalText}, {"owner", kOptionalText}, {"due", kOptionalText},
    {"relates_to", "string[]"}, {"closed", "boolean"}, {"overdue", "boolean"}, {"draft", "boolean"},
    {"path", kOptionalText}, {"branch", kOptionalText}};
constexpr ResultField kManagementReviewStatus[] = {
    {"cadence_months", "number"}, {"last_review", "LastReview | null"}, {"due_on", kOptionalText},
    {"overdue", "boolean"}, {"draft", "DraftRef | null"}};
// approved_at may not be null here, unlike in DocumentSummary, so a review without that date does
// not fit as last_review.
constexpr ResultField kLastReview[] = {
    {"doc_id", "string"}, {"version", kOptionalText}, {"approved_at", "string"}, {"path", "string"}};
constexpr ResultField kDraftRef[] = {{"doc_id", "string"}, {"branch", "string"}};
constexpr ResultField kActionItem[] = {
    {"doc_id", "string"}, {"doc_title", kOptionalText}, {"text", "string"}, {"owner", kOptionalText},
    {"due", kOptionalText}, {"done", "boolean"}, {"draft", "boolean"}};

// ---- importing -------------------------------------------------------------------------------

constexpr ResultField kImportFileInfo[] = {
    {"path", "string"}, {"name", "string"}, {"size", "number"}, {"sha256", kOptionalText}};
constexpr ResultField kAssetRef[] = {
    {"path", "string"}, {"image", "boolean"}, {"label", "string"}, {"large", "boolean"}};

// ---- the hosting provider ----------------------------------------------------------------------

constexpr ResultField kProviderStatus[] = {
    {"remote_host", kOptionalText}, {"oauth_available", "boolean"}, {"connected", "boolean"},
    {"username", kOptionalText}, {"method", kOptionalText}, {"host_matches", "boolean"}};
constexpr ResultField kProtectionStatus[] = {
    {"protected", "boolean"}, {"developers_can_push", "boolean"}, {"force_push_blocked", "boolean"}};

// ---- accounts and the team -------------------------------------------------------------------

constexpr ResultField kAccountsStatus[] = {
    {"binding", "AccountsBinding | null"}, {"signed_in", "boolean"}, {"offline", "boolean"},
    {"deactivated", "boolean"}, {"account", "AccountInfo | null"}, {"cached_name", kOptionalText},
    {"cached_email", kOptionalText}};
// Used in two ways. CompanySettings may leave out its "accounts" key but may not set it to null;
// AccountsStatus must write "binding" but may set it to null.
constexpr ResultField kAccountsBinding[] = {{"company_id", "string"}, {"api_base", "string"}};
constexpr ResultField kAccountInfo[] = {
    {"name", "string"}, {"email", "string"}, {"role", "string"}, {"company_id", "string"},
    {"company_name", "string"}, {"passkeys", "number"}};
constexpr ResultField kAccountCredentials[] = {
    {"passkeys", "PasskeyInfo[]"}, {"device_keys", "DeviceKeyInfo[]"}, {"this_device_fingerprint", kOptionalText}};
constexpr ResultField kPasskeyInfo[] = {
    {"id", "string"}, {"transports", "string"}, {"created_at", kOptionalText}, {"last_used_at", kOptionalText}};
constexpr ResultField kDeviceKeyInfo[] = {
    {"id", "string"}, {"label", "string"}, {"fingerprint", "string"}, {"created_at", kOptionalText}};
// The times here are integers, while PasskeyInfo and DeviceKeyInfo declare theirs as text or null.
constexpr ResultField kInviteInfo[] = {
    {"id", "string"}, {"name", "string"}, {"email", "string"}, {"role", "string"}, {"created_at_s", "number"},
    {"expires_at_s", "number"}};
constexpr ResultField kMemberInfo[] = {
    {"id", "string"}, {"name", "string"}, {"email", "string"}, {"role", "string"}, {"status", "string"}};
constexpr ResultField kSharedCredentialStatus[] = {
    {"present", "boolean"}, {"url", kOptionalText}, {"updated_at", kOptionalText}, {"updated_by", kOptionalText},
    {"provider", kOptionalText}, {"provider_token_id", "number | null"}, {"provider_expires_at", kOptionalText}};
constexpr ResultField kWipeReport[] = {
    {"unpushed_commits", "LostCommit[]"}, {"unpushed_drafts", "string[]"}, {"uncommitted_files", "string[]"},
    {"unpushed_tags", "string[]"}};
constexpr ResultField kLostCommit[] = {{"branch", "string"}, {"commit", "string"}, {"subject", "string"}};

// ---- the records the commands take ------------------------------------------------------------
// Argument records (the catalogue names each by its RecordKind): what the front end sends, read
// by the record's registered reader. CompanySettings is the record read_company answers.

constexpr ResultField kRecordFacts[] = {
    {"relates_to", "string[]"}, {"audit_scope", kOptionalText}, {"audit_date", kOptionalText},
    {"auditor", kOptionalText}, {"due", kOptionalText}, {"effectiveness_on", kOptionalText},
    {"closed_on", kOptionalText}};
// The watermark is the one field that may be null; the rest are declared as plain strings.
constexpr ResultField kExportStrings[] = {
    {"status_value", "string"}, {"process", "string"}, {"author", "string"}, {"reviewed_by", "string"},
    {"approved_by", "string"}, {"also_approved_by", "string"}, {"next_review", "string"}, {"clauses", "string"},
    {"company", "string"}, {"address", "string"}, {"contact", "string"}, {"country_name", "string"},
    {"vat", "string"}, {"contents", "string"}, {"uncontrolled", "string"}, {"watermark", kOptionalText},
    {"history_title", "string"}, {"history_version", "string"}, {"history_date", "string"},
    {"history_status", "string"}, {"history_approved", "string"}, {"status_released", "string"},
    {"status_superseded", "string"}, {"status_retired", "string"}, {"figure_word", "string"},
    {"legacy_id", "string"}, {"imported_from", "string"}, {"annex_title", "string"}, {"annex_intro", "string"},
    {"content_hash", "string"}, {"signed_by", "string"}, {"signed_at", "string"}, {"fingerprint", "string"},
    {"release_tag", "string"}, {"verify_title", "string"}, {"verify_step1", "string"},
    {"verify_step2", "string"}, {"verify_step3", "string"}, {"rendered_note", "string"}, {"lang", "string"}};
// The extension is compared exactly, so "jpeg" or "PNG" does not fit.
constexpr ResultField kConvertImagePayload[] = {{"token", "string"}, {"ext", "'png' | 'jpg'"}, {"base64", "string"}};

// The names by which type texts refer to records. A table that is not entered here counts as
// undeclared even though its array exists. Names must be unique, since the lookup stops at the
// first match; the order is otherwise free.
constexpr ResultRecord kRecords[] = {
    {"RepositoryStatus", kRepositoryStatus},
    {"DocumentSummary", kDocumentSummary},
    {"DraftSummary", kDraftSummary},
    {"DocumentView", kDocumentView},
    {"DocumentMeta", kDocumentMeta},
    {"RepoInfo", kRepoInfo},
    {"SearchHit", kSearchHit},
    {"SearchHitPage", kSearchHitPage},
    {"TemplateInfo", kTemplateInfo},
    {"DocumentRef", kDocumentRef},
    {"ApprovalStatus", kApprovalStatus},
    {"ApprovalEntry", kApprovalEntry},
    {"ReleaseRef", kReleaseRef},
    {"RebasedDraft", kRebasedDraft},
    {"DocumentDiff", kDocumentDiff},
    {"DiffLine", kDiffLine},
    {"VersionEntry", kVersionEntry},
    {"VerificationReport", kVerificationReport},
    {"RefusedCommitView", kRefusedCommitView},
    {"NamedRoleView", kNamedRoleView},
    {"CompanySettings", kCompanySettings},
    {"CompanyDomain", kCompanyDomain},
    {"ReviewPolicy", kReviewPolicy},
    {"Exclusion", kExclusion},
    {"ProcessEntry", kProcessEntry},
    {"SignerView", kSignerView},
    {"RemoteStatus", kRemoteStatus},
    {"SyncOutcome", kSyncOutcome},
    {"ChainBreak", kChainBreak},
    {"StandardCoverage", kStandardCoverage},
    {"RequirementStatus", kRequirementStatus},
    {"ClauseOverviewRow", kClauseOverviewRow},
    {"KnowledgePage", kKnowledgePage},
    {"KnowledgeSection", kKnowledgeSection},
    {"CommentEntry", kCommentEntry},
    {"ReleaseActivity", kReleaseActivity},
    {"AuditProgramme", kAuditProgramme},
    {"ProcessCoverage", kProcessCoverage},
    {"AuditEntry", kAuditEntry},
    {"CapaEntry", kCapaEntry},
    {"ManagementReviewStatus", kManagementReviewStatus},
    {"LastReview", kLastReview},
    {"DraftRef", kDraftRef},
    {"ActionItem", kActionItem},
    {"ImportFileInfo", kImportFileInfo},
    {"AssetRef", kAssetRef},
    {"ProviderStatus", kProviderStatus},
    {"ProtectionStatus", kProtectionStatus},
    {"AccountsStatus", kAccountsStatus},
    {"AccountsBinding", kAccountsBinding},
    {"AccountInfo", kAccountInfo},
    {"AccountCredentials", kAccountCredentials},
    {"PasskeyInfo", kPasskeyInfo},
    {"DeviceKeyInfo", kDeviceKeyInfo},
    {"InviteInfo", kInviteInfo},
    {"MemberInfo", kMemberInfo},
    {"SharedCredentialStatus", kSharedCredentialStatus},
    {"WipeReport", kWipeReport},
    {"LostCommit", kLostCommit},
    {"RecordFacts", kRecordFacts},
    {"ExportStrings", kExportStrings},
    {"ConvertImagePayload", kConvertImagePayload},
};

// The alternatives of a type, split at " | ".
std::vector<std::string_view> alternatives(std::string_view type) {
  std::vector<std::string_view> out;
  while (true) {
    // The separator is matched with both its blanks. "string | null" has it at 6, so "string" is
    // taken, 9 characters are dropped and "null" remains for the last round. An empty type gives
    // one empty alternative, so the result is never empty. The parts are views into the given
    // text, which must outlive them.
    const std::size_t bar = type.find(" | ");
    out.push_back(type.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    type.remove_prefix(bar + 3);
  }
}

// The length test keeps a lone quote from counting as both its own opening and closing mark, and
// it keeps the size() - 2 in atom_mismatch from wrapping around.
bool is_literal(std::string_view atom) { return atom.size() >= 2 && atom.front() == '\'' && atom.back() == '\''; }

// Must list the same words that atom_mismatch compares. A word known only here would pass
// type_error and then be called undeclared once a value is checked.
bool is_primitive(std::string_view atom) {
  return atom == "string" || atom == "number" || atom == "boolean" || atom == "null" || atom == "unknown" ||
         atom == "object";
}

// Integers and floats are told apart because "number" takes integers only; without that, the
// message for 66.5 would not show what is wrong.
std::string_view kind_name(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return "a boolean";
    case nlohmann::ordered_json::value_t::string: return "a string";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return "an integer";
    case nlohmann::ordered_json::value_t::number_float: return "a float";
    case nlohmann::ordered_json::value_t::array: return "an array";
    case nlohmann::ordered_json::value_t::object: return "an object";
    default: return "another value";
  }
}

// Declared ahead because atom_mismatch calls it for records, while its own fields lead back to
// atom_mismatch through result_mismatch.
std::optional<std::string> record_mismatch(const ResultRecord& record, const nlohmann::ordered_json& value);

// One alternative: a list, a primitive, a literal or a record.
std::optional<std::string> atom_mismatch(std::string_view atom, const nlohmann::ordered_json& value) {
  // The list mark is tested before anything else and only one is removed, so "string[][]" is a
  // list whose items are checked as "string[]". The mark binds to its own alternative: "string[] |
  // null" is a list or null, not a list of nullable strings.
  if (atom.ends_with("[]")) {
    if (!value.is_array()) return fmt::format("{} where a list was declared", kind_name(value));
    const std::string_view item_type = atom.substr(0, atom.size() - 2);
    // Stops at the first wrong item: ["a", 3] against "string[]" gives "item 1: an integer where
    // string was declared". An empty list fits whatever its item type, even an undeclared one,
    // which type_error is there to find.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto wrong = atom_mismatch(item_type, value[i])) return fmt::format("item {}: {}", i, *wrong);
    }
    return std::nullopt;
  }
  // The built-in words and literals are tried before the record lookup, so a record of the same
  // name would never be reached. "number" accepts integers only: a percent of 66 fits
  // StandardCoverage, 66.5 does not. A literal is compared without its quotes, and only after the
  // value is known to be a string, because get_ref throws on another kind.
  bool fits = false;
  if (atom == "string") fits = value.is_string();
  else if (atom == "number") fits = value.is_number_integer();
  else if (atom == "boolean") fits = value.is_boolean();
  else if (atom == "null") fits = value.is_null();
  else if (atom == "unknown") fits = true;
  else if (atom == "object") fits = value.is_object();
  else if (is_literal(atom)) fits = value.is_string() && value.get_ref<const std::string&>() == atom.substr(1, atom.size() - 2);
  else if (const ResultRecord* record = find_result_record(atom)) return record_mismatch(*record, value);
  else return fmt::format("the type {} is not declared", atom);
  if (fits) return std::nullopt;
  return fmt::format("{} where {} was declared", kind_name(value), atom);
}

// The key of a field, without the mark of one that may be left out.
std::string_view bare_key(const ResultField& field) {
  // "accounts?" becomes "accounts", the key as it stands in the JSON.
  return field.key.ends_with('?') ? field.key.substr(0, field.key.size() - 1) : field.key;
}

std::optional<std::string> record_mismatch(const ResultRecord& record, const nlohmann::ordered_json& value) {
  if (!value.is_object()) return fmt::format("{} where the record {} was declared", kind_name(value), record.name);
  // The index moves through the declared fields in step with the object's members. This relies on
  // ordered_json, which keeps members in the order they were written; the default json type sorts
  // them by key, and correct answers would then fail.
  std::size_t index = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++index) {
    // Passes over optional fields that the object left out. In CompanySettings "accounts?" is at
    // index 13, the last; if a member "extra" follows "processes", the index moves on to 14, past
    // the end, and "extra" is reported as undeclared.
    while (index < record.fields.size() && record.fields[index].key.ends_with('?') &&
           it.key() != bare_key(record.fields[index])) {
      ++index;
    }
    if (index >= record.fields.size()) return fmt::format("{} has the undeclared field {}", record.name, it.key());
    const ResultField& field = record.fields[index];
    // Also catches a required field missing from the middle, because the next member then stands
    // in its place: a ReleaseRef that starts with "version" gives "ReleaseRef has version where
    // its field doc_id was declared".
    if (it.key() != bare_key(field)) {
      return fmt::format("{} has {} where its field {} was declared", record.name, it.key(), field.key);
    }
    // Each level puts its own name in front of the inner fault, so the text reads from the outside
    // in, such as "VerificationReport.refused_commit: RefusedCommitView.roles: item 0:
    // NamedRoleView lacks its field role".
    if (auto wrong = result_mismatch(field.type, it.value())) {
      return fmt::format("{}.{}: {}", record.name, bare_key(field), *wrong);
    }
  }
  while (index < record.fields.size() && record.fields[index].key.ends_with('?')) ++index;
  // Optional fields at the end have been skipped by now, so whatever is left is required. A
  // ReleaseRef of just {"doc_id": "A"} gives "ReleaseRef lacks its field version".
  if (index < record.fields.size()) return fmt::format("{} lacks its field {}", record.name, record.fields[index].key);
  return std::nullopt;
}

}  // namespace

// The span covers a constant array with static lifetime, so it stays valid for the whole run.
std::span<const ResultRecord> result_records() { return kRecords; }

const ResultRecord* find_result_record(std::string_view name) {
  // A linear search for the exact, case-sensitive name. The pointer refers into kRecords, so it
  // stays valid and the caller must not free it; an unknown name gives nullptr.
  const auto it = std::ranges::find(kRecords, name, &ResultRecord::name);
  return it == std::end(kRecords) ? nullptr : &*it;
}

std::optional<std::string> result_mismatch(std::string_view type, const nlohmann::ordered_json& value) {
  const std::vector<std::string_view> options = alternatives(type);
  // One fitting alternative is enough. The faults found on the way are dropped, and the one to
  // report is worked out again below.
  for (std::string_view atom : options) {
    if (!atom_mismatch(atom, value)) return std::nullopt;
  }
  // A null that gets this far was accepted by no alternative, so the first one describes it well
  // enough: "null where string was declared".
  if (value.is_null() || options.size() == 1) return atom_mismatch(options.front(), value);
  // The first alternative that is not null says most: a record's inner fault rather than
  // "an object where null was declared".
  const auto it = std::ranges::find_if(options, [](std::string_view atom) { return atom != "null"; });
  // For "ChainBreak | null" and {"commit": "a"} this gives "ChainBreak lacks its field reason".
  // The fallback to the first option covers a type made up of nulls alone.
  return atom_mismatch(it == options.end() ? options.front() : *it, value);
}

std::optional<std::string> answer_mismatch(std::string_view type, std::string_view answer) {
  // Raw bytes are not JSON, so there is nothing to parse. "bytes" counts only as the whole type;
  // in "bytes | null" or "bytes[]" it is an undeclared name.
  if (type == "bytes") return std::nullopt;
  // The last argument turns exceptions off, so malformed or empty text comes back as a discarded
  // value. The parse has to produce ordered_json, since record_mismatch depends on the order of
  // the members.
  auto parsed = nlohmann::ordered_json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return std::string("the answer is not JSON");
  return result_mismatch(type, parsed);
}

// Finds faults in a declaration that a value check may miss, such as an unknown item type behind
// an empty list or an alternative that no value reached. It does not go into a record's fields, so
// their types have to be passed in separately.
std::optional<std::string> type_error(std::string_view type) {
  if (type == "bytes") return std::nullopt;
  for (std::string_view atom : alternatives(type)) {
    std::string_view base = atom;
    while (base.ends_with("[]")) base.remove_suffix(2);
    // Reached by "[]" alone or by a text that ends in a separator, such as "string | ". Without
    // this test the message below would name a blank type.
    if (base.empty()) return fmt::format("an empty alternative in {}", type);
    if (is_primitive(base) || is_literal(base)) continue;
    if (find_result_record(base) == nullptr) return fmt::format("the type {} is not declared", base);
  }
  return std::nullopt;
}

}  // namespace tarvo::app
