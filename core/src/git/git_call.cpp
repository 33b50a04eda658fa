#include "git/git_call.hpp"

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

int set_reference_matching(git_repository* repo, const char* name, const git_oid& id, bool force,
                           const git_oid* current, const char* log_message) {
  const std::string_view full(name);
  if (full.starts_with("refs/heads/") || full.starts_with("refs/tags/")) {
    // Written as git writes it: libgit2 would parse all of packed-refs first.
    const ReferencePrecondition precondition = current != nullptr ? ReferencePrecondition::naming(*current)
                                               : force             ? ReferencePrecondition::anything()
                                                                   : ReferencePrecondition::absent();
    auto written = write_reference(repo, full, id, precondition, log_message == nullptr ? "" : log_message);
    if (written) return 0;
    git_error_set_str(written.error().klass, written.error().message.c_str());
    return written.error().code;
  }
  return git_out_code(git_reference_create_matching, repo, name, &id, force ? 1 : 0, current, log_message).code;
}

int delete_reference_at(git_repository* repo, const char* name, const git_oid& expected) {
  auto found = git_out_code(git_reference_lookup, repo, name);
  if (found.code != 0) return found.code;
  const git_oid* now = git_reference_target(found.value.get());
  return now != nullptr && git_oid_equal(now, &expected) ? git_reference_delete(found.value.get()) : GIT_EMODIFIED;
}

}  // namespace tarvo::core
