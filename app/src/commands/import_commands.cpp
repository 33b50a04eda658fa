// The import wizard's commands (picking and describing files, reading one for the front end's
// converter, converting and adopting) and the attachment commands (storing a picked file as an
// asset of the draft, opening an asset for viewing). Every file, dialog and git step runs on
// the blocking pool. The import commands read only paths that the dialog or a drop handed out
// in this run (ImportGrants): a page cannot make them read any other file.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "commands/document_size.hpp"
#include "commands/import_answers.hpp"
#include "commands/lifecycle_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "features/import/add_asset.hpp"
#include "features/import/adopt.hpp"
#include "features/import/convert.hpp"
#include "features/import/import_files.hpp"
#include "features/import/viewing_copy.hpp"
#include "frame/file_services.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"

namespace tarvo::app {
namespace {

constexpr auto kAssetInvalid = core::CoreErrorCode::asset_invalid;
constexpr auto kReadFailed = core::CoreErrorCode::read_failed;
constexpr auto kInvalidPath = core::CoreErrorCode::invalid_path;

// One picture of a converted document as the front end sends it.
// The kind of a JSON value as argument errors name it; a text's content is never named.
std::string kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return value.type_name();
  }
}

AppResult<ImagePayload> read_image_payload(const nlohmann::json& value) {
  static constexpr std::string_view kFields[] = {"token", "ext", "base64"};
  ImagePayload payload;
  std::string* targets[] = {&payload.token, &payload.ext, &payload.base64};
  auto take = [](const nlohmann::json& item, std::string* target) -> std::expected<void, std::string> {
    if (!item.is_string()) return std::unexpected("invalid type: " + kind_of(item) + ", expected a string");
    *target = item.get<std::string>();
    return {};
  };
  if (value.is_array()) {
    if (value.size() != 3) {
      return invalid_record("invalid length " + std::to_string(value.size()) +
                             ", expected struct ConvertImagePayload with 3 elements");
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (auto taken = take(value[i], targets[i]); !taken) return invalid_record(std::move(taken).error());
    }
    return payload;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto it = value.find(kFields[i]);
    if (it == value.end()) return invalid_record("missing field `" + std::string(kFields[i]) + "`");
    if (auto taken = take(*it, targets[i]); !taken) return invalid_record(std::move(taken).error());
  }
  return payload;
}

// The blocking step's result, or `abnormal` when the step died instead of returning.
template <typename Step>
auto run_step(const AppContext& app, Step step) -> std::optional<std::invoke_result_t<Step&>> {
  try {
    return app.pools->run_blocking(std::move(step));
  } catch (...) {
    return std::nullopt;
  }
}

// A step that stores in the repository, run on the blocking pool with the process's keyring;
// one that dies instead of returning answers asset_invalid. The command's session goes along:
// the command waits for the step, so the session is used by one thread at a time.
template <typename Store>
CommandOutcome store_step(const AppContext& app, core::DeviceKeyring& keyring, Store store) {
  auto stored = run_step(app, [&] { return store(keyring); });
  if (!stored) return app_fail(kAssetInvalid);
  return answer(*stored);
}

bool granted(const AppContext& app, std::string_view path) {
  const ImportGrants* grants = app.services.find<ImportGrants>();
  return grants != nullptr && grants->granted(path);
}

