// The three ways to the settings file: working folder, as released, and the writer.

#include <system_error>

#include "trust/company/company_settings.hpp"
#include "trust/company/released_file.hpp"
#include "git/repository.hpp"
#include "base/fs.hpp"

namespace tarvo::core {

namespace {

Result<CompanySettings> read_company_file_at(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kCompanyFileName;
  // Only "not found" means defaults; a folder of that name or a refused read is a failure.
  std::error_code ec;
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
    return default_company_settings();
  }
  const std::string bytes = TRY(read_file_bytes(file));
  return parse_company_settings(bytes);
}

}  // namespace

Result<CompanySettings> read_company_file(RepoSession& session) { return read_company_file_at(TRY(session.root())); }

Result<CompanySettings> load_company_settings(RepoSession& session) {
  return session.once<CompanySettings>([&]() -> Result<CompanySettings> {
    auto repo = session.repository();
    if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
    auto released = TRY(read_released_file(*repo, kCompanyFileName));
    // An invalid committed file is an error, never replaced by the working folder's copy.
    if (released) return parse_company_settings(*released);
    return read_company_file_at(TRY(session.root()));
  });
}

Result<void> write_company_file(RepoSession& session, const CompanySettings& settings) {
  const std::filesystem::path root = TRY(session.root());
  return write_file_atomic(root / kCompanyFileName, company_settings_json(settings));
}

}  // namespace tarvo::core
