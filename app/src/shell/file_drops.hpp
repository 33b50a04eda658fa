#pragma once
// Files dragged onto the window from outside the program. The shell takes the drop itself
// instead of letting the web view open the file: every dropped local file is granted to the
// import commands first, then the page hears the drag's course (enter, over, leave) and the
// drop with the absolute paths, as a `tarvo:drag-drop` event on its window.

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "frame/file_services.hpp"

namespace tarvo::app::shell {

// The script that tells the page of one drag event: `type` is enter, over, leave or drop;
// `paths` go with a drop only.
std::string drag_drop_script(std::string_view type, const std::vector<std::string>& paths = {});

// Connects the drop handling to the window's web view for the view's lifetime; `grants` must
// outlive the view.
void forward_file_drops(WebKitWebView* view, ImportGrants& grants);

}  // namespace tarvo::app::shell
