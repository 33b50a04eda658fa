#pragma once
// The front end's permission list: the shell operations that the page may call, by service.
// Everything not listed is refused. The commands of the core are not on it: they reach the
// dispatcher without this check.

#include <span>
#include <string_view>

namespace tarvo::app::shell {

struct ServicePermissions {
  std::string_view service;
  std::span<const std::string_view> operations;
};

std::span<const ServicePermissions> permission_list();

// Whether "<service>.<operation>" is allowed.
bool is_allowed(std::string_view service, std::string_view operation);

}  // namespace tarvo::app::shell
