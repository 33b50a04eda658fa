#pragma once
// Whether a tag under a document's release folder can be a release at all.

#include <string_view>

namespace tarvo::core {

// A tag "release/<doc id>/<version>" can be a release when its version is decimal parts between
// dots ("1.0", "2.10") and its message reads as a release record. Whether the record is genuine
// is verification's question, not this one's.
bool is_release_tag(std::string_view version, std::string_view message);

}  // namespace tarvo::core
