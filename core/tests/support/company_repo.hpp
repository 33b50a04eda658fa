#pragma once
// Helpers for the company and repository-creation tests: the git command as the judge of what
// the core committed (git_in, commit_subjects, commit_author, allowed_signers_from_roster,
// git_verify_commit), declared with the repository builder in support/test_repo.hpp.

#include "support/test_repo.hpp"
