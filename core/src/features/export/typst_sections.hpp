#pragma once
// The sections of the exported document around its body: the title block with the document
// and company facts, the revision history and the verification annex with its commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/frontmatter/meta.hpp"
#include "features/export/export_strings.hpp"
#include "lifecycle/version_history.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::core {

// The facts of the signed release that the annex prints.
struct ReleaseFacts {
  std::string content_sha256;
  std::string approver_name;
  std::string approver_role;
  std::string fingerprint;  // "SHA256:…"
  std::int64_t signed_at = 0;
};

void write_title_block(std::string& buffer, const DocumentMeta& meta, const CompanySettings& company,
                       const ExportStrings& strings);

// Writes nothing for an empty list (newest version first).
void write_revision_history(std::string& buffer, const ExportStrings& strings, const std::vector<VersionEntry>& versions);

void write_verification_annex(std::string& buffer, const ExportStrings& strings, const ReleaseFacts& facts,
                              const std::vector<std::string>& approver_names, std::string_view release_tag,
                              std::string_view document_file_name);

// "YYYY-MM-DD HH:MM UTC" of Unix seconds (proleptic Gregorian, before 1970 too).
std::string utc_minute_text(std::int64_t seconds);

// The three commands of the annex, each variable part quoted for a POSIX shell.
std::string annex_show_command(std::string_view release_tag);
std::string annex_hash_command(std::string_view document_file_name);
std::string annex_signature_command(std::string_view approver_name);

}  // namespace tarvo::core
