#pragma once
// The record of the remote commands: RemoteStatus.

#include <optional>
#include <string>

#include "frame/json_writer.hpp"

namespace tarvo::app {

struct RemoteStatus {
  std::optional<std::string> url;
  bool credential_set = false;
  std::optional<std::string> username;
};

// url, credential_set, username.
void write_json(JsonWriter& w, const RemoteStatus& status);

}  // namespace tarvo::app
