#pragma once
// The trusted state's two records, apart from the chain walk, so the rule that judges one commit
// can name them without the walk that calls it.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::core {

// Where the trusted roster and company settings stand: the blob each was last accepted with
// (none: no such file is trusted), and the roster entries (by index) that joined by themselves
// with a role above reader: they count as "reader" until an administrator signs their role.
struct TrustedRecords {
  std::optional<git_oid> roster;
  std::optional<git_oid> company;
  std::vector<std::uint32_t> readers;

  bool operator==(const TrustedRecords& other) const;
};

}  // namespace tarvo::core
