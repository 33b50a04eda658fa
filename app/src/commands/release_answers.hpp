#pragma once
// Serialisers of the approval and release records answered by commands: ApprovalStatus with
// its ApprovalEntry rows, ReleaseRef, VersionEntry and VerificationReport. Found by
// argument-dependent lookup through the JsonWriter argument.

#include "lifecycle/rebase_draft.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/version_history.hpp"
#include "frame/json_writer.hpp"
#include "trust/chain/approval.hpp"
#include "trust/chain/verify_release.hpp"

namespace tarvo::app {

// name, email, signed_at, fresh, authorized, mine.
void write_json(JsonWriter& w, const core::ApprovalEntry& entry);
// required, satisfied, approvals.
void write_json(JsonWriter& w, const core::ApprovalStatus& status);
// doc_id, version, path.
void write_json(JsonWriter& w, const core::ReleaseRef& ref);
// doc_id, version, path, merged.
void write_json(JsonWriter& w, const core::RebasedDraft& draft);
// version, status, approved_at, approved_by, retired_on, retired_reason, change_note.
void write_json(JsonWriter& w, const core::VersionEntry& entry);
// commit, reason, committed_at, files, signed, signer, email, local, outstanding: a row of
// refused_changes.
void write_json(JsonWriter& w, const core::RefusedCommitView& view);
// ConfirmedRole: name, role.
void write_json(JsonWriter& w, const core::ConfirmedRole& role);
// status, signer_name, role, version, signed_at, identity_assurance, approver_names, detail,
// signer_email, refused_commit.
void write_json(JsonWriter& w, const core::VerificationReport& report);

}  // namespace tarvo::app
