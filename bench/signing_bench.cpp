// Signing and verifying SSH signatures, with OpenSSH's `ssh-keygen -Y verify` (one process per
// signature, as a shell-out design would pay) as the reference.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trust/signing/ssh_key.hpp"
#include "trust/signing/sshsig.hpp"

extern char** environ;

namespace {

using namespace tarvo::core;

// An approval payload of the usual size.
const std::string kPayload =
    R"({"schema":1,"doc_id":"PRO-012","version":"2.1","content_sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","approver_name":"Ann Approver","approver_role":"approver","signed_at":1767225600})";

void BM_SignMessage(benchmark::State& state) {
  const DeviceKey key = generate_device_key();
  for (auto _ : state) benchmark::DoNotOptimize(sign_message(key, kApprovalNamespace, kPayload));
}
BENCHMARK(BM_SignMessage);

void BM_ReadAndVerifySignature(benchmark::State& state) {
  const DeviceKey key = generate_device_key();
  const std::string armoured = sign_message(key, kApprovalNamespace, kPayload).value();
  for (auto _ : state) {
    auto signature = read_signature(armoured);
    benchmark::DoNotOptimize(signature && verify_signature(signature_public_key(*signature), kApprovalNamespace,
                                                           kPayload, *signature));
  }
}
BENCHMARK(BM_ReadAndVerifySignature);

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void BM_SshKeygenVerifyProcess(benchmark::State& state) {
  const DeviceKey key = generate_device_key();
  char folder_template[] = "/tmp/tarvo-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(folder_template);
  write(dir / "allowed", "bench@example.com " + public_key_text(key.public_key()) + "\n");
  write(dir / "message", kPayload);
  write(dir / "message.sig", sign_message(key, kApprovalNamespace, kPayload).value());

  const std::vector<std::string> args = {"ssh-keygen", "-Y", "verify", "-f", (dir / "allowed").string(),
                                         "-I", "bench@example.com", "-n", std::string(kApprovalNamespace),
                                         "-s", (dir / "message.sig").string()};
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir / "message").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "ssh-keygen", &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ssh-keygen -Y verify failed");
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SshKeygenVerifyProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
