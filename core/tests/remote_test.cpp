// The company remote without the network: the stored credential and its cache, the origin in
// .git/config, the address rules, the names of libgit2's failures and short reference names, and
// the GSS-API that libgit2's Negotiate sign-in reaches through the program.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "features/remote/callbacks.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "git/negotiation_view.hpp"
#include "git/repository.hpp"
#include "features/remote/origin.hpp"
#include "features/remote/remote_errors.hpp"
#include "features/remote/remote_url.hpp"
#include "features/remote/transport.hpp"
#include "trust/signing/device_key.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;

// A store that counts its reads, to see the cache at work.
class CountingStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    ++reads;
    return inner.read(s, a);
  }
  Result<void> write(std::string_view s, std::string_view a, std::string_view v) override { return inner.write(s, a, v); }
  Result<void> remove(std::string_view s, std::string_view a) override { return inner.remove(s, a); }
  MemoryCredentialStore inner;
  int reads = 0;
};

std::string stored_text(CredentialStore& store) {
  auto text = store.read(kCredentialService, kGitCredentialAccount);
  return text && *text ? **text : std::string("<none>");
}

TEST(RemoteCredential, StoredAsCompactJsonAndCachedUntilForgotten) {
  CountingStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(credentials.save(Credential("ana", "s3cr\"et")));
  EXPECT_EQ(stored_text(store.inner), R"({"username":"ana","token":"s3cr\"et"})");
  store.reads = 0;
  auto loaded = credentials.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->username, "ana");
  EXPECT_EQ((*loaded)->token, "s3cr\"et");
  EXPECT_EQ(store.reads, 0) << "a saved credential is answered from the cache";

  ASSERT_TRUE(credentials.forget());
  auto after = credentials.load();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_EQ(store.reads, 1) << "after forgetting, the store is read again";
  EXPECT_TRUE(credentials.forget()) << "forgetting twice is fine";
}

TEST(RemoteCredential, ReadingTheStoredText) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"username":"u","token":"t"})", true},
      {R"({"token":"t","username":"u"})", true},
      {"{\"username\":\"u\",\"token\":\"t\"}  \n", true},
      {R"({"username":"u"})", false},
      {R"({"username":"u","token":7})", false},
      {R"({"username":"u","token":"t"} x)", false},
      {R"(["u","t"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write(kCredentialService, kGitCredentialAccount, c.text));
    RemoteCredentials credentials(store);
    auto loaded = credentials.load();
    if (c.readable) {
      ASSERT_TRUE(loaded && *loaded) << c.text;
      EXPECT_EQ((*loaded)->username, "u");
      EXPECT_EQ((*loaded)->token, "t");
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().code, CoreErrorCode::release_invalid) << c.text;
      EXPECT_EQ(loaded.error().detail.find("\"t\""), std::string::npos);
    }
  }
}

TEST(RemoteCredential, StoreFailuresKeepTheCacheAsItWas) {
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(credentials.save(Credential("ana", "one")));
  store.set_failing(true);
  auto saved = credentials.save(Credential("ana", "two"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, CoreErrorCode::key_storage_failed);
  auto cached = credentials.load();
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->token, "one");
  EXPECT_EQ(credentials.forget().error().code, CoreErrorCode::key_storage_failed);
}

TEST(RemoteCredential, FieldsThatCannotTravelInAHeaderAreRefused) {
  EXPECT_TRUE(check_credential_fields("ana", "glpat-abc_DEF-123"));
  for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("tok\n")}) {
    auto checked = check_credential_fields("ana", token);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, CoreErrorCode::remote_auth);
    EXPECT_EQ(checked.error().detail.find(token), std::string::npos);
  }
  EXPECT_FALSE(check_credential_fields("an:a", "t"));
  EXPECT_FALSE(check_credential_fields("an\na", "t"));
}

