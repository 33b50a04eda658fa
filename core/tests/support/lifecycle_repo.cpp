#include "support/lifecycle_repo.hpp"

namespace tarvo::test {

LifecycleRepo::LifecycleRepo(const std::string& role, std::vector<Person> others) : others_(std::move(others)) {
  builder().with_device_signer("Ada", role, "ada@example.com");
  builder().sign_commits(builder().device_key(), "Ada").commit_file("README.md", "# QMS\n", "Initialize");
  std::vector<core::Signer> roster{device_signer()};
  for (const Person& person : others_) roster.push_back(person.entry);
  builder().commit_roster(roster);
}

void LifecycleRepo::commit_roster(const std::vector<core::Signer>& roster) {
  builder().on_main([&] { builder().commit_roster(roster); });
}

void LifecycleRepo::commit_policy(const std::string& required_role, std::uint32_t required_count) {
  builder().on_main([&] { builder().commit_policy(required_role, required_count); });
}

}  // namespace tarvo::test
