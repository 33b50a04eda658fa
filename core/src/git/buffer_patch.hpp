#pragma once
// git's line patch of two in-memory texts, as plain values.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

struct PatchLine {
  char origin = ' ';    // git's line origin: ' ', '+', '-', or one of the end-of-file notices
  std::string content;  // the line's bytes as the patch holds them, line end included
};

// Every line of every hunk of the patch from `old_text` to `new_text`, in order. `git_failed`.
Result<std::vector<PatchLine>> buffer_patch_lines(std::string_view old_text, std::string_view new_text);

}  // namespace tarvo::core