TEST(RemoteUrl, WhatMayBecomeOrigin) {
  struct Case {
    const char* url;
    bool accepted;
    bool with_loopback_http;
  };
  const Case cases[] = {
      {"https://gitlab.example.com/qms/handbook.git", true, false},
      {"HTTPS://GitLab.Example.com:8443/qms.git", true, false},
      {"https://[::1]:8443/qms.git", true, false},
      {"http://gitlab.example.com/qms.git", false, false},
      {"http://gitlab.example.com/qms.git", false, true},
      {"http://127.0.0.1:8080/qms.git", false, false},
      {"http://127.0.0.1:8080/qms.git", true, true},
      {"http://localhost/qms.git", true, true},
      {"https://ana:secret@gitlab.example.com/qms.git", false, false},
      {"https://ana@gitlab.example.com/qms.git", false, false},
      {"ssh://git@gitlab.example.com/qms.git", false, false},
      {"git@gitlab.example.com:qms.git", false, false},
      {"file:///srv/qms.git", false, false},
      {"/srv/qms.git", false, false},
      {"https://gitlab.example.com/qms.git\n", false, false},
      {"https://gitlab.example.com/q ms.git", false, false},
      {"https://:443/qms.git", false, false},
      {"https://gitlab.example.com:44x/qms.git", false, false},
      {"https://", false, false},
  };
  for (const auto& c : cases) {
    allow_loopback_http_for_tests(c.with_loopback_http);
    auto checked = check_remote_url(c.url);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().code, CoreErrorCode::invalid_path);
      EXPECT_EQ(checked.error().detail.find("secret"), std::string::npos);
    }
  }
  allow_loopback_http_for_tests(false);
  EXPECT_EQ(remote_endpoint("HTTPS://GitLab.Example.com/x"), (RemoteEndpoint{"https", "gitlab.example.com", "443"}));
  EXPECT_NE(remote_endpoint("https://a.example/x"), remote_endpoint("https://a.example:444/x"));
  for (const char* host : {"127.0.0.1", "127.10.0.254", "localhost", "[::1]"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"127.0.0", "127.0.0.256", "128.0.0.1", "localhost.example", "127.0.0.1.example"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(RemoteOrigin, ConnectCreatesThenChangesOriginAndKeepsItsOtherSettings) {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), "https://a.example/qms.git", "ana", "tok-1", credentials));
  repo.git({"config", "remote.origin.pushurl", "https://a.example/push.git"});
  ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), "https://b.example/qms.git", "ana", "tok-2", credentials));
  EXPECT_EQ(repo.git({"config", "remote.origin.url"}), "https://b.example/qms.git\n");
  EXPECT_EQ(repo.git({"config", "remote.origin.pushurl"}), "https://a.example/push.git\n");
  EXPECT_EQ(stored_text(store), R"({"username":"ana","token":"tok-2"})");
  const std::string config = test::read_file(repo.path() / ".git" / "config");
  EXPECT_EQ(config.find("tok-"), std::string::npos);
  auto url = read_origin_url(test::open_session(repo.path() / ".git"));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://b.example/qms.git");
}

TEST(RemoteOrigin, RefusedAddressesAndTokensStoreNothing) {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  EXPECT_EQ(connect_company_remote(test::open_session(repo.path()), "http://a.example/qms.git", "ana", "tok", credentials).error().code,
            CoreErrorCode::invalid_path);
  EXPECT_EQ(connect_company_remote(test::open_session(repo.path()), "https://a.example/qms.git", "ana", "to\nk", credentials).error().code,
            CoreErrorCode::remote_auth);
  auto url = read_origin_url(test::open_session(repo.path()));
  ASSERT_TRUE(url);
  EXPECT_FALSE(*url);
  EXPECT_EQ(stored_text(store), "<none>");
}

TEST(RemoteOrigin, WithoutATokenTheCredentialNeverFollowsANewHost) {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  // No origin and no credential: the address alone may be set.
  ASSERT_TRUE(change_origin_url(test::open_session(repo.path()), "https://a.example/qms.git", credentials));
  ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), "https://a.example/qms.git", "ana", "tok", credentials));
  // Same scheme, host and port: a new path is fine.
  ASSERT_TRUE(change_origin_url(test::open_session(repo.path()), "https://A.example:443/other.git", credentials));
  for (const char* moved : {"https://b.example/other.git", "https://a.example:8443/other.git"}) {
    auto refused = change_origin_url(test::open_session(repo.path()), moved, credentials);
    ASSERT_FALSE(refused) << moved;
    EXPECT_EQ(refused.error().code, CoreErrorCode::invalid_path);
  }
  EXPECT_EQ(*read_origin_url(test::open_session(repo.path())), "https://A.example:443/other.git");
  // Another repository without origin, while a credential is stored: refused too.
  GitRepo second;
  EXPECT_FALSE(change_origin_url(test::open_session(second.path()), "https://b.example/qms.git", credentials));
}

TEST(RemoteOrigin, AnAddressEditedToHttpInTheGitConfigurationGetsNoCredential) {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), "https://a.example/qms.git", "ana", "tok", credentials));
  const Credential credential("ana", "tok");
  struct Row {
    const char* configured;
    int answer;
  };
  for (const Row& row : {Row{"https://a.example/qms.git", 0}, Row{"http://a.example/qms.git", GIT_EAUTH}}) {
    repo.git({"config", "remote.origin.url", row.configured});
    auto opened = open_repository(repo.path());
    ASSERT_TRUE(opened);
    git_remote* raw = nullptr;
    ASSERT_EQ(git_remote_lookup(&raw, opened->get(), "origin"), 0);
    git_ptr<git_remote> remote(raw);
    RemoteCallbacks callbacks(credential, detail::endpoint_of(remote.get()));
    git_credential* out = nullptr;
    const git_remote_callbacks& set = callbacks.set();
    EXPECT_EQ(set.credentials(&out, row.configured, nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT, set.payload), row.answer)
        << row.configured;
    EXPECT_EQ(out != nullptr, row.answer == 0) << row.configured;
    if (out != nullptr) git_credential_free(out);
  }
}

