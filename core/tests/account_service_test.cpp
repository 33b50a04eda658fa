// The account-service client base of the core: which address a repository may use, the error
// code of a refused answer, percent-encoding; and the credential-store records of the session
// and the provider connection, the PKCE pair and the GitLab API base.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "features/accounts/account_service.hpp"
#include "features/accounts/pkce.hpp"
#include "features/accounts/session_store.hpp"
#include "base/base64.hpp"
#include "base/sha.hpp"
#include "support/test_env.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {
namespace {

// A repository whose company file on main binds it to `api_base` (none: no binding).
struct BoundRepo {
  test::GitRepo repo;
  explicit BoundRepo(std::optional<std::string> api_base) {
    CompanySettings settings = default_company_settings();
    settings.name = "Acme";
    if (api_base) settings.accounts = AccountsBinding{"c-1", *api_base};
    repo.commit_file(std::string(kCompanyFileName), company_settings_json(settings), "settings");
  }
};

TEST(AccountBaseUrl, OnlyTheBuiltInAddressesAreAccepted) {
  const std::string production(kProductionAccountBase), staging(kStagingAccountBase);
  struct Case {
    std::optional<std::string> api_base;
    std::optional<std::string> base;  // none: backend_not_allowed
  };
  const Case cases[] = {
      {std::nullopt, production},
      {production, production},
      {production + "/", production},
      {staging + "///", staging},
      {production + "/v1", std::nullopt},
      {"https://ACCOUNTS.tarvo.kelbrin.com", std::nullopt},
      {"http://accounts.tarvo.kelbrin.com", std::nullopt},
      {production + " ", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"https://127.0.0.1:8443", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api_base.value_or("(no binding)"));
    BoundRepo bound(c.api_base);
    auto base = account_base_url(bound.repo.path());
    if (c.base) {
      ASSERT_TRUE(base) << base.error();
      EXPECT_EQ(base->base, *c.base);
      EXPECT_EQ(base->binding.has_value(), c.api_base.has_value());
    } else {
      ASSERT_FALSE(base);
      EXPECT_EQ(base.error(), "backend_not_allowed");
    }
  }
  test::GitRepo without_file;
  without_file.commit_file("README.md", "x\n");
  EXPECT_EQ(account_base_url(without_file.path())->base, production);
  test::TempDir not_a_repo;
  auto outside = account_base_url(not_a_repo.path());
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error(), "backend_not_allowed");
  EXPECT_EQ(default_account_base_url(), production);
}

TEST(AccountServiceError, TheServicesErrorTextElseTheStatus) {
  EXPECT_EQ(account_service_error(400, R"({"error":"code_invalid"})"), "code_invalid");
  EXPECT_EQ(account_service_error(403, R"({"error":"account_deactivated","message":"m"})"), "account_deactivated");
  EXPECT_EQ(account_service_error(500, "<html>down</html>"), "backend_status_500");
  EXPECT_EQ(account_service_error(502, R"({"message":"x"})"), "backend_status_502");
  EXPECT_EQ(account_service_error(401, ""), "backend_status_401");
  EXPECT_EQ(account_service_error(418, R"({"error":7})"), "backend_status_418");
  EXPECT_EQ(account_service_error(409, R"({"error":""})"), "");
}

TEST(PercentEncode, KeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("a b/c~"), "a%20b%2Fc~");
  EXPECT_EQ(percent_encode("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(percent_encode("id-1.2_3~"), "id-1.2_3~");
  EXPECT_EQ(percent_encode("?#&=+%"), "%3F%23%26%3D%2B%25");
  EXPECT_EQ(percent_encode(std::string("\0", 1)), "%00");
}

TEST(AccountRecordsStore, SessionIsCachedAfterItsFirstReadOrWrite) {
  MemoryCredentialStore store;
  AccountRecords records(store);
  EXPECT_EQ(*records.load_account_session(), std::nullopt);
  ASSERT_TRUE(records.save_account_session(AccountSession("t0k", "ana@acme.test", "Ana")));
  EXPECT_EQ(*store.read(kCredentialService, kAccountSessionAccount),
            std::string(R"({"token":"t0k","email":"ana@acme.test","name":"Ana"})"));
  store.set_failing(true);  // answered from memory, the store is not asked
  EXPECT_EQ(**records.load_account_session(), AccountSession("t0k", "ana@acme.test", "Ana"));
  // A delete empties the cache even when the store then fails.
  EXPECT_FALSE(records.delete_account_session());
  EXPECT_FALSE(records.load_account_session());
  store.set_failing(false);
  ASSERT_TRUE(records.delete_account_session());
  ASSERT_TRUE(records.delete_account_session());  // nothing stored: no failure
  EXPECT_EQ(*records.load_account_session(), std::nullopt);

  // A refused save keeps the earlier cache.
  ASSERT_TRUE(records.save_account_session(AccountSession("a", "b", "c")));
  store.set_failing(true);
  EXPECT_FALSE(records.save_account_session(AccountSession("x", "y", "z")));
  EXPECT_EQ((*records.load_account_session())->token, "a");
}

TEST(AccountRecordsStore, StoredTextsAreReadStrictly) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case sessions[] = {{R"({"name":"n","email":"e","token":"t","extra":[1]})", true},
                           {R"({"token":"t","email":"e"})", false},
                           {R"({"token":"t","email":"e","name":1})", false},
                           {R"({"token":"t","token":"t","email":"e","name":"n"})", false},
                           {R"({"token":"t","email":"e","name":"n"} x)", false},
                           {R"({"token":"t","email":"e","name":"n"}  )", true}};
  for (const Case& c : sessions) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write(kCredentialService, kAccountSessionAccount, c.text));
    AccountRecords records(store);
    auto loaded = records.load_account_session();
    EXPECT_EQ(loaded.has_value(), c.readable) << c.text;
    if (!loaded) {
      EXPECT_EQ(loaded.error().code, CoreErrorCode::release_invalid);
      EXPECT_EQ(loaded.error().detail.find("\"t\""), std::string::npos);  // the secret stays out of the detail
    }
  }
}

