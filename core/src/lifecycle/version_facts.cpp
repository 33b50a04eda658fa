#include "lifecycle/version_facts.hpp"

#include <string_view>

#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo version facts 1
//   blob <40 hex digits>
//   <field> <length>:<bytes>        the fields that are set, in this order
//   sum <checksum_of every byte before this line>
// (base/counted_fields.hpp). The number in the first line changes whenever a head is read
// differently: files written by another reading then no longer check out.
constexpr std::string_view kHeader = "tarvo version facts 1\n";

struct Field {
  std::string_view name;
  std::optional<std::string> VersionFacts::*slot;
};
constexpr Field kFields[] = {
    {"status", &VersionFacts::status},         {"approved_at", &VersionFacts::approved_at},
    {"approved_by", &VersionFacts::approved_by}, {"retired_on", &VersionFacts::retired_on},
    {"retired_reason", &VersionFacts::retired_reason}, {"change_note", &VersionFacts::change_note},
};

}  // namespace

fs::path version_facts_file(git_repository* repo, const git_oid& blob) { return derived_file(repo, "versions", blob); }

std::optional<VersionFacts> load_version_facts(git_repository* repo, const git_oid& blob) {
  const auto record = read_derived_record(version_facts_file(repo, blob), kHeader, "blob", blob);
  if (!record) return std::nullopt;
  std::string_view rest = *record;

  VersionFacts facts;
  std::size_t next = 0;  // fields come in kFields' order, each at most once
  while (!rest.empty()) {
    const auto field = take_counted(rest);
    if (!field) return std::nullopt;
    while (next < std::size(kFields) && kFields[next].name != field->name) ++next;
    if (next == std::size(kFields)) return std::nullopt;
    facts.*kFields[next].slot = std::string(field->value);
    ++next;
  }
  return facts;
}

void store_version_facts(git_repository* repo, const git_oid& blob, const VersionFacts& facts) {
  const fs::path file = version_facts_file(repo, blob);
  if (file.empty()) return;
  std::string text(kHeader);
  text += "blob " + oid_text(blob) + "\n";
  for (const Field& field : kFields) put_counted_set(text, field.name, facts.*field.slot);
  close_with_sum(text);
  (void)write_derived_file(file, text);
}

}  // namespace tarvo::core
