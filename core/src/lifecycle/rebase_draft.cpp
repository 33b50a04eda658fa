#include "lifecycle/rebase_draft.hpp"

#include <fmt/core.h>
#include <git2.h>

#include <optional>

#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "content/document/document.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/save_draft.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

// The body of a document text; none when there is no text. A head that does not read gives the
// whole text: the merge then works on it as it is.
std::optional<std::string> body_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_document(*text);
  return parsed ? std::move(parsed->body) : *text;
}

// Points into `text`, which must outlive the input; none gives the empty input.
git_merge_file_input merge_input(const std::string* text) {
  git_merge_file_input input = GIT_MERGE_FILE_INPUT_INIT;
  if (text != nullptr) {
    input.ptr = text->data();
    input.size = text->size();
  }
  return input;
}

// The draft's body with the released changes since `ancestor` taken in; none when the two
// sides changed the same lines.
Result<std::optional<std::string>> merge_bodies(const std::optional<std::string>& ancestor, const std::string& ours,
                                                const std::optional<std::string>& theirs) {
  const git_merge_file_input base = merge_input(ancestor ? &*ancestor : nullptr);
  const git_merge_file_input mine = merge_input(&ours);
  const git_merge_file_input released = merge_input(theirs ? &*theirs : nullptr);
  git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
  git_merge_file_result result{};
  if (git_merge_file(&result, &base, &mine, &released, &options) != 0) return git_failure("merge the bodies");
  std::optional<std::string> merged;
  if (result.automergeable != 0) merged = std::string(result.ptr, result.len);
  git_merge_file_result_free(&result);
  return merged;
}

// The document's text where the draft branch left the main branch; none when it did not
// exist there (or the branches share no history).
Result<std::optional<std::string>> text_at_fork(git_repository* repo, const git_oid& draft_tip, const git_oid& main_tip,
                                                std::string_view relative) {
  git_oid base;
  const int rc = git_merge_base(&base, repo, &draft_tip, &main_tip);
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
  if (rc != 0) return git_failure("merge base");
  auto commit = TRY(git_out("look up commit", git_commit_lookup, repo, &base));
  return read_blob_bytes_at(repo, *git_commit_tree_id(commit.get()), relative);
}

}  // namespace

bool overtaken_by(std::string_view draft_version, std::string_view released_version) {
  return parse_version_pair(release_version_number(draft_version)) <= parse_version_pair(released_version);
}

Result<RebasedDraft> rebase_draft_on_release(DeviceKeyring& keyring, RepoSession& session, const fs::path& doc_path,
                                             std::string_view author) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const auto branch = TRY(session.head()).branch;
  ParsedDocument document = TRY(read_document(doc_path));
  if (!document.meta.doc_id) return fail(CoreErrorCode::not_a_draft, "the document has no doc_id");
  const std::string doc_id = *document.meta.doc_id;
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "doc_id is not of the id form");
  if (branch != fmt::format("{}{}", kDraftBranchPrefix, doc_id)) {
    return fail(CoreErrorCode::not_a_draft, "HEAD is not on the document's own draft branch");
  }

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  const char* workdir = git_repository_workdir(repo);
  if (git_repository_is_bare(repo) || workdir == nullptr) {
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  }
  const WorkingFolderFile file = TRY(working_folder_file(workdir, doc_path));
  RebasedDraft answer{doc_id, document.meta.version.value_or("0.1"), utf8_lossy((fs::path(workdir) / file.relative).string()),
                      true};

  // The version in force is the one the main branch holds: a tag made by hand releases nothing.
  const auto released_text = main_branch_file(repo, file.relative);
  const auto released_version = released_text ? parse_document_lenient(*released_text).version : std::nullopt;
  if (!released_version || !overtaken_by(answer.version, *released_version)) return answer;

  const std::string main = TRY(main_branch_name(repo));
  git_oid main_tip;
  git_oid draft_tip;
  if (git_reference_name_to_id(&main_tip, repo, ("refs/heads/" + main).c_str()) != 0 ||
      git_reference_name_to_id(&draft_tip, repo, ("refs/heads/" + *branch).c_str()) != 0) {
    return git_failure("read the branches");
  }
  const std::optional<std::string> at_fork = TRY(text_at_fork(repo, draft_tip, main_tip, file.relative));
  const auto ancestor = body_of(at_fork);
  const auto released = body_of(released_text);
  const auto merged = TRY(merge_bodies(ancestor, document.body, released));

  answer.version = bump_version(*released_version, "minor");
  answer.merged = merged.has_value();
  document.meta.version = answer.version;
  const std::string text = write_front_matter(document.meta) + (merged ? *merged : document.body);
  TRY(write_file_atomic(file.real, text));
  const std::string staged[] = {file.relative};
  TRY(commit_files_signed(repo, staged, fmt::format("Continue {} as v{}\n", doc_id, answer.version), author, key));
  return answer;
}

}  // namespace tarvo::core
