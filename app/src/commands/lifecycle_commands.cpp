// Commands that start and save drafts (abandoning one is a remote command too: remote_commands.cpp). Creating and saving act in the device's name:
// the signer is resolved first, and its name becomes the author of the commit.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/document_size.hpp"
#include "commands/lifecycle_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "frame/identity.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/new_document.hpp"
#include "lifecycle/record_facts_json.hpp"
#include "lifecycle/save_draft.hpp"
#include "frame/repository_guard.hpp"

namespace tarvo::app {
namespace {

// The view borrows the characters of `text`, so it must not outlive the argument record it was
// taken from. A missing value stays missing, while an empty string becomes a view that is present
// but empty.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Null stands for facts that were not given. Otherwise the pointer reaches into the optional
// itself and holds only while that optional lives and keeps its value.
const core::RecordFacts* facts_of(const std::optional<core::RecordFacts>& facts) {
  return facts ? &*facts : nullptr;
}

}  // namespace

void register_lifecycle_commands(CommandRegistry& registry) {
  // Reads the RecordFacts type, which both commands below take as an optional argument.
  registry.add_record_reader<core::RecordFacts>(RecordKind::record_facts, [](const nlohmann::json& value) {
    return record_read(core::read_record_facts(value));
  });

  registry.add<NewDocumentArgs>("new_document", [](const AppContext& app, const NewDocumentArgs& args) -> CommandOutcome {
    core::RepoSession session(args.path);
    // The callback captures `args` by reference, so it has to run before this handler returns. Its
    // own `session` parameter hides the outer one.
    return as_signer(app, session, RepoLock::hold, any_signer, [&](const core::SignerView& signer,
                                                                   core::DeviceKeyring& keyring,
                                                                   core::RepoSession& session) {
      // Optional fields borrow from `args` through view_of and facts_of; the request is therefore
      // used up within this call and must not be stored.
      const core::NewDocument request{.doc_type = args.doc_type,
                                      .title = args.title,
                                      .author = signer.name,
                                      .created = args.created,
                                      .supersedes = view_of(args.supersedes),
                                      .template_id = view_of(args.template_id),
                                      .locale = args.locale,
                                      .facts = facts_of(args.facts)};
      return answer(core::create_draft_document(keyring, session, request));
    });
  });

  registry.add<SaveDocumentArgs>("save_document", [](const AppContext& app, const SaveDocumentArgs& args) -> CommandOutcome {
    // Checked before the session is made and the signer resolved, so a body that is too large is
    // refused without the repository lock being asked for.
    if (auto refused = document_body_too_large(args.body)) return app_fail(std::move(*refused));
    core::RepoSession session(args.repo_path);
    return as_signer(app, session, RepoLock::hold, any_signer, [&](const core::SignerView& signer,
                                                                   core::DeviceKeyring& keyring,
                                                                   core::RepoSession& session) {
      const core::DraftSave save{.doc_path = args.doc_path,
                                 .body = args.body,
                                 .addresses = args.addresses,
                                 .process = view_of(args.process),
                                 .facts = facts_of(args.facts)};
      // The author travels beside the record here, whereas a new document carries it as a field of
      // the request; both take it from the resolved signer, not from the arguments.
      return answer(core::save_draft(keyring, session, save, signer.name));
    });
  });

}

}  // namespace tarvo::app
