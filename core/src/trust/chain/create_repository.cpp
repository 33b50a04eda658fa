// Repository creation.

#include "trust/chain/create_repository.hpp"

#include <system_error>

#include "trust/company/company_settings.hpp"
#include "git/git_ptr.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "git/commits.hpp"
#include "trust/chain/roster_commits.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

// A missing folder is made with its parents; an existing one must be an empty folder.
Result<void> prepare_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  // A missing path can set the error code too, so an error here is not final: the code goes on to
  // create the folder, and a real obstacle is reported there.
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status)) return fail(CoreErrorCode::folder_not_empty, "not a folder: " + folder.string());
    fs::directory_iterator entries(folder, ec);
    if (ec) return fail(CoreErrorCode::read_failed, "cannot list " + folder.string() + ": " + ec.message());
    // An iterator equal to the end iterator means the folder is empty. Hidden entries count, so a
    // folder holding just .git is turned down.
    if (entries != fs::directory_iterator()) {
      return fail(CoreErrorCode::folder_not_empty, "folder holds entries: " + folder.string());
    }
  }
  ec.clear();
  // For an existing empty folder this changes nothing and reports no error.
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreErrorCode::read_failed, "cannot create " + folder.string() + ": " + ec.message());
  return {};
}

Result<git_ptr<git_repository>> init_on_main(const fs::path& folder) {
  // libgit2 must be initialised before its other functions are called.
  ensure_git_initialised();
  git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  options.flags = GIT_REPOSITORY_INIT_MKPATH;
  // Naming the branch here overrides a default branch from the user's git configuration. HEAD
  // names main from now on, but the branch has no commit until the root commit is made.
  options.initial_head = "main";
  return git_out("init", git_repository_init_ext, folder.c_str(), &options);
}

// The root commit: an empty tree, no parent and no signature, by the product name. Its message
// has no line feed.
Result<void> commit_empty_root(git_repository* repo) {
  // A builder without a source tree starts with no entries; writing it unchanged stores the empty
  // tree.
  const git_ptr<git_treebuilder> builder =
      TRY(git_out("tree builder", git_treebuilder_new, repo, static_cast<const git_tree*>(nullptr)));
  git_oid tree_id;
  if (git_treebuilder_write(&tree_id, builder.get()) != 0) return git_failure("write empty tree");
  const git_ptr<git_tree> tree = TRY(git_out("look up empty tree", git_tree_lookup, repo, &tree_id));

  // The libgit2 calls take zero-terminated text, which a string view does not promise, hence the
  // copies.
  const std::string name(kProductAuthorName);
  const std::string email(kCommitEmail);
  const git_ptr<git_signature> signature = TRY(git_out("signature", git_signature_now, name.c_str(), email.c_str()));

  const std::string message(kInitialCommitMessage);
  git_oid commit_id;
  // Updating HEAD creates the main branch it points to. With no parents given, libgit2 accepts
  // this only while that branch has no commit yet.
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
  TRY(prepare_folder(folder));
  {
    // The block frees this repository handle before the session below starts work on the same
    // folder.
    auto repo = TRY(init_on_main(folder));
    TRY(commit_empty_root(repo.get()));
  }
  RepoSession session(folder);
  // The signer is enrolled before the settings are committed, so the key that signs the settings
  // commit is already on the roster.
  SignerView signer = TRY(commit_new_signer(session, signer_name, key, issuers));

  CompanySettings settings = default_company_settings();
  settings.name = std::string(trim_unicode_whitespace(company_name));
  TRY(write_company_file(session, settings));
  // The author is the signer name as passed in, so no roster lookup is needed, unlike in
  // commit_company_settings.
  TRY(commit_file(folder, kCompanyFileName, "Set up company settings", signer_name, key));
  return signer;
}

}  // namespace tarvo::core
