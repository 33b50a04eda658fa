#include "support/draft_repo.hpp"

namespace tarvo::test {

DraftRepo::DraftRepo() { builder().commit_file("README.md", "# QMS\n", "Initialize").allow_device_key(); }

}  // namespace tarvo::test
