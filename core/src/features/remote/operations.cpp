#include "features/remote/operations.hpp"

#include <system_error>

#include "content/document/document.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/release_tags.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/remote_url.hpp"
#include "features/remote/transport.hpp"
#include "git/git_call.hpp"

namespace tarvo::core {

namespace detail {

std::optional<RemoteEndpoint> endpoint_of(git_remote* remote) {
  const char* url = git_remote_url(remote);
  if (url == nullptr) return std::nullopt;
  // The address as it stands now, judged by the rule of connecting: one edited to http in the
  // git configuration gets no credential.
  auto checked = check_remote_url(url);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

GitFailure network_failure(int code, const NetworkOperation& operation) {
  if (auto timeout = operation.timeout_message()) return GitFailure{-37, GIT_ERROR_NET, std::move(*timeout)};
  return last_git_failure(code);
}

}  // namespace detail

Result<void> fetch_origin(git_repository* repo, const Credential& credential,
                          const std::vector<std::string>& refspecs, FetchPrune prune) {
  NetworkOperation operation;
  auto remote = TRY(git_out("origin", git_remote_lookup, repo, "origin"));

  RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()));
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  options.prune = prune == FetchPrune::on ? GIT_FETCH_PRUNE : GIT_FETCH_NO_PRUNE;
  // libgit2 would otherwise follow the tags of what it fetched straight into refs/tags/:
  // release tags come only through fetch_release_tags.
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;

  std::vector<char*> pointers;
  for (const auto& refspec : refspecs) {
    if (refspec.find('\0') != std::string::npos) return fail(CoreErrorCode::git_failed, "refspec holds a NUL");
    pointers.push_back(const_cast<char*>(refspec.c_str()));
  }
  const git_strarray array{pointers.data(), pointers.size()};
  if (const int rc = git_remote_fetch(remote.get(), &array, &options, nullptr); rc != 0) {
    return fail(map_remote_error("fetch", detail::network_failure(rc, operation)));
  }
  return {};
}

namespace {

// One connection for reading, with the credential: the server asks for it before it answers
// the list of its references, which the connection reads.
Result<void> try_remote_access(const std::string& url, const RemoteEndpoint& endpoint, const Credential& credential) {
  NetworkOperation operation;
  auto remote = TRY(git_out("remote", git_remote_create_detached, url.c_str()));
  RemoteCallbacks callbacks(credential, endpoint);
  if (const int rc = git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks.set(), nullptr, nullptr);
      rc != 0) {
    return fail(map_remote_error("connect", detail::network_failure(rc, operation)));
  }
  git_remote_disconnect(remote.get());
  return {};
}

}  // namespace

Result<void> connect_company_remote_tried(RepoSession& session, std::string_view url, std::string_view username,
                                          std::string_view token, RemoteCredentials& credentials) {
  const RemoteEndpoint endpoint = TRY(check_remote_url(url));
  TRY(check_credential_fields(username, token));
  const Credential credential{std::string(username), std::string(token)};
  if (auto tried = try_remote_access(std::string(url), endpoint, credential);
      !tried && tried.error().code == CoreErrorCode::remote_auth) {
    return tried;
  }
  return connect_company_remote(session, url, username, token, credentials);
}

namespace {

// git_clone under one network operation; the destination is removed again on failure when
// this call created it.
Result<git_ptr<git_repository>> clone_repository(const std::string& url, const RemoteEndpoint& endpoint,
                                                 const Credential& credential, const std::filesystem::path& destination,
                                                 bool existed) {
  NetworkOperation operation;
  RemoteCallbacks callbacks(credential, endpoint);
  git_clone_options options = GIT_CLONE_OPTIONS_INIT;
  options.fetch_opts.callbacks = callbacks.set();
  auto cloned = git_out_code(git_clone, url.c_str(), destination.c_str(), &options);
  if (cloned.code != 0) {
    Error error = map_remote_error("clone", detail::network_failure(cloned.code, operation));
    std::error_code ec;
    if (!existed) std::filesystem::remove_all(destination, ec);
    return fail(std::move(error));
  }
  return std::move(cloned.value);
}

}  // namespace

Result<void> clone_company_repository(std::string_view url, std::string_view username, std::string_view token,
                                      const std::filesystem::path& destination, RemoteCredentials& credentials) {
  const RemoteEndpoint endpoint = TRY(check_remote_url(url));
  TRY(check_credential_fields(username, token));
  const Credential credential{std::string(username), std::string(token)};
  std::error_code ec;
  const bool existed = std::filesystem::exists(destination, ec);

  git_ptr<git_repository> repo = TRY(clone_repository(std::string(url), endpoint, credential, destination, existed));
  // libgit2's clone takes every tag of the remote, whatever the options say: its release tags
  // are judged afterwards, as far as the cloned main branch's signed chain vouches for them.
  auto tags = admit_cloned_release_tags(repo.get());
  repo.reset();
  if (!tags) {
    if (!existed) std::filesystem::remove_all(destination, ec);
    return fail(std::move(tags).error());
  }
  return credentials.save(credential);
}

Result<void> delete_remote_draft_branch(RepoSession& session, std::string_view doc_id,
                                        RemoteCredentials& credentials) {
  auto stored = TRY(credentials.load());
  if (!stored) return fail(CoreErrorCode::no_remote, "no remote credential is stored");
  // The id becomes part of a refspec: only the id form may, so it can name no other ref.
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "not a document id");
  git_repository* repo = TRY(repository_for_remote(session));
  auto remote = git_find(git_remote_lookup, repo, "origin");
  if (!remote) return fail(CoreErrorCode::no_remote, "no remote origin");

  NetworkOperation operation;
  std::vector<std::string> refused;
  RemoteCallbacks callbacks(*stored, detail::endpoint_of(remote.get()), &refused);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks = callbacks.set();
  const std::string branch = "refs/heads/wip/" + std::string(doc_id);
  if (auto pushed = push_refspecs(remote.get(), {":" + branch}, &options); !pushed) {
    GitFailure failure = pushed.error();
    if (auto timeout = operation.timeout_message()) failure = GitFailure{-37, GIT_ERROR_NET, *timeout};
    return fail(map_remote_error("push", failure));
  }
  if (!refused.empty()) {
    // A deletion the server refused (a protected branch, a hook) must not read as done.
    return fail(map_remote_error("push", GitFailure{GIT_ERROR, GIT_ERROR_NET, "the server refused to delete " + refused.front()}));
  }
  const std::string tracking_name = "refs/remotes/origin/wip/" + std::string(doc_id);
  if (auto tracking = git_find(git_reference_lookup, repo, tracking_name.c_str())) {
    (void)git_reference_delete(tracking.get());
  }
  return {};
}

Result<bool> remote_holds_own_draft(RepoSession& session, std::string_view doc_id) {
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "not a document id");
  git_repository* repo = TRY(repository_for_remote(session));
  const auto tip_of = [repo](const std::string& name) -> std::optional<git_oid> {
    auto reference = git_find(git_reference_lookup, repo, name.c_str());
    if (!reference || git_reference_target(reference.get()) == nullptr) return std::nullopt;
    return *git_reference_target(reference.get());
  };
  const auto remote = tip_of("refs/remotes/origin/wip/" + std::string(doc_id));
  const auto local = tip_of("refs/heads/wip/" + std::string(doc_id));
  if (!remote || !local) return false;
  if (git_oid_equal(&*remote, &*local)) return true;
  const int rc = git_graph_descendant_of(repo, &*local, &*remote);
  if (rc < 0) return git_failure("ancestry of a draft");
  return rc == 1;
}

}  // namespace tarvo::core
