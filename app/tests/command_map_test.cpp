// The front end's generated files come from the program's own lists: the typed command map
// (ui/src/generated/commands.ts) from the command catalogue, the command results
// (ui/src/generated/command_results.ts) from the catalogue and the declared answer records, the error codes
// (ui/src/generated/error_codes.ts) from the core's and the command layer's code lists, the
// languages (ui/src/generated/languages.ts) from the one list of languages. This test writes the
// text the lists give and fails while a committed file differs. To rewrite the files:
// TARVO_WRITE_GENERATED=1 app_command_map_test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/languages.hpp"
#include "frame/command_results.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"

namespace tarvo::app {
namespace {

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
    case ArgKind::record: return key + ": " + std::string(record_kind_name(arg.record));
    case ArgKind::optional_record: return key + "?: " + std::string(record_kind_name(arg.record)) + " | null";
    case ArgKind::record_list: return key + ": " + std::string(record_kind_name(arg.record)) + "[]";
  }
  return key + ": never";
}

// The records the catalogue's arguments name, each once, in catalogue order.
std::string record_argument_names() {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : command_catalogue()) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.record == RecordKind::none) continue;
      const std::string_view name = record_kind_name(arg.record);
      if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
  }
  std::string out;
  for (std::string_view name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

std::string command_map_typescript() {
  std::string out =
      "// Generated from the command catalogue by app_command_map_test; do not edit.\n"
      "// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test\n"
      "\n"
      "// The record arguments are declared with the answer records.\n"
      "import type { " + record_argument_names() + " } from './command_results'\n"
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

// A declared type as TypeScript writes it: the notation is TypeScript's, but for the two names
// it has of its own.
std::string typescript_type(std::string_view type) {
  if (type == "bytes") return "Uint8Array";
  std::string out;
  std::string_view rest = type;
  while (true) {
    const std::size_t bar = rest.find(" | ");
    std::string_view atom = rest.substr(0, bar);
    std::string_view suffix;
    if (atom.ends_with("[]")) {
      suffix = "[]";
      atom.remove_suffix(2);
    }
    out += atom == "object" ? std::string("Record<string, unknown>") : std::string(atom);
    out += suffix;
    if (bar == std::string_view::npos) return out;
    out += " | ";
    rest.remove_prefix(bar + 3);
  }
}

std::string command_results_typescript() {
  std::string out =
      "// Generated from the command catalogue and the declared answer records by app_command_map_test; do not edit.\n"
      "// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test\n"
      "\n"
      "/** The records of the commands' answers, fields in the order and the snake_case the core writes. */\n";
  for (const ResultRecord& record : result_records()) {
    out += "export interface " + std::string(record.name) + " {\n";
    for (const ResultField& field : record.fields) {
      out += "  " + std::string(field.key) + ": " + typescript_type(field.type) + "\n";
    }
    out += "}\n\n";
  }
  out += "/** Each command's result, by command name. */\nexport interface CommandResults {\n";
  for (const CommandSpec& spec : command_catalogue()) {
    out += "  " + std::string(spec.name) + ": " + typescript_type(spec.result) + "\n";
  }
  out += "}\n";
  return out;
}

constexpr std::string_view kHeader =
    "// Generated by app_command_map_test; do not edit.\n"
    "// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test\n"
    "\n";

template <typename Range>
std::string quoted_list(const Range& items) {
  std::string out = "[\n";
  for (std::string_view item : items) out += "  '" + std::string(item) + "',\n";
  return out + "] as const\n";
}

std::string error_codes_typescript() {
  std::vector<std::string_view> core_codes;
  for (std::size_t i = 0; i < core::kCoreErrorCodeCount; ++i) {
    core_codes.push_back(core::error_code_text(static_cast<core::CoreErrorCode>(i)));
  }
  return std::string(kHeader) +
         "/** The core's error codes, in the core's fixed order. */\n"
         "export const coreErrorCodes = " +
         quoted_list(core_codes) +
         "\n"
         "/** The codes the command layer answers itself. */\n"
         "export const commandErrorCodes = " +
         quoted_list(codes::kCommandErrorCodes) +
         "\n"
         "export type ErrorCode = (typeof coreErrorCodes)[number] | (typeof commandErrorCodes)[number]\n";
}

std::string languages_typescript() {
  return std::string(kHeader) +
         "/** The program's languages; the first is the default and the fallback. */\n"
         "export const supportedLocales = " +
         quoted_list(core::kLanguages);
}

void expect_current(const std::string& relative, const std::string& expected) {
  const std::filesystem::path file = std::filesystem::path(TARVO_SOURCE_DIR) / relative;
  if (std::getenv("TARVO_WRITE_GENERATED") != nullptr) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << expected;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), expected) << "rewrite " << file << " with TARVO_WRITE_GENERATED=1";
}

TEST(CommandMap, TheFrontEndsCommandMapIsGeneratedFromTheCatalogue) {
  expect_current("ui/src/generated/commands.ts", command_map_typescript());
}

TEST(CommandMap, TheFrontEndsCommandResultsAreGeneratedFromTheDeclaredRecords) {
  expect_current("ui/src/generated/command_results.ts", command_results_typescript());
}

TEST(CommandMap, TheFrontEndsErrorCodesAreGeneratedFromTheProgramsLists) {
  expect_current("ui/src/generated/error_codes.ts", error_codes_typescript());
}

TEST(CommandMap, TheFrontEndsLanguagesAreGeneratedFromTheProgramsList) {
  expect_current("ui/src/generated/languages.ts", languages_typescript());
}

}  // namespace
}  // namespace tarvo::app
