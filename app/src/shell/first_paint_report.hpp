#pragma once
// A diagnostic for timing the start: once the page's first view has been painted, a line on
// standard error and a callback (the program quits). Off unless asked for. Uses nothing but
// WebKit, so that the bare reference window of the benchmarks reports the same way.

#include <webkit2/webkit2.h>

namespace tarvo::app::shell {

// The line written when the page's first frame has been painted.
inline constexpr const char* kFirstPaintLine = "first paint\n";

// Adds a script in a world of its own (the page cannot see it) that reports the second
// animation frame after the document's scripts have run: by then the first frame of the view
// they built has been painted. `on_painted(data)` runs once, on the main thread, after the line.
void report_first_paint(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data);

}  // namespace tarvo::app::shell
