// Commands that start, save and abandon drafts. Creating and saving act in the device's name:
// the signer is resolved first, and its name becomes the author of the commit.

#include <optional>
#include <string>
#include <string_view>

#include "commands/lifecycle_answers.hpp"
#include "dispatcher.hpp"
#include "identity.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/new_document.hpp"
#include "lifecycle/record_facts_json.hpp"
#include "lifecycle/save_draft.hpp"
#include "repository_guard.hpp"

namespace tarvo::app {

void register_lifecycle_commands(CommandRegistry& registry) {
  registry.add_record_reader<core::RecordFacts>(RecordKind::record_facts, [](const nlohmann::json& value) {
    return core::read_record_facts(value);
  });

  registry.add("new_document", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("path");
    auto hold = hold_repository(repo_path);
    if (!hold) return answer_error(std::move(hold).error());
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    const core::NewDocument request{.repo_path = repo_path,
                                    .doc_type = args.text("docType"),
                                    .title = args.text("title"),
                                    .author = signer->name,
                                    .created = args.text("created"),
                                    .supersedes = args.optional_view("supersedes"),
                                    .template_id = args.optional_view("template"),
                                    .locale = args.text("locale"),
                                    .facts = args.optional_record<core::RecordFacts>("facts")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::create_draft_document(keyring, request));
    });
  });

  registry.add("save_document", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("repoPath");
    auto hold = hold_repository(repo_path);
    if (!hold) return answer_error(std::move(hold).error());
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    const core::DraftSave save{.repo_path = repo_path,
                               .doc_path = args.path("docPath"),
                               .body = args.text("body"),
                               .addresses = args.texts("addresses"),
                               .process = args.optional_view("process"),
                               .facts = args.optional_record<core::RecordFacts>("facts")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::save_draft(keyring, save, signer->name));
    });
  });

  // No identity needed: anyone who can run the program may throw a local draft away.
  registry.add("abandon_draft", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    auto hold = hold_repository(args.path("repoPath"));
    if (!hold) return answer_error(std::move(hold).error());
    return answer(core::abandon_draft_branch(args.path("repoPath"), args.text("docId")));
  });
}

}  // namespace tarvo::app