TEST(AccountRecordsStore, ProviderConnectionWritesOptionalKeysOnlyWhenPresent) {
  MemoryCredentialStore store;
  AccountRecords records(store);
  ProviderConnection pat;
  pat.host = "gitlab.example:8443";
  pat.username = "ana";
  pat.method = "pat";
  pat.access_token = "glpat";
  ASSERT_TRUE(records.save_provider_connection(pat));
  EXPECT_EQ(*store.read(kCredentialService, kProviderConnectionAccount),
            std::string(R"({"host":"gitlab.example:8443","username":"ana","method":"pat","access_token":"glpat"})"));
  ProviderConnection oauth = pat;
  oauth.method = "oauth";
  oauth.refresh_token = "r";
  oauth.expires_at_s = -5;
  ASSERT_TRUE(records.save_provider_connection(oauth));
  EXPECT_EQ(*store.read(kCredentialService, kProviderConnectionAccount),
            std::string(R"({"host":"gitlab.example:8443","username":"ana","method":"oauth","access_token":"glpat",)"
                        R"("refresh_token":"r","expires_at_s":-5})"));

  MemoryCredentialStore other;
  ASSERT_TRUE(other.write(kCredentialService, kProviderConnectionAccount,
                          R"({"host":"h","username":"u","method":"pat","access_token":"a","refresh_token":null,"expires_at_s":null})"));
  AccountRecords fresh(other);
  auto loaded = fresh.load_provider_connection();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_FALSE((*loaded)->refresh_token);
  EXPECT_FALSE((*loaded)->expires_at_s);
  ASSERT_TRUE(other.write(kCredentialService, kProviderConnectionAccount, R"({"host":"h","username":"u","method":"pat"})"));
  AccountRecords again(other);
  EXPECT_FALSE(again.load_provider_connection());
}

TEST(AccountRecordsStore, ALoadRacingASaveNeverBringsTheOlderRecordBack) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write(kCredentialService, kAccountSessionAccount, R"({"token":"old","email":"e","name":"n"})"));
  AccountRecords records(store);
  std::thread loader([&] {
    for (int i = 0; i < 200; ++i) (void)records.load_account_session();
  });
  ASSERT_TRUE(records.save_account_session(AccountSession("new", "e", "n")));
  loader.join();
  EXPECT_EQ((*records.load_account_session())->token, "new");
}

TEST(Pkce, FreshPairsOf43CharactersWithTheChallengeOfTheVerifier) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 4; ++i) {
    const PkcePair pair = new_pkce_pair();
    EXPECT_EQ(pair.verifier.size(), 43u);
    EXPECT_EQ(pair.challenge.size(), 43u);
    EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const auto digest = sha256(pair.verifier);
    EXPECT_EQ(pair.challenge, base64url_encode_unpadded(std::span<const unsigned char>(digest)));
    verifiers.insert(pair.verifier);
  }
  EXPECT_EQ(verifiers.size(), 4u);
  // RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const auto digest = sha256(verifier);
  EXPECT_EQ(base64url_encode_unpadded(std::span<const unsigned char>(digest)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GitLabApiBase, HttpsRemotesOfGroupAndProject) {
  struct Case {
    const char* url;
    std::optional<GitLabRemote> expected;
  };
  const Case cases[] = {
      {"https://gitlab.com/acme/qms.git", GitLabRemote{"gitlab.com", "https://gitlab.com/api/v4", "acme/qms"}},
      {"  https://bot:glpat-x@gitlab.com/acme/sub/qms.git/ \n",
       GitLabRemote{"gitlab.com", "https://gitlab.com/api/v4", "acme/sub/qms"}},
      {"https://git.acme.test:8443/acme/qms", GitLabRemote{"git.acme.test:8443", "https://git.acme.test:8443/api/v4", "acme/qms"}},
      {"https://gitlab.com/qms", std::nullopt},
      {"http://gitlab.com/acme/qms", std::nullopt},
      {"HTTPS://gitlab.com/acme/qms", std::nullopt},
      {"git@gitlab.com:acme/qms.git", std::nullopt},
      {"https://gitlab.com/acme/qms?x=1", std::nullopt},
      {"https://gitlab.com/acme/qms#top", std::nullopt},
      {"https://gitlab.com", std::nullopt},
      {"https://gitlab.com/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gitlab_api_base(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace tarvo::core
