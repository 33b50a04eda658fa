#pragma once
// Serialisers of the draft records answered by commands: DocumentRef, DraftSummary and the
// repository overview RepositoryStatus. Found by argument-dependent lookup through the
// JsonWriter argument.

#include <optional>
#include <string>
#include <vector>

#include "content/document/document.hpp"
#include "git/commits.hpp"
#include "lifecycle/draft_summary.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {

// The answer of open_repository.
struct RepositoryStatus {
  std::vector<core::DocumentSummary> documents;
  std::vector<core::DraftSummary> drafts;
  std::optional<std::string> current_branch;  // none on a detached HEAD
};

// doc_id, path, branch.
void write_json(JsonWriter& w, const core::DocumentRef& ref);
// doc_id, title, branch, addresses, relates_to, audit_scope, audit_date, auditor, due, remote,
// author.
void write_json(JsonWriter& w, const core::DraftSummary& row);
// documents, drafts, current_branch.
void write_json(JsonWriter& w, const RepositoryStatus& status);

}  // namespace tarvo::app
