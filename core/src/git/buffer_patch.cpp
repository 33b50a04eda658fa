#include "git/buffer_patch.hpp"

#include "git/git_call.hpp"

namespace tarvo::core {

Result<std::vector<PatchLine>> buffer_patch_lines(std::string_view old_text, std::string_view new_text) {
  auto patch = TRY(git_out("diff", git_patch_from_buffers, old_text.data(), old_text.size(), nullptr,
                           new_text.data(), new_text.size(), nullptr, nullptr));
  std::vector<PatchLine> lines;
  const std::size_t hunks = git_patch_num_hunks(patch.get());
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t count = 0;
    if (git_patch_get_hunk(&hunk, &count, patch.get(), h) != 0) return git_failure("hunk");
    for (std::size_t l = 0; l < count; ++l) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch.get(), h, l) != 0) return git_failure("hunk line");
      lines.push_back(PatchLine{line->origin, std::string(line->content, line->content_len)});
    }
  }
  return lines;
}

}  // namespace tarvo::core
