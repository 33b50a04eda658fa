/*
 * Writes the core's approval, release, version history and verification records as JSON objects on
 * a writer supplied by the caller. Most members go out unchanged under their own names, and nested
 * ones are handed whole to the field call. The verification report needs more work, because its
 * status and its assurance level are turned into text first.
 */
#include "commands/release_answers.hpp"

#include <optional>
#include <string_view>

#include "trust/roster/attestation.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::ApprovalEntry& entry) {
  w.begin_object();
  w.field("name", entry.name);
  w.field("email", entry.email);
  w.field("signed_at", entry.signed_at);
  w.field("fresh", entry.fresh);
  w.field("authorized", entry.authorized);
  w.field("mine", entry.mine);
  w.end_object();
}

// The value of satisfied comes from the core: the approvals are not counted against required here,
// so the rule for a sufficient approval lives in one place.
void write_json(JsonWriter& w, const core::ApprovalStatus& status) {
  w.begin_object();
  w.field("required", status.required);
  w.field("satisfied", status.satisfied);
  w.field("approvals", status.approvals);
  w.end_object();
}

void write_json(JsonWriter& w, const core::ReleaseRef& ref) {
  w.begin_object();
  w.field("doc_id", ref.doc_id);
  w.field("version", ref.version);
  w.field("path", ref.path);
  w.end_object();
}

void write_json(JsonWriter& w, const core::RebasedDraft& draft) {
  w.begin_object();
  w.field("doc_id", draft.doc_id);
  w.field("version", draft.version);
  w.field("path", draft.path);
  w.field("merged", draft.merged);
  w.end_object();
}

// The retirement fields and the change note are passed on for each version whatever its status,
// without a check here.
void write_json(JsonWriter& w, const core::VersionEntry& entry) {
  w.begin_object();
  w.field("version", entry.version);
  w.field("status", entry.status);
  w.field("approved_at", entry.approved_at);
  w.field("approved_by", entry.approved_by);
  w.field("retired_on", entry.retired_on);
  w.field("retired_reason", entry.retired_reason);
  w.field("change_note", entry.change_note);
  w.end_object();
}

void write_json(JsonWriter& w, const core::RefusedCommitView& view) {
  w.begin_object();
  w.field("commit", view.commit);
  w.field("reason", view.reason);
  w.field("committed_at", view.committed_at);
  w.field("files", view.files);
  // The key differs from the member because signed is a C++ keyword and cannot name one.
  w.field("signed", view.is_signed);
  w.field("signer", view.signer);
  w.field("email", view.email);
  w.field("local", view.local);
  w.field("outstanding", view.outstanding);
  w.field("roles", view.roles);
  w.end_object();
}

void write_json(JsonWriter& w, const core::ConfirmedRole& role) {
  w.begin_object();
  w.field("name", role.name);
  w.field("role", role.role);
  w.end_object();
}

void write_json(JsonWriter& w, const core::VerificationReport& report) {
  // Stays empty when the report carries no assurance level. The field call below is made either
  // way, so the key does not depend on a condition in this function.
  std::optional<std::string_view> assurance;
  if (report.identity_assurance) assurance = core::identity_assurance_text(*report.identity_assurance);
  w.begin_object();
  w.field("status", core::verification_status_text(report.status));
  w.field("signer_name", report.signer_name);
  w.field("role", report.role);
  w.field("version", report.version);
  w.field("signed_at", report.signed_at);
  w.field("identity_assurance", assurance);
  w.field("approver_names", report.approver_names);
  w.field("detail", report.detail);
  w.field("signer_email", report.signer_email);
  w.field("refused_commit", report.refused_commit);
  w.end_object();
}

}  // namespace tarvo::app
