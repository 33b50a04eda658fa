#pragma once
// The page's first painted frame, seen from the shell: a callback once it has been painted, and
// for timing the start a line on standard error. Uses nothing but WebKit, so that the bare
// reference window of the benchmarks reports the same way.

#include <webkit2/webkit2.h>

namespace tarvo::app::shell {

// The line written when the page's first frame has been painted.
inline constexpr const char* kFirstPaintLine = "first paint\n";

// Adds a script in a world of its own (the page cannot see it) that reports the second
// animation frame after the document's scripts have run: by then the first frame of the view
// they built has been painted. `on_painted(data)` runs once, on the main thread. One watch per
// content manager.
void watch_first_paint(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data);

// The same, with kFirstPaintLine written to standard error just before `on_painted`.
void report_first_paint(WebKitUserContentManager* manager, void (*on_painted)(void* data), void* data);

// Writes kFirstPaintLine to standard error at once.
void write_first_paint_line();

}  // namespace tarvo::app::shell
