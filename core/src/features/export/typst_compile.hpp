#pragma once
// The compile of the export's Typst project to PDF/A-2b. The engine runs in a Node.js process
// of its own, started per export with a fixed argument list and no shell: main.typ and the
// extra files go in on its standard input, the PDF comes back on its standard output.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "features/export/typst_body.hpp"

namespace tarvo::core {

struct TypstEngine {
  std::filesystem::path node;    // the Node.js program; a bare name is looked up in PATH
  std::filesystem::path helper;  // the helper script (tools/typst_export/compile_pdf.mjs)
  std::chrono::seconds time_limit{120};
};

// TARVO_NODE (else "node") and TARVO_TYPST_HELPER (else the helper the build installed).
TypstEngine default_typst_engine();

// The PDF bytes, or `export_failed` whose detail says why: the engine's error messages joined
// by "; ", or what was missing (Node.js, the helper) or went wrong with the process.
Result<std::string> compile_typst_pdf(const std::string& source, const std::vector<ExportFile>& files,
                                      const TypstEngine& engine = default_typst_engine());

}  // namespace tarvo::core
