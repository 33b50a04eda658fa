// Repository creation.

#include "trust/company/create_repository.hpp"

#include <system_error>

#include "trust/company/company_settings.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/commits.hpp"
#include "trust/roster/roster_commits.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> git_failure(std::string_view what) {
  return fail(CoreErrorCode::git_failed, std::string(what) + ": " + git_error_text());
}

// A missing folder is made with its parents; an existing one must be an empty folder.
Result<void> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status)) return fail(CoreErrorCode::folder_not_empty, "not a folder: " + folder.string());
    fs::directory_iterator entries(folder, ec);
    if (ec) return fail(CoreErrorCode::read_failed, "cannot list " + folder.string() + ": " + ec.message());
    if (entries != fs::directory_iterator()) {
      return fail(CoreErrorCode::folder_not_empty, "folder holds entries: " + folder.string());
    }
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreErrorCode::read_failed, "cannot create " + folder.string() + ": " + ec.message());
  return {};
}

Result<git_ptr<git_repository>> init_on_main(const fs::path& folder) {
  ensure_git_initialised();
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_MKPATH;
  options.initial_head = "main";
  git_repository* repo = nullptr;
  if (git_repository_init_ext(&repo, folder.c_str(), &options) != 0) return git_failure("init");
  return git_ptr<git_repository>(repo);
}

// The root commit: an empty tree, no parent and no signature, by the product name. Its message
// has no line feed.
Result<void> commit_empty_root(git_repository* repo) {
  git_treebuilder* raw_builder = nullptr;
  if (git_treebuilder_new(&raw_builder, repo, nullptr) != 0) return git_failure("tree builder");
  git_ptr<git_treebuilder> builder(raw_builder);
  git_oid tree_id;
  if (git_treebuilder_write(&tree_id, builder.get()) != 0) return git_failure("write empty tree");
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree_id) != 0) return git_failure("look up empty tree");
  git_ptr<git_tree> tree(raw_tree);

  const std::string name(kProductAuthorName);
  const std::string email(kCommitEmail);
  git_signature* raw_signature = nullptr;
  if (git_signature_now(&raw_signature, name.c_str(), email.c_str()) != 0) return git_failure("signature");
  git_ptr<git_signature> signature(raw_signature);

  const std::string message(kInitialCommitMessage);
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr, message.c_str(),
                        tree.get(), 0, nullptr) != 0) {
    return git_failure("first commit");
  }
  return {};
}

}  // namespace

Result<SignerView> init_qms_repository(const fs::path& folder, std::string_view company_name,
                                       std::string_view signer_name, DeviceKeyring& keyring,
                                       const TrustedIssuers& issuers) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  TRY_VOID(prepare_folder(folder));
  {
    auto repo = TRY(init_on_main(folder));
    TRY_VOID(commit_empty_root(repo.get()));
  }
  SignerView signer = TRY(commit_new_signer(folder, signer_name, key, issuers));

  CompanySettings settings = default_company_settings();
  settings.name = std::string(trim_unicode_whitespace(company_name));
  TRY_VOID(write_company_file(folder, settings));
  TRY_VOID(commit_file(folder, kCompanyFileName, "Set up company settings", signer_name, key));
  return signer;
}

}  // namespace tarvo::core
