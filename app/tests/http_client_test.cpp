// The shared HTTP client against servers on 127.0.0.1: an answer over verified TLS, a
// certificate from a CA it does not trust, plain http, and a server that accepts and stays
// silent (the 10-second limit).

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/fake_account_service.hpp"
#include "support/https_remote.hpp"

namespace tarvo::app {
namespace {

using Clock = std::chrono::steady_clock;

TEST(HttpClient, SpeaksOnlyVerifiedHttpsAndGivesUpOnASilentServer) {
  test::FakeAccountService service;
  service.answer(201, R"({"ok":true})", "abc");
  HttpRequest request;
  request.url = service.url() + "/v1/me";
  request.headers = {"Authorization: Bearer abc"};

  // The system's CAs do not know the test CA: no answer, and the request never reached the server.
  trust_http_test_certificate_authority("/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(account_http_client().send(request));
  EXPECT_TRUE(service.requests().empty());

  trust_http_test_certificate_authority(test::test_ca_file());
  auto answer = account_http_client().send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_THAT(service.requests(), testing::ElementsAre("GET /v1/me auth=ok"));

  HttpRequest plain = request;
  plain.url = "http://127.0.0.1:" + service.url().substr(std::string("https://127.0.0.1:").size()) + "/v1/me";
  EXPECT_FALSE(account_http_client().send(plain));
  EXPECT_EQ(service.requests().size(), 1u);

  test::HttpsRemote silent("tok", /*silent=*/true);
  HttpRequest stalled;
  stalled.url = "https://127.0.0.1:" + silent.url().substr(std::string("https://127.0.0.1:").size());
  const auto started = Clock::now();
  EXPECT_FALSE(account_http_client().send(stalled));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(9'500));
  EXPECT_LE(waited, std::chrono::milliseconds(20'000));
}

}  // namespace
}  // namespace tarvo::app
