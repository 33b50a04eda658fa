#pragma once
// The folders the program manages for a company it joined: where a join clones to, and how
// config.json names the one folder per company that a wipe may delete.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "frame/device_config.hpp"
#include "error/app_error.hpp"

namespace tarvo::app {

// Any text as a folder name: lower-cased, every character that is neither alphabetic nor
// numeric one "-", "-" trimmed at both ends, "company" when nothing remains. Fails only when
// the Unicode library cannot be loaded, answering why.
AppResult<std::string> company_folder_name(std::string_view company_name);

// The user's data folder for the program: $XDG_DATA_HOME/com.kelbrin.tarvo, else
// ~/.local/share/com.kelbrin.tarvo; the failure answers the reason when neither variable helps.
AppResult<std::filesystem::path> app_data_folder();

// <app_data_folder>/companies/<company_folder_name>.
AppResult<std::filesystem::path> managed_company_folder(std::string_view company_name);

// <app_data_folder>/companies: the only folder whose children the program ever deletes.
AppResult<std::filesystem::path> managed_companies_root();

// Whether `folder` is a real folder (no link) directly inside the companies folder, both
// compared by their resolved paths; a name beginning with "." (the program's own hidden work
// folders) does not count.
bool is_managed_company_folder(const std::filesystem::path& folder);

// The hidden name a wipe moves a company folder to before deleting it: ".<name>.wiping" beside
// it, the same for every attempt, so that a later attempt or the next start finds and finishes it.
std::filesystem::path wipe_aside_folder(const std::filesystem::path& folder);
// Whether a name is one of the program's hidden work folders in the companies folder: a wipe's
// aside folder or a join's unfinished clone (".<name>.joining-<hex>").
bool is_leftover_work_folder(std::string_view name);

// The folder recorded for the company, if any.
std::optional<std::filesystem::path> recorded_managed_folder(const AppConfig& config, std::string_view company_id);
// Records (or replaces) the company's folder.
void record_managed_folder(AppConfig& config, std::string_view company_id, const std::filesystem::path& folder);
void forget_managed_folder(AppConfig& config, std::string_view company_id);

// Stands in for $XDG_DATA_HOME in this process (the testing driver only).
void set_data_home_for_tests(std::filesystem::path folder);

}  // namespace tarvo::app
