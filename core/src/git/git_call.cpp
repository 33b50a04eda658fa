#include "git/git_call.hpp"

#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "git/loose_reference.hpp"

namespace tarvo::core {

std::unexpected<Error> git_failure(std::string_view what) {
  return fail(CoreErrorCode::git_failed, std::string(what) + ": " + git_error_text());
}

std::string_view blob_bytes(const git_blob* blob) {
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(git_blob_rawsize(blob))};
}

std::optional<std::string> blob_text(const git_blob* blob) {
  const std::string_view bytes = blob_bytes(blob);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {

// A failure of our own reference writers as libgit2 reports one: its code, its text as the last error.
int reported(const GitFailure& failure) {
  git_error_set_str(failure.klass, failure.message.c_str());
  return failure.code;
}

}  // namespace

int set_reference_matching(git_repository* repo, const char* name, const git_oid& id, bool force,
                           const git_oid* current, const char* log_message) {
  const std::string_view full(name);
  if (full.starts_with("refs/heads/") || full.starts_with("refs/tags/")) {
    // Written as git writes it: libgit2 would parse all of packed-refs first.
    const ReferencePrecondition precondition = current != nullptr ? ReferencePrecondition::naming(*current)
                                               : force             ? ReferencePrecondition::anything()
                                                                   : ReferencePrecondition::absent();
    auto written = write_reference(repo, full, id, precondition, log_message == nullptr ? "" : log_message);
    return written ? 0 : reported(written.error());
  }
  return git_out_code(git_reference_create_matching, repo, name, &id, force ? 1 : 0, current, log_message).code;
}

namespace {

// Whether another working folder shares the repository: libgit2 then refuses to point HEAD at a
// branch checked out there, which only it checks.
bool has_linked_working_folders(git_repository* repo) {
  if (git_repository_is_worktree(repo) != 0) return true;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(git_repository_commondir(repo)) / "worktrees";
  return std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

}  // namespace

int set_head_to_branch(git_repository* repo, const char* branch) {
  if (std::string_view(branch).starts_with("refs/heads/") && !has_linked_working_folders(repo)) {
    // Written as git writes it: libgit2 would parse all of packed-refs first.
    auto pointed = point_head_at(repo, branch);
    return pointed ? 0 : reported(pointed.error());
  }
  return git_repository_set_head(repo, branch);
}

int delete_reference_at(git_repository* repo, const char* name, const git_oid& expected) {
  const std::string_view full(name);
  if (full.starts_with("refs/heads/") || full.starts_with("refs/tags/")) {
    // A loose reference goes as git removes it; one in packed-refs needs that file rewritten.
    auto deleted = delete_loose_reference(repo, full, expected);
    if (!deleted) return reported(deleted.error());
    if (*deleted) return 0;
  }
  auto found = git_out_code(git_reference_lookup, repo, name);
  if (found.code != 0) return found.code;
  const git_oid* now = git_reference_target(found.value.get());
  return now != nullptr && git_oid_equal(now, &expected) ? git_reference_delete(found.value.get()) : GIT_EMODIFIED;
}

}  // namespace tarvo::core
