#pragma once
// The repository builder's steps through the commands: the requests that make a QMS repository,
// a draft and a release as a device would, for the in-process harness and for tarvo-invoke
// alike. What the commands made is then judged with the builder's git helpers
// (support/test_repo.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_harness.hpp"  // beside this file
#include "support/test_repo.hpp"

namespace tarvo::test {

// {"cmd": command, "args": args}: one request as the driver reads it.
inline nlohmann::json request(const std::string& command, const nlohmann::json& args) {
  return nlohmann::json{{"cmd", command}, {"args", args}};
}

// A new repository at `repo` for `company`, this device's admin named `your_name`.
inline nlohmann::json create_repository_request(const std::filesystem::path& repo, const std::string& company,
                                                const std::string& your_name) {
  return request("create_repository", {{"path", repo.string()}, {"companyName", company}, {"yourName", your_name}});
}

// A new draft (POL-001 for the first policy), created on `created`, in English.
inline nlohmann::json new_document_request(const std::filesystem::path& repo, const std::string& doc_type = "POL",
                                           const std::string& title = "Quality policy",
                                           const std::string& created = "2024-02-01") {
  return request("new_document", {{"path", repo.string()},
                                  {"docType", doc_type},
                                  {"title", title},
                                  {"created", created},
                                  {"locale", "en"}});
}

// The release of the draft `doc` on 2024-03-01, signed at `signed_at`.
inline nlohmann::json release_request(const std::filesystem::path& repo, const std::filesystem::path& doc,
                                      std::int64_t signed_at = kMarch1Noon) {
  return request("release_document", {{"repoPath", repo.string()},
                                      {"docPath", doc.string()},
                                      {"releasedOn", std::string(kReleaseDate)},
                                      {"signedAt", signed_at}});
}

// A repository with the draft POL-001 "Quality policy" checked out.
inline std::vector<nlohmann::json> policy_draft_requests(const std::filesystem::path& repo, const std::string& company,
                                                         const std::string& your_name) {
  return {create_repository_request(repo, company, your_name), new_document_request(repo)};
}

// The same with POL-001 released as version 1.0.
inline std::vector<nlohmann::json> released_policy_requests(const std::filesystem::path& repo,
                                                            const std::string& company, const std::string& your_name,
                                                            std::int64_t signed_at = kMarch1Noon) {
  std::vector<nlohmann::json> requests = policy_draft_requests(repo, company, your_name);
  requests.push_back(release_request(repo, repo / "POL-001.md", signed_at));
  return requests;
}

// Runs the requests on one device in process; each must answer ok. The answers, in order.
inline std::vector<nlohmann::json> call_all(CommandHarness& device, const std::vector<nlohmann::json>& requests) {
  std::vector<nlohmann::json> answers;
  for (const nlohmann::json& r : requests) {
    answers.push_back(device.call(r["cmd"].get<std::string>(), r["args"]));
    EXPECT_TRUE(answers.back().contains("ok")) << answers.back().dump();
  }
  return answers;
}

}  // namespace tarvo::test
