#pragma once
// After a sync on an administrator's device: the roles invited members' devices wrote for
// themselves, signed as the account service lists them, and brought to the company remote.

#include <string>

#include "frame/dispatcher.hpp"

namespace tarvo::app {

// Does nothing on a device that is no admin of the repository, in a repository bound to no
// account service, or when no entry waits for its role. A service that cannot be asked, or any
// failure, leaves everything as it is, with one "[tarvo] " line on standard error: the sync
// it follows has succeeded either way.
void confirm_invited_roles(const AppContext& app, const std::string& repo);

}  // namespace tarvo::app