TEST(RemoteOrigin, DisconnectRemovesOriginAndCredentialAndMayRunTwice) {
  GitRepo repo;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(connect_company_remote(test::open_session(repo.path()), "https://a.example/qms.git", "ana", "tok", credentials));
  ASSERT_TRUE(delete_origin_remote(test::open_session(repo.path()), credentials));
  EXPECT_FALSE(*read_origin_url(test::open_session(repo.path())));
  EXPECT_EQ(stored_text(store), "<none>");
  EXPECT_TRUE(delete_origin_remote(test::open_session(repo.path()), credentials));
}

TEST(RemoteOrigin, OutsideARepositoryIsGitFailedAndTouchesNoCredential) {
  TempDir dir;
  MemoryCredentialStore store;
  RemoteCredentials credentials(store);
  ASSERT_TRUE(credentials.save(Credential("ana", "tok")));
  EXPECT_EQ(read_origin_url(test::open_session(dir.path())).error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(delete_origin_remote(test::open_session(dir.path()), credentials).error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(stored_text(store), R"({"username":"ana","token":"tok"})");
  EXPECT_TRUE(*credentials.load());
}

TEST(RemoteErrors, NamesOfLibgit2CodesAndClasses) {
  EXPECT_EQ(git_code_name(-16), "Auth");
  EXPECT_EQ(git_code_name(-1), "GenericError");
  EXPECT_EQ(git_code_name(-2), "GenericError");
  EXPECT_EQ(git_code_name(-37), "Timeout");
  EXPECT_EQ(git_code_name(-30), "GenericError");
  EXPECT_EQ(git_code_name(0), "GenericError");
  EXPECT_EQ(git_class_name(2), "Os");
  EXPECT_EQ(git_class_name(34), "Http");
  EXPECT_EQ(git_class_name(35), "None");
  EXPECT_EQ(git_class_name(-1), "None");
}

TEST(RemoteErrors, ClassificationAndTheOneDiagnosticLine) {
  struct Case {
    const char* operation;
    int code;
    CoreErrorCode expected;
  };
  const Case cases[] = {
      {"fetch", GIT_EAUTH, CoreErrorCode::remote_auth}, {"push", GIT_EAUTH, CoreErrorCode::remote_auth},
      {"fetch", GIT_ERROR, CoreErrorCode::remote_unreachable}, {"clone", GIT_EEXISTS, CoreErrorCode::remote_unreachable},
      {"list", GIT_ERROR, CoreErrorCode::remote_unreachable}, {"push", GIT_ERROR, CoreErrorCode::remote_push_failed},
      {"push", GIT_ENONFASTFORWARD, CoreErrorCode::remote_push_failed},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    Error error = map_remote_error(c.operation, GitFailure{c.code, GIT_ERROR_NET, "msg: with \"quotes\""});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, c.expected) << c.operation << " " << c.code;
    EXPECT_EQ(err, std::string("[tarvo] remote ") + c.operation + " failed: code=" + std::string(git_code_name(c.code)) +
                       " class=Net msg=msg: with \"quotes\"\n");
  }
}

TEST(RemoteErrors, ShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"refs/heads/wip/POL-001", "wip/POL-001"}, {"refs/tags/release/POL-001/1", "release/POL-001/1"},
      {"refs/tags/", ""}, {"refs/heads/", ""}, {"HEAD", "HEAD"}, {"refs/notes/x", "refs/notes/x"},
      {"refs/heads", "refs/heads"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(short_ref_name(name), expected) << name;
}

// The fetch's negotiation view: the branches and tracking branches (loose and packed) and
// nothing else, the repository's own objects both ways, and references that cannot change.
TEST(NegotiationView, OffersOnlyTheBranchesAndSharesTheObjects) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "policy\n", "first");
  repo.git({"tag", "-a", "-m", "record", "release/POL-001/1.0"});
  repo.commit_file("POL-001.md", "policy, changed\n", "second");
  repo.git({"branch", "wip/POL-001"});
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"});
  repo.git({"pack-refs", "--all"});
  repo.git({"branch", "wip/PRO-002", "HEAD~1"});  // loose, beside the packed ones
  repo.git({"update-ref", "refs/tarvo/fetched-tags/release/x", "HEAD"});

  auto opened = open_repository(repo.path());
  ASSERT_TRUE(opened);
  auto view = negotiation_view(opened->get());
  ASSERT_TRUE(view) << view.error().detail;

  git_strarray names{};
  ASSERT_EQ(git_reference_list(&names, view->get()), 0);
  std::vector<std::string> listed(names.strings, names.strings + names.count);
  git_strarray_dispose(&names);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"refs/heads/main", "refs/heads/wip/POL-001", "refs/heads/wip/PRO-002",
                                              "refs/remotes/origin/main"}));
  git_oid id;
  ASSERT_EQ(git_reference_name_to_id(&id, view->get(), "refs/heads/wip/PRO-002"), 0);
  EXPECT_EQ(std::string(git_oid_tostr_s(&id)), test::trimmed(repo.git({"rev-parse", "HEAD~1"})));
  EXPECT_EQ(git_reference_name_to_id(&id, view->get(), "refs/tags/release/POL-001/1.0"), GIT_ENOTFOUND);

  // What the view writes into the objects, the repository has; what the repository has, the view reads.
  git_odb* objects = nullptr;
  ASSERT_EQ(git_repository_odb(&objects, view->get()), 0);
  git_oid blob;
  ASSERT_EQ(git_odb_write(&blob, objects, "fetched\n", 8, GIT_OBJECT_BLOB), 0);
  EXPECT_TRUE(git_odb_exists(objects, &id));
  git_odb_free(objects);
  EXPECT_EQ(test::trimmed(repo.git({"cat-file", "-p", git_oid_tostr_s(&blob)})), "fetched");

  // Nothing changes the repository's references through the view.
  git_reference* made = nullptr;
  EXPECT_NE(git_reference_create(&made, view->get(), "refs/heads/other", &id, 1, nullptr), 0);
  git_reference* main = nullptr;
  ASSERT_EQ(git_reference_lookup(&main, view->get(), "refs/heads/main"), 0);
  EXPECT_NE(git_reference_delete(main), 0);
  git_reference_free(main);
  EXPECT_EQ(test::trimmed(repo.git({"for-each-ref", "--format=%(refname)", "refs/heads/"})),
            "refs/heads/main\nrefs/heads/wip/POL-001\nrefs/heads/wip/PRO-002");
}

}  // namespace
}  // namespace tarvo::core

