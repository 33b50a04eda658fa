#pragma once
// The web view's two URI schemes: the embedded front end, and images of the open repository.

#include <webkit2/webkit2.h>

#include "frame/device_config.hpp"

namespace tarvo::app::shell {

// Registers both schemes on `context`. The repository-image scheme reads the open
// repository from config.json in `config_folder`, which must outlive the context.
void register_schemes(WebKitWebContext* context, const ConfigFolder* config_folder);

}  // namespace tarvo::app::shell
