#pragma once
// The PDF of a released (or retired) document: refused unless its release verifies, then the
// document, company, release record, images, diagrams and revision history written as one
// Typst source and compiled to PDF/A-2b. Reads the working tree and repository; writes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "features/export/export_strings.hpp"
#include "features/export/typst_compile.hpp"

namespace tarvo::core {

// The Typst project of a document, before compiling.
struct ReleaseTypstProject {
  std::string source;
  std::vector<ExportFile> files;
};

// Every check and fact of the export, up to the compile. `not_released`, `release_unverified`,
// and the errors of reading the document, the repository and the company file.
Result<ReleaseTypstProject> build_release_typst(const std::filesystem::path& document_path,
                                                const ExportStrings& strings, const std::vector<std::string>& diagrams);

// build_release_typst, then the compile (`export_failed`).
Result<std::string> render_release_pdf(const std::filesystem::path& document_path, const ExportStrings& strings,
                                       const std::vector<std::string>& diagrams,
                                       const TypstEngine& engine = default_typst_engine());

// The display width in points of an asset the PDF can embed (svg, png, jpg, gif, webp by the
// path's extension, bitmaps recognised by content); none for any other.
std::optional<double> usable_export_image(std::string_view asset_path, std::string_view bytes);

}  // namespace tarvo::core