// The GSS-API names libgit2 calls, as the program defines them (git/library_start.cpp).
extern "C" {
extern void* GSS_C_NT_HOSTBASED_SERVICE;
std::uint32_t gss_indicate_mechs(std::uint32_t*, void**);
std::uint32_t gss_import_name(std::uint32_t*, void*, void*, void**);
std::uint32_t gss_display_status(std::uint32_t*, std::uint32_t, int, void*, std::uint32_t*, void*);
std::uint32_t gss_release_buffer(std::uint32_t*, void*);
std::uint32_t gss_release_name(std::uint32_t*, void**);
std::uint32_t gss_release_oid_set(std::uint32_t*, void**);
}

namespace {

struct GssBuffer {
  std::size_t length;
  void* value;
};
struct GssOidSet {
  std::size_t count;
  struct {
    std::uint32_t length;
    void* elements;
  }* elements;
};

bool gss_library_loaded() {
  void* handle = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// Loaded by the first call, not at the start; the calls reach the library, and the host-based
// service name type the program hands libgit2 names a service the library accepts.
TEST(NegotiateLibrary, LoadedByTheFirstCallAndAnsweringAsItself) {
  ASSERT_FALSE(gss_library_loaded()) << "loaded before its first call";
  std::uint32_t minor = 1;
  void* set = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &set), 0u) << "minor status " << minor;
  EXPECT_TRUE(gss_library_loaded());
  ASSERT_NE(set, nullptr);
  const auto* mechanisms = static_cast<GssOidSet*>(set);
  EXPECT_GT(mechanisms->count, 0u);
  EXPECT_EQ(gss_release_oid_set(&minor, &set), 0u);

  char service[] = "HTTP@git.example.invalid";
  GssBuffer text{std::strlen(service), service};
  void* name = nullptr;
  ASSERT_EQ(gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &name), 0u) << "minor status " << minor;
  EXPECT_NE(name, nullptr);
  EXPECT_EQ(gss_release_name(&minor, &name), 0u);

  // A failure is described in words by the library.
  GssBuffer words{0, nullptr};
  std::uint32_t context = 0;
  ASSERT_EQ(gss_display_status(&minor, 13u << 16, 1, nullptr, &context, &words), 0u);
  EXPECT_GT(words.length, 0u);
  EXPECT_EQ(gss_release_buffer(&minor, &words), 0u);
}

}  // namespace