// The dialog's answer, or none when there is no dialog or it was cancelled.
std::optional<std::vector<std::string>> pick(const AppContext& app, bool multiple) {
  FilePicker* picker = app.services.find<FilePicker>();
  if (picker == nullptr) return std::nullopt;
  return picker->pick_files(multiple);
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

void register_import_commands(CommandRegistry& registry) {
  registry.add_record_reader<ImagePayload>(RecordKind::convert_image_payload, read_image_payload);

  registry.add<NoArgs>("pick_import_files", [](const AppContext& app, const NoArgs&) -> CommandOutcome {
    auto described = run_step(app, [&app]() -> std::optional<std::vector<core::ImportFileInfo>> {
      auto entries = pick(app, true);
      if (!entries) return std::nullopt;
      if (ImportGrants* grants = app.services.find<ImportGrants>()) {
        for (const std::string& entry : *entries) {
          if (auto path = core::local_path_of_entry(entry)) grants->grant(*path);
        }
      }
      return core::stat_picked_import_files(*entries);
    });
    if (!described) return app_fail(kAssetInvalid);
    if (!*described) return std::string(kJsonNull);
    return to_json(**described);
  });

  registry.add<StatImportFilesArgs>("stat_import_files", [](const AppContext& app, const StatImportFilesArgs& args)
                                                             -> CommandOutcome {
    for (const std::string& path : args.paths) {
      if (!granted(app, path)) return app_fail(kInvalidPath);
    }
    auto described = run_step(app, [&args] { return core::stat_import_paths(args.paths); });
    if (!described) return app_fail(kAssetInvalid);
    return to_json(*described);
  });

  registry.add<PathArgs>("read_import_file", [](const AppContext& app, const PathArgs& args)
                                                           -> CommandOutcome {
    if (!granted(app, args.path)) return app_fail(kInvalidPath);
    auto bytes = run_step(app, [&args] { return core::read_import_bytes(args.path); });
    if (!bytes) return app_fail(kReadFailed);
    if (!*bytes) return app_fail(bytes->error());
    return std::move(**bytes);
  });

  registry.add<ConvertDocumentArgs>("convert_document", [](const AppContext& app, const ConvertDocumentArgs& args)
                                                            -> CommandOutcome {
    if (auto refused = document_body_too_large(args.body)) return app_fail(std::move(*refused));
    core::RepoSession session(args.repo_path);
    return as_signer(app, session, RepoLock::hold, any_signer, [&](const core::SignerView& signer,
                                                                   core::DeviceKeyring& keyring,
                                                                   core::RepoSession& session) -> CommandOutcome {
      if (!granted(app, args.source)) return app_fail(kInvalidPath);
      std::vector<core::ConvertImage> images;
      images.reserve(args.images.size());
      for (const ImagePayload& payload : args.images) {
        std::optional<std::string> bytes = core::base64_decode(payload.base64);
        if (!bytes) return app_fail(kAssetInvalid);
        images.push_back({payload.token, payload.ext, std::move(*bytes)});
      }
      const core::ConvertRequest request{.doc_type = args.doc_type,
                                         .title = args.title,
                                         .author = signer.name,
                                         .created = args.created,
                                         .source = args.source,
                                         .legacy_id = view_of(args.legacy_id),
                                         .supersedes = view_of(args.supersedes),
                                         .hint = args.hint,
                                         .body = args.body,
                                         .images = images};
      return store_step(app, keyring, [&](core::DeviceKeyring& keyring) {
        return core::convert_file_to_draft(keyring, session, request);
      });
    });
  });

  registry.add<AdoptDocumentArgs>("adopt_document", [](const AppContext& app, const AdoptDocumentArgs& args)
                                                        -> CommandOutcome {
    if (auto refused = document_body_too_large(args.body)) return app_fail(std::move(*refused));
    core::RepoSession session(args.repo_path);
    return as_signer(app, session, RepoLock::hold, any_signer, [&](const core::SignerView& signer,
                                                                   core::DeviceKeyring& keyring,
                                                                   core::RepoSession& session) -> CommandOutcome {
      if (!granted(app, args.source)) return app_fail(kInvalidPath);
      const core::AdoptRequest request{.doc_type = args.doc_type,
                                       .title = args.title,
                                       .author = signer.name,
                                       .created = args.created,
                                       .source = args.source,
                                       .legacy_id = view_of(args.legacy_id),
                                       .cover_body = args.body};
      return store_step(app, keyring, [&](core::DeviceKeyring& keyring) {
        return core::adopt_file_as_draft(keyring, session, request);
      });
    });
  });

  // The file the author picks is taken as it is: the dialog itself is the user's consent. A
  // device without identity is refused before the dialog opens; the dialog waits on a person,
  // so the repository is locked only for the storing, whose signer is read again under the lock
  // (in a session of its own: the first one's roster was read before it).
  registry.add<RepoArgs>("ingest_asset", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    return as_signer(app, args.repo_path, RepoLock::none, any_signer,
                     [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession&) -> CommandOutcome {
      auto entries = run_step(app, [&app] { return pick(app, false); });
      if (!entries) return app_fail(kAssetInvalid);
      if (!*entries || (*entries)->empty()) return std::string(kJsonNull);
      const std::optional<std::filesystem::path> picked = core::local_path_of_entry((*entries)->front());
      if (!picked) return app_fail(kAssetInvalid);
      return as_signer(app, args.repo_path, RepoLock::hold, any_signer, [&](const core::SignerView& signer,
                                                                            core::DeviceKeyring& keyring,
                                                                            core::RepoSession& session) {
        return store_step(app, keyring, [&](core::DeviceKeyring& keyring) {
          return core::add_asset_to_draft(keyring, session, *picked, signer.name);
        });
      });
    });
  });

  // Only passive files are handed to their default program; anything that could run is shown
  // in its folder instead.
  registry.add<OpenAssetArgs>("open_asset", [](const AppContext& app, const OpenAssetArgs& args) -> CommandOutcome {
    auto opened = run_step(app, [&]() -> AppResult<void> {
      auto copy = core::copy_asset_for_viewing(args.repo_path, args.reference, core::default_viewing_folder());
      if (!copy) return app_fail(copy.error());
      FileOpener* opener = app.services.find<FileOpener>();
      if (opener == nullptr) return app_fail(kReadFailed);
      const std::string extension = copy->extension().string();
      const bool passive = !extension.empty() && core::is_passive_asset_type(std::string_view(extension).substr(1));
      const bool done = passive ? opener->open_file(*copy) : opener->reveal(*copy);
      if (!done) return app_fail(kReadFailed);
      return {};
    });
    if (!opened) return app_fail(kReadFailed);
    if (!*opened) return app_fail(std::move(*opened).error());
    return std::string(kJsonNull);
  });
}

}  // namespace tarvo::app
