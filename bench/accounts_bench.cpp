// The account status and the code sign-in through the command dispatcher, against the stateful
// account service on 127.0.0.1, beside the same requests made with the curl command: GET /v1/me
// for the status; for the sign-in the code request, the code verification and the device-key
// registration.
//
//   accounts_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/credential_store.hpp"
#include "frame/command_driver.hpp"
#include "frame/dispatcher.hpp"
#include "features/accounts/account_service.hpp"
#include "net/http_client.hpp"
#include "frame/pools.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/device_key.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using nlohmann::json;

constexpr const char* kEmail = "ana@northwind.test";

struct World {
  test::AccountService service{{"--code-requests-per-minute", "1000000"}};
  test::TempDir dir;
  core::MemoryCredentialStore store;
  app::Pools pools{2, 2};
  app::AppContext context;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::string token;
  std::string public_key;

  World() {
    core::set_account_service_addresses_for_tests(service.url(), std::string(core::kStagingAccountBase));
    app::trust_http_test_certificate_authority(test::test_ca_file());
    core::add_trusted_issuer_for_tests(service.issuer_key());
    service.control("account", {{"email", kEmail}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
    context.config_folder = dir / "config";
    context.credentials = &store;
    context.pools = &pools;
    app::CommandRegistry registry;
    app::register_all_commands(registry);
    dispatcher = std::make_unique<app::Dispatcher>(context, std::move(registry));
    const auto created = call("create_repository", {{"path", repo().string()}, {"companyName", "Northwind Tools"},
                                                    {"yourName", "Ana Admin"}});
    public_key = created["ok"]["public_key"];
    if (!sign_in().contains("ok")) std::abort();
    token = read_session_token();
  }

  fs::path repo() const { return dir / "qms"; }
  json call(const std::string& command, const json& args) {
    return json::parse(app::drive_request(*dispatcher, json{{"cmd", command}, {"args", args}}.dump()));
  }
  json sign_in() {
    call("request_login_code", {{"repoPath", repo().string()}, {"email", kEmail}, {"locale", "en"}});
    return call("verify_login_code",
                {{"repoPath", repo().string()}, {"email", kEmail}, {"code", service.last_code(kEmail)}});
  }
  std::string read_session_token() {
    auto text = store.read(core::kCredentialService, "tarvo-account-session");
    if (!text || !*text) std::abort();
    return json::parse(**text)["token"];
  }
  // One curl process; the bearer reaches it through a header file, never its command line.
  void curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "--cacert", test::test_ca_file().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (test::run(argv).exit_code != 0) std::abort();
  }
  std::string bearer_file() {
    const fs::path file = dir / "bearer.txt";
    if (!fs::exists(file)) test::write_file(file, "Authorization: Bearer " + token + "\n");
    return file.string();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_AccountStatus_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (w.call("accounts_status", {{"repoPath", w.repo().string()}})["ok"]["signed_in"] != true) {
      state.SkipWithError("not signed in");
    }
  }
}
BENCHMARK(BM_AccountStatus_Tarvo)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_AccountStatus_Curl(benchmark::State& state) {
  World& w = world();
  const std::string header = "@" + w.bearer_file();
  for (auto _ : state) w.curl({"-H", header, w.service.url() + "/v1/me"});
}
BENCHMARK(BM_AccountStatus_Curl)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_CodeSignIn_Tarvo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (!w.sign_in().contains("ok")) state.SkipWithError("sign-in failed");
  }
}
BENCHMARK(BM_CodeSignIn_Tarvo)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_CodeSignIn_Curl(benchmark::State& state) {
  World& w = world();
  const std::string json_type = "Content-Type: application/json";
  const std::string header = "@" + w.bearer_file();
  const std::string key_body = json{{"label", "Ana Admin (linux)"}, {"publicKey", w.public_key}}.dump();
  for (auto _ : state) {
    w.curl({"-H", json_type, "--data-binary", json{{"email", kEmail}, {"locale", "en"}}.dump(),
            w.service.url() + "/v1/auth/code/request"});
    const std::string code = w.service.last_code(kEmail);
    w.curl({"-H", json_type, "--data-binary",
            json{{"code", code}, {"deviceLabel", "Ana Admin (linux)"}, {"email", kEmail}}.dump(),
            w.service.url() + "/v1/auth/code/verify"});
    w.curl({"-H", json_type, "-H", header, "--data-binary", key_body, w.service.url() + "/v1/devices/keys"});
  }
}
BENCHMARK(BM_CodeSignIn_Curl)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
