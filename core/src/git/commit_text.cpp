#include "git/commit_text.hpp"

#include <fmt/format.h>

namespace tarvo::core {

std::string signature_line(std::string_view header, const git_signature& signature) {
  int offset = signature.when.offset;
  const char sign = offset < 0 || signature.when.sign == '-' ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The seconds as libgit2 prints them (an unsigned 32-bit count).
  return fmt::format("{}{} <{}> {} {}{:02}{:02}\n", header, signature.name, signature.email,
                     static_cast<unsigned>(signature.when.time), sign, offset / 60, offset % 60);
}

std::string commit_text(const git_oid& tree, std::span<const git_oid> parents, const git_signature& signature,
                        std::string_view message) {
  std::string text = fmt::format("tree {}\n", git_oid_tostr_s(&tree));
  for (const git_oid& parent : parents) text += fmt::format("parent {}\n", git_oid_tostr_s(&parent));
  text += signature_line("author ", signature);
  text += signature_line("committer ", signature);
  text.push_back('\n');
  text.append(message);
  return text;
}

}  // namespace tarvo::core
