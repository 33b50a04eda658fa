#pragma once
// What a start of the program finishes of work that a crash or a kill cut short in the folder
// of joined companies: a wipe whose company folder was moved aside (the device is disconnected,
// the session ended, config.json cleaned, the aside folder deleted) and a join's unfinished
// clone. Nothing outside that folder is touched.

#include "frame/dispatcher.hpp"

namespace tarvo::app {

// Never fails: each leftover that cannot be removed gets one "[tarvo] " line on stderr and is
// tried again at the next start.
void finish_interrupted_wipes(const AppContext& app);

}  // namespace tarvo::app
