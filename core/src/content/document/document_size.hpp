#pragma once
// The largest document the program opens, edits or stores. Above it a body takes longer to
// parse, render and show than anyone waits for a page, so it is refused at once, before it is
// read; long tables and data belong in an attached file.

#include <cstdint>

namespace tarvo::core {

inline constexpr std::uintmax_t kMaxDocumentBytes = 1024 * 1024;

}  // namespace tarvo::core
