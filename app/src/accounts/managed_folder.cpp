/*
 * Works out where a company's clone belongs on this device and judges whether a given path is such
 * a folder. app_data_folder picks the base, company_folder_name turns the company's name into one
 * path component, and managed_company_folder joins them; no folder is created or deleted here. The
 * functions that take an AppConfig work on the object in memory, so a caller that changes it must
 * also save it. Shared between threads are the data home override, behind a mutex, and the ICU
 * functions, looked up once per process.
 */
#include "accounts/managed_folder.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "base/shared_library.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCompaniesFolder = "companies";
constexpr std::string_view kFallbackName = "company";

std::mutex& override_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<fs::path>& data_home_override() {
  static std::optional<fs::path> folder;
  return folder;
}

// ICU's character properties, loaded when a company folder is first named. ICU's functions carry
// its major version in their names (the header renames u_charType to u_charType_72), so the
// names looked up are the header's own, spelled out by the preprocessor.
#define TARVO_SPELLED(name) #name
// The second macro is needed because # does not expand its argument: with ICU 72 headers this
// gives "u_charType_72", while TARVO_SPELLED(u_charType) alone would give "u_charType".
#define TARVO_ICU_NAME(name) TARVO_SPELLED(name)

struct IcuApi {
  decltype(&u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&u_charType) char_type = nullptr;
  std::string error;  // empty when every function was found
};

// The static is initialised once, even when threads race for it. A failed load is remembered too,
// so later calls answer the same error without trying again.
const IcuApi& icu_api() {
  static const IcuApi api = [] {
    IcuApi found;
    core::SharedLibrary library("libicuuc.so." TARVO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
    library.bind(found.has_binary_property, TARVO_ICU_NAME(u_hasBinaryProperty));
    library.bind(found.char_type, TARVO_ICU_NAME(u_charType));
    found.error = library.error();
    return found;
  }();
  return api;
}

// Must not be called while icu.error is set, since the function pointers may then be null.
bool keeps(const IcuApi& icu, char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (icu.has_binary_property(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = icu.char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Each character that is not kept becomes its own dash and runs are not merged: "Müller & Co." is
// lowered, turns into "müller---co-" and ends as "müller---co".
AppResult<std::string> company_folder_name(std::string_view company_name) {
  const IcuApi& icu = icu_api();
  if (!icu.error.empty()) return file_failure(icu.error);
  const std::string lower = core::to_lower_unicode(company_name);
  std::string out;
  for (std::size_t pos = 0; pos < lower.size();) {
    const core::Utf8Sequence seq = core::decode_utf8(lower, pos);
    if (seq.valid && keeps(icu, seq.code_point)) {
      out.append(lower, pos, seq.length);
    } else {
      out += '-';
    }
    // Advances at least one byte, so that a malformed sequence of length 0 cannot stall the loop.
    pos += std::max<std::size_t>(seq.length, 1);
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return std::string(kFallbackName);
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

AppResult<fs::path> app_data_folder() {
  {
    std::lock_guard guard(override_lock());
    // The override wins over both environment variables, and the lock is held while the path is
    // copied out.
    if (data_home_override()) return *data_home_override() / kAppIdentifier;
  }
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / kAppIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "share" / kAppIdentifier;
  }
  return file_failure("the data folder is unknown: neither XDG_DATA_HOME nor HOME is set");
}

AppResult<fs::path> managed_company_folder(std::string_view company_name) {
  auto base = app_data_folder();
  if (!base) return base;
  auto name = company_folder_name(company_name);
  if (!name) return app_fail(std::move(name).error());
  return *base / kCompaniesFolder / *name;
}

AppResult<fs::path> managed_companies_root() {
  auto base = app_data_folder();
  if (!base) return base;
  return *base / kCompaniesFolder;
}

// Answers false whenever something cannot be resolved, for instance when the companies folder does
// not exist yet. symlink_status looks at the entry itself, so a link to a directory is refused,
// while links higher up in the path are resolved before the parents are compared. A path with a
// trailing slash has an empty filename and is refused too.
bool is_managed_company_folder(const fs::path& folder) {
  auto root = managed_companies_root();
  if (!root) return false;
  const fs::path name = folder.filename();
  if (name.empty() || name.string().starts_with('.')) return false;
  std::error_code error;
  if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return false;
  const fs::path parent = fs::canonical(folder.parent_path(), error);
  if (error) return false;
  const fs::path resolved_root = fs::canonical(*root, error);
  if (error) return false;
  return parent == resolved_root;
}

fs::path wipe_aside_folder(const fs::path& folder) {
  return folder.parent_path() / ("." + folder.filename().string() + ".wiping");
}

bool is_leftover_work_folder(std::string_view name) {
  if (!name.starts_with('.') || name.size() < 2) return false;
  // "..wiping" is 8 characters with nothing between the dots, so a real name starts at 9, as in
  // ".a.wiping".
  if (name.ends_with(".wiping") && name.size() > std::string_view("..wiping").size()) return true;
  // Searched from the end, because the company's part of the name may itself contain ".joining-";
  // position 0 would mean that part is missing.
  const std::size_t joining = name.rfind(".joining-");
  if (joining == std::string_view::npos || joining == 0) return false;
  const std::string_view hex = name.substr(joining + std::string_view(".joining-").size());
  return !hex.empty() && std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<fs::path> recorded_managed_folder(const AppConfig& config, std::string_view company_id) {
  for (const ManagedFolder& folder : config.managed_folders) {
    if (folder.company_id == company_id) return fs::path(folder.path);
  }
  return std::nullopt;
}

// Dropping the old entry first keeps at most one per company, which recorded_managed_folder relies
// on when it answers the first match.
void record_managed_folder(AppConfig& config, std::string_view company_id, const fs::path& folder) {
  forget_managed_folder(config, company_id);
  config.managed_folders.push_back(ManagedFolder{std::string(company_id), folder.string()});
}

void forget_managed_folder(AppConfig& config, std::string_view company_id) {
  std::erase_if(config.managed_folders, [&](const ManagedFolder& f) { return f.company_id == company_id; });
}

void set_data_home_for_tests(fs::path folder) {
  std::lock_guard guard(override_lock());
  data_home_override() = std::move(folder);
}

}  // namespace tarvo::app
