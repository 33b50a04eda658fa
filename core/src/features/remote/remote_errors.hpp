#pragma once
// libgit2's network failures as the three remote codes, each with one diagnostic line on
// standard error.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

// libgit2's code and class by name ("Auth", "Net" …); unknown values GenericError / None.
std::string_view git_code_name(int code);
std::string_view git_class_name(int klass);

// Writes "[tarvo] remote <operation> failed: code=<name> class=<name> msg=<message>" and
// answers `remote_auth` for an authentication failure, `remote_push_failed` for any other
// failure of "push", `remote_unreachable` for the rest. The detail of the answer is the message.
Error map_remote_error(std::string_view operation, const GitFailure& failure);

// refs/heads/x → x, refs/tags/x → x, anything else unchanged.
std::string short_ref_name(std::string_view name);

}  // namespace tarvo::core
