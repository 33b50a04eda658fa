// The PDF export: the save dialog first, then the release PDF rendered on the blocking pool,
// written atomically to the chosen place and opened with the system's PDF viewer.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "frame/file_services.hpp"
#include "features/export/export_strings.hpp"
#include "features/export/release_pdf.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr auto kExportFailed = core::CoreErrorCode::export_failed;

using Chosen = std::optional<fs::path>;

CommandOutcome export_pdf(const AppContext& app, const ExportPdfArgs& args) {
  FilePicker* picker = app.services.find<FilePicker>();
  if (picker == nullptr) return app_fail(kExportFailed);

  Chosen target;
  try {
    target = app.pools->run_blocking([picker, name = args.file_name] { return picker->choose_save_path(name, "PDF", "pdf"); });
  } catch (...) {
    return app_fail(kExportFailed);
  }
  if (!target) return std::string(kJsonNull);

  core::Result<std::string> pdf = core::fail(core::CoreErrorCode::export_failed);
  try {
    pdf = app.pools->run_blocking([path = fs::path(args.doc_path), strings = args.strings, diagrams = args.diagrams] {
      return core::render_release_pdf(path, strings, diagrams);
    });
  } catch (...) {
    return app_fail(kExportFailed);
  }
  if (!pdf) return app_fail(pdf.error());
  if (!core::write_file_atomic(*target, *pdf)) return app_fail(kExportFailed);

  // The file is written: whether a viewer could be started does not change the answer.
  if (FileOpener* opener = app.services.find<FileOpener>()) (void)opener->open_file(*target);
  return to_json(target->string());
}

}  // namespace

void register_export_commands(CommandRegistry& registry) {
  registry.add_record_reader<core::ExportStrings>(RecordKind::export_strings, [](const nlohmann::json& value) {
    return record_read(core::read_export_strings(value));
  });
  registry.add<ExportPdfArgs>("export_pdf", export_pdf);
}

}  // namespace tarvo::app
