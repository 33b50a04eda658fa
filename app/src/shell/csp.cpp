/*
 * Builds the page's policy text from fixed directives and the given script hashes.
 */
#include "shell/csp.hpp"

#include <fmt/format.h>

namespace tarvo::app::shell {

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "'self'";
  for (std::string_view hash : script_hashes) {
    // Hashes are added verbatim, so each must already carry its algorithm prefix and single
    // quotes, as the policy syntax requires.
    script_src += ' ';
    script_src += hash;
  }
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' {}: data: blob:; "
      "font-src 'self' data:; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; "
      "form-action 'none'",
      script_src, kRepoAssetScheme);
}

}  // namespace tarvo::app::shell
