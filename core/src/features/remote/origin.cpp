#include "features/remote/origin.hpp"

#include "features/remote/remote_url.hpp"
#include "git/git_call.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

git_ptr<git_remote> lookup_origin(git_repository* repo) {
  return git_find(git_remote_lookup, repo, std::string(kOriginName).c_str());
}

std::optional<std::string> origin_url_of(git_repository* repo) {
  auto remote = lookup_origin(repo);
  if (!remote) return std::nullopt;
  const char* url = git_remote_url(remote.get());
  if (url == nullptr || !is_valid_utf8(url)) return std::nullopt;
  return std::string(url);
}

Result<void> store_origin_url(git_repository* repo, std::string_view url) {
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return fail(CoreErrorCode::git_failed, "remote address holds a NUL");
  if (auto remote = lookup_origin(repo)) {
    remote.reset();
    if (git_remote_set_url(repo, "origin", text.c_str()) != 0) return git_failure("cannot change origin");
    return {};
  }
  TRY(git_out("cannot create origin", git_remote_create, repo, "origin", text.c_str()));
  return {};
}

}  // namespace

Result<git_ptr<git_repository>> open_repository_for_remote(const std::filesystem::path& path) {
  ensure_git_initialised();
  GitBuf found;
  if (git_repository_discover(&found.buf, path.c_str(), 1, nullptr) != 0) return git_failure("no repository");
  return git_out("cannot open repository", git_repository_open, found.buf.ptr);
}

Result<git_repository*> repository_for_remote(RepoSession& session) {
  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, "no repository: " + repo.error().detail);
  return *repo;
}

Result<void> set_origin_url(RepoSession& session, std::string_view url) {
  return store_origin_url(TRY(repository_for_remote(session)), url);
}

Result<std::optional<std::string>> read_origin_url(RepoSession& session) {
  return origin_url_of(TRY(repository_for_remote(session)));
}

Result<void> delete_origin_remote(RepoSession& session, RemoteCredentials& credentials) {
  git_repository* repo = TRY(repository_for_remote(session));
  if (auto remote = lookup_origin(repo)) {
    remote.reset();
    if (git_remote_delete(repo, "origin") != 0) return git_failure("cannot delete origin");
  }
  return credentials.forget();
}

Result<void> connect_company_remote(RepoSession& session, std::string_view url, std::string_view username,
                                    std::string_view token, RemoteCredentials& credentials) {
  TRY(check_remote_url(url));
  TRY(check_credential_fields(username, token));
  TRY(set_origin_url(session, url));
  return credentials.save(Credential(std::string(username), std::string(token)));
}

Result<void> change_origin_url(RepoSession& session, std::string_view url, RemoteCredentials& credentials) {
  const RemoteEndpoint wanted = TRY(check_remote_url(url));
  git_repository* repo = TRY(repository_for_remote(session));
  const auto present = origin_url_of(repo);
  const auto endpoint = present ? remote_endpoint(*present) : std::nullopt;
  if (endpoint) {
    if (*endpoint != wanted) {
      return fail(CoreErrorCode::invalid_path, "a new host, port or scheme needs the credential for it as well");
    }
  } else if (TRY(credentials.load())) {
    return fail(CoreErrorCode::invalid_path, "a new remote address needs the credential for it as well");
  }
  return store_origin_url(repo, url);
}

}  // namespace tarvo::core
