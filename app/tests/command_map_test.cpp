// The front end's typed command map (ui/src/generated/commands.ts) is generated from the
// command catalogue: this test writes the text the catalogue gives and fails while the
// committed file differs. To rewrite the file: TARVO_WRITE_GENERATED=1 app_command_map_test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "dispatcher.hpp"

namespace tarvo::app {
namespace {

std::string_view record_type(RecordKind kind) {
  switch (kind) {
    case RecordKind::record_facts: return "RecordFacts";
    case RecordKind::company_settings: return "CompanySettings";
    case RecordKind::export_strings: return "ExportStrings";
    case RecordKind::convert_image_payload: return "ConvertImagePayload";
    case RecordKind::none: break;
  }
  return "never";
}

// One argument as a TypeScript property.
std::string property(const ArgSpec& arg) {
  const std::string key(arg.key);
  switch (arg.kind) {
    case ArgKind::text:
    case ArgKind::path: return key + ": string";
    case ArgKind::optional_text: return key + "?: string | null";
    case ArgKind::integer: return key + ": number";
    case ArgKind::boolean: return key + ": boolean";
    case ArgKind::texts:
    case ArgKind::paths: return key + ": string[]";
    case ArgKind::record: return key + ": " + std::string(record_type(arg.record));
    case ArgKind::optional_record: return key + "?: " + std::string(record_type(arg.record)) + " | null";
    case ArgKind::record_list: return key + ": " + std::string(record_type(arg.record)) + "[]";
  }
  return key + ": never";
}

std::string command_map_typescript() {
  std::string out =
      "// Generated from the command catalogue by app_command_map_test; do not edit.\n"
      "// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test\n"
      "\n"
      "/** Record arguments: objects read by the core's record readers. */\n"
      "export type RecordFacts = Record<string, unknown>\n"
      "export type CompanySettings = Record<string, unknown>\n"
      "export type ExportStrings = Record<string, unknown>\n"
      "export type ConvertImagePayload = Record<string, unknown>\n"
      "\n"
      "/** Each command's arguments, by command name. */\n"
      "export interface CommandArgs {\n";
  for (const CommandSpec& spec : command_catalogue()) {
    out += "  " + std::string(spec.name) + ": ";
    if (spec.args.empty()) {
      out += "Record<string, never>\n";
      continue;
    }
    out += "{ ";
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      if (i > 0) out += "; ";
      out += property(spec.args[i]);
    }
    out += " }\n";
  }
  out +=
      "}\n"
      "\n"
      "export type CommandName = keyof CommandArgs\n"
      "\n"
      "/** Every command name, in catalogue order. */\n"
      "export const commandNames: readonly CommandName[] = [\n";
  for (const CommandSpec& spec : command_catalogue()) out += "  '" + std::string(spec.name) + "',\n";
  out += "]\n";
  return out;
}

TEST(CommandMap, TheFrontEndsCommandMapIsGeneratedFromTheCatalogue) {
  const std::filesystem::path file = std::filesystem::path(TARVO_SOURCE_DIR) / "ui/src/generated/commands.ts";
  const std::string expected = command_map_typescript();
  if (std::getenv("TARVO_WRITE_GENERATED") != nullptr) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << expected;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), expected) << "rewrite " << file << " with TARVO_WRITE_GENERATED=1";
}

}  // namespace
}  // namespace tarvo::app
