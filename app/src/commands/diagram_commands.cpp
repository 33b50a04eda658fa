// The diagram sources of a document, which the front end renders to pictures (for the reader
// and for the PDF export, which receives them back in the same order).

#include "content/markdown/diagram_blocks.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"

namespace tarvo::app {
namespace {

}  // namespace

void register_diagram_commands(CommandRegistry& registry) {
  registry.add<DiagramSourcesArgs>("diagram_sources", [](const AppContext&, const DiagramSourcesArgs& args) {
    return answer(core::diagram_source_blocks(args.doc_path));
  });
}

}  // namespace tarvo::app
