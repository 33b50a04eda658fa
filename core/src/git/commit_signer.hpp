#pragma once
// What signs the commits the git layer writes. The git layer composes the unsigned commit
// text; the signer (the device key, one layer up) gives its armoured SSH signature.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

class CommitSigner {
 public:
  // The armoured SSH signature of the exact commit text in the namespace "git".
  virtual Result<std::string> sign_commit(std::string_view commit_text) const = 0;

 protected:
  CommitSigner() = default;
  CommitSigner(const CommitSigner&) = default;
  CommitSigner& operator=(const CommitSigner&) = default;
  ~CommitSigner() = default;
};

}  // namespace tarvo::core
