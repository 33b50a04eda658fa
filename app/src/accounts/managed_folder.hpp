#pragma once
// The folders the program manages for a company it joined: where a join clones to, and how
// config.json names the one folder per company that a wipe may delete.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device_config.hpp"

namespace tarvo::app {

// Any text as a folder name: lower-cased, every character that is neither alphabetic nor
// numeric one "-", "-" trimmed at both ends, "company" when nothing remains. Fails only when
// the Unicode library cannot be loaded, saying so.
std::expected<std::string, std::string> company_folder_name(std::string_view company_name);

// The user's data folder for the program: $XDG_DATA_HOME/com.kelbrin.tarvo, else
// ~/.local/share/com.kelbrin.tarvo; the reason when neither variable helps.
std::expected<std::filesystem::path, std::string> app_data_folder();

// <app_data_folder>/companies/<company_folder_name>.
std::expected<std::filesystem::path, std::string> managed_company_folder(std::string_view company_name);

// The folder recorded for the company, if any.
std::optional<std::filesystem::path> recorded_managed_folder(const AppConfig& config, std::string_view company_id);
// Records (or replaces) the company's folder.
void record_managed_folder(AppConfig& config, std::string_view company_id, const std::filesystem::path& folder);
void forget_managed_folder(AppConfig& config, std::string_view company_id);

// Stands in for $XDG_DATA_HOME in this process (the testing driver only).
void set_data_home_for_tests(std::filesystem::path folder);

}  // namespace tarvo::app
