// Writing, listing and triaging review comments.

#include "features/review/comments.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "content/document/document.hpp"
#include "git/repository.hpp"
#include "git/branch_checks.hpp"
#include "git/git_call.hpp"
#include "trust/chain/chain.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/chain/approval.hpp"
#include "trust/roster/comment_signature.hpp"
#include "trust/signing/sshsig.hpp"
#include "trust/chain/trusted_people.hpp"
#include "git/commits.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> invalid_comment(std::string detail) {
  return fail(CoreErrorCode::comment_invalid, std::move(detail));
}

// `created` becomes the first part of a file name: no separator, no drive, no control
// character (C0, DEL or C1), whatever the front end sends.
bool is_fit_for_file_name(std::string_view created) {
  for (std::size_t i = 0; i < created.size(); ++i) {
    const auto byte = static_cast<unsigned char>(created[i]);
    if (byte < 0x20 || byte == 0x7F || created[i] == '/' || created[i] == '\\' || created[i] == ':') return false;
    if (byte == 0xC2 && i + 1 < created.size() && static_cast<unsigned char>(created[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(created[i + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

bool is_real_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

// Extension as the comment rules see it: after the last "."; a name whose only "." is its
// first character has none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The version of the document the comment is about: the working folder's document file named
// by the id is taken at its word when its head names that id, so one comment costs the same
// in a small or a large repository; otherwise the first listed document with that id.
Result<std::optional<std::optional<std::string>>> commented_document_version(const fs::path& root,
                                                                             std::string_view doc_id) {
  using Found = std::optional<std::optional<std::string>>;
  const fs::path named = root / (std::string(doc_id) + ".md");
  if (is_real_file(named)) {
    if (auto document = read_document(named); document && document->meta.doc_id == doc_id) {
      return Found(std::move(document->meta.version));
    }
  }
  const auto documents = TRY(list_worktree_documents_at(root));
  auto row = std::find_if(documents.begin(), documents.end(),
                          [&](const DocumentSummary& d) { return d.doc_id == doc_id; });
  if (row == documents.end()) return Found();
  return Found(row->version);
}

// Each part of `relative` below `root`, the last one included, must not be a symbolic link.
bool leads_through_link(const fs::path& root, std::string_view relative) {
  fs::path at = root;
  for (std::string_view part : split(relative, '/')) {
    at /= std::string(part);
    if (is_link(at)) return true;
  }
  return false;
}

// The triage path rules: plain parts, below the comments folder, extension json in any case.
bool is_comment_file_argument(std::string_view file) {
  if (!is_plain_relative_path(file)) return false;
  const std::string prefix = std::string(kCommentsFolder) + "/";
  if (!file.starts_with(prefix) || file.size() == prefix.size()) return false;
  const std::string_view name = file.substr(file.rfind('/') + 1);
  return equals_ascii_ci(extension_of(name), "json");
}

// What proves a comment's author: the main branch's tip (its comments' words are signed by their
// authors), the roster its accepted commits made, and the paths refused commits left there.
struct CommentWitness {
  git_repository* repo;  // the session's, borrowed
  std::optional<git_oid> tree;
  Roster roster;
  std::vector<DisplacedPath> displaced;  // put there by refused commits: proves nothing
};

Result<CommentWitness> comment_witness(RepoSession& session) {
  CommentWitness witness{};
  witness.repo = TRY(session.repository());
  const TrustedMain trusted = TRY(trusted_main(witness.repo));
  if (!trusted.commit) return witness;
  auto commit = TRY(git_out("trusted main commit", git_commit_lookup, witness.repo, &*trusted.commit));
  witness.tree = *git_commit_tree_id(commit.get());
  if (auto roster = trusted_roster(witness.repo, trusted.verdict.records)) witness.roster = std::move(*roster);
  witness.displaced = trusted.verdict.displaced;
  return witness;
}

// The trusted entry whose key made the comment's signature over its own words; none when the
// comment is unsigned, the signature does not read or verify, or no trusted entry holds the key.
// The entry is found by its key, never by the name the file gives.
const Signer* comment_signer(const StoredComment& comment, const Roster& roster) {
  if (!comment.signature) return nullptr;
  const auto signature = read_signature(*comment.signature);
  if (!signature) return nullptr;
  const PublicKey key = signature_public_key(*signature);
  const Signer* signer = first_signer_with_key(roster, key);
  if (signer == nullptr || !verify_signature(key, kCommentNamespace, comment_payload(comment), *signature)) return nullptr;
  return signer;
}

// The entry that proves the comment's author: its signature is that entry's, the entry carries
// the name the comment gives, and the file at `relative` on the trusted main carries the same
// words and signature (its triage may differ: anyone may triage). None when not proven.
const Signer* proving_signer(const CommentWitness& witness, std::string_view relative, const StoredComment& comment) {
  if (!witness.tree) return nullptr;
  const Signer* signer = comment_signer(comment, witness.roster);
  if (signer == nullptr || signer->name != comment.author) return nullptr;
  for (const DisplacedPath& displaced : witness.displaced) {
    if (displaced.path == relative) return nullptr;
  }
  const auto bytes = read_blob_bytes_at(witness.repo, *witness.tree, relative);
  if (!bytes || !*bytes || (*bytes)->size() > kCommentFileLimit) return nullptr;
  const auto stored = parse_stored_comment(**bytes);
  if (!stored || stored->signature != comment.signature || comment_payload(*stored) != comment_payload(comment)) {
    return nullptr;
  }
  return signer;
}

CommentEntry attributed(const CommentWitness& witness, std::string relative, StoredComment comment) {
  const Signer* signer = proving_signer(witness, relative, comment);
  CommentEntry entry = comment_entry(std::move(relative), std::move(comment));
  entry.author_verified = signer != nullptr;
  if (signer != nullptr) entry.author_email = signer->email;
  return entry;
}

Result<CommentEntry> attributed_entry(RepoSession& session, const std::string& relative, StoredComment comment) {
  const CommentWitness witness = TRY(comment_witness(session));
  return attributed(witness, relative, std::move(comment));
}

// The name this device writes and triages under: its entry in the trusted roster. A name that a
// refused change put into the roster file on main is nobody's; without a trusted main the
// roster file of main is all there is.
Result<std::string> trusted_author_name(RepoSession& session, DeviceKeyring& keyring, const DeviceKey& key) {
  const CommentWitness witness = TRY(comment_witness(session));
  if (!witness.tree) return comment_author_name(session, keyring);
  const Signer* signer = first_signer_with_key(witness.roster, key.public_key());
  return signer_name_or_default(signer ? std::optional<Signer>(*signer) : std::nullopt);
}

}  // namespace

std::string repo_relative_path(const fs::path& file, const fs::path& root) {
  auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // A root written with a final separator ends in an empty part, which the file need not have.
  if (root_end != root.end() && root_end->empty() && std::next(root_end) == root.end()) root_end = root.end();
  std::string out;
  if (root_end == root.end() && file_at != file.end()) {
    for (auto part = file_at; part != file.end(); ++part) {
      if (part->empty()) continue;
      if (!out.empty()) out.push_back('/');
      out += part->string();
    }
  } else {
    out = file.string();
  }
  out = utf8_lossy(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<CommentEntry> create_comment(RepoSession& session, const NewComment& request, DeviceKeyring& keyring) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::string author = TRY(trusted_author_name(session, keyring, key));
  TRY(ensure_on_main_branch(session));
  // A key revoked for cause, or outside its validity on the comment's day, comments no more.
  const Roster roster = TRY(main_branch_signers(session));
  if (const Signer* signer = first_signer_with_key(roster, key.public_key())) {
    if (key_revoked_in(roster, key.public_key()) ||
        check_signer_validity_on(*signer, request.created) != SignerValidity::valid) {
      return fail(CoreErrorCode::key_revoked, "this device's key may not comment");
    }
  }

  const std::string_view text = trim_unicode_whitespace(request.text);
  if (text.empty()) return invalid_comment("the comment text is empty");
  if (!is_comment_kind(request.kind)) return invalid_comment("unknown kind");
  if (!is_fit_for_file_name(request.created)) return invalid_comment("created is not fit for a file name");
  // The id becomes a folder name: only the id form, which is one plain name.
  if (!is_document_id(request.doc_id)) return invalid_comment("not a document id");

  const fs::path root = TRY(session.root());
  const auto version = TRY(commented_document_version(root, request.doc_id));
  if (!version) return invalid_comment("no document of the working folder has the id " + request.doc_id);

  StoredComment comment;
  comment.doc_id = request.doc_id;
  comment.doc_version = *version;
  comment.kind = request.kind;
  comment.text = std::string(text);
  comment.author = author;
  comment.created = request.created;
  comment.signature = TRY(sign_comment(comment, key));

  const std::string relative = fmt::format("{}/{}/{}", kCommentsFolder, request.doc_id,
                                           comment_file_name(comment.created, comment.author, comment.text));
  TRY(create_parent_folders(root, relative));
  const fs::path file = root / relative;
  if (is_link(file)) return fail(CoreErrorCode::invalid_path, "the comment file is a symbolic link");

  std::error_code ec;
  bool written_now = false;
  if (fs::exists(fs::symlink_status(file, ec))) {
    // The same comment again: what is stored stands, its triage included.
    if (!is_real_file(file)) return fail(CoreErrorCode::read_failed, "the comment file is no regular file");
    comment = TRY(parse_stored_comment(TRY(read_file_bytes(file))));
  } else {
    TRY(write_file_atomic(file, TRY(serialize_stored_comment(comment))));
    written_now = true;
  }

  git_repository* repo = TRY(session.repository());
  if (auto committed = commit_file(repo, relative, "Comment on " + request.doc_id, author, key); !committed) {
    // A comment whose commit did not land was not made: leave no file that would list as one.
    if (written_now) {
      (void)unstage_file(repo, relative);
      fs::remove(file, ec);
    }
    return std::unexpected(committed.error());
  }
  return attributed_entry(session, relative, std::move(comment));
}

Result<std::vector<CommentEntry>> load_comments(RepoSession& session) {
  const fs::path root = TRY(session.root());
  std::vector<CommentEntry> entries;
  const fs::path tarvo_folder = root / fs::path(kCommentsFolder).parent_path();
  const fs::path comments = root / kCommentsFolder;
  if (!is_real_folder(tarvo_folder) || !is_real_folder(comments)) return entries;
  const CommentWitness witness = TRY(comment_witness(session));

  std::error_code ec;
  for (fs::directory_iterator folders(comments, ec), end; !ec && folders != end; folders.increment(ec)) {
    const fs::path& folder = folders->path();
    if (!is_real_folder(folder)) continue;
    std::error_code folder_ec;
    for (fs::directory_iterator files(folder, folder_ec); !folder_ec && files != end; files.increment(folder_ec)) {
      const fs::path& path = files->path();
      if (extension_of(path.filename().native()) != "json" || !is_real_file(path)) continue;
      // A file beyond the bound is no genuine comment and is not read at all.
      std::error_code size_ec;
      const auto size = fs::file_size(path, size_ec);
      if (size_ec || size > kCommentFileLimit) continue;
      auto bytes = read_file_bytes(path);
      if (!bytes) continue;
      auto comment = parse_stored_comment(*bytes);
      // A comment stored under another document's folder is not that document's.
      if (!comment || comment->doc_id != folder.filename().native()) continue;
      entries.push_back(attributed(witness, repo_relative_path(path, root), std::move(*comment)));
    }
  }

  std::stable_sort(entries.begin(), entries.end(), [](const CommentEntry& a, const CommentEntry& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.file > b.file;
  });
  return entries;
}

Result<CommentEntry> update_comment_status(RepoSession& session, const CommentTriage& triage, DeviceKeyring& keyring) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::string resolver = TRY(trusted_author_name(session, keyring, key));
  TRY(ensure_on_main_branch(session));
  if (!is_comment_status(triage.status)) return invalid_comment("unknown status");

  const fs::path root = TRY(session.root());
  if (!is_comment_file_argument(triage.file) || leads_through_link(root, triage.file)) {
    return fail(CoreErrorCode::invalid_path, triage.file);
  }
  const fs::path file = root / triage.file;
  StoredComment comment = TRY(parse_stored_comment(TRY(read_file_bytes(file))));

  comment.status = triage.status;
  if (triage.status == "open") {
    comment.resolved_by.reset();
    comment.resolved_on.reset();
    comment.resolution_note.reset();
    comment.resolution_ref.reset();
  } else {
    comment.resolved_by = resolver;
    comment.resolved_on = triage.today;
    comment.resolution_note.reset();
    if (triage.note) {
      const std::string_view note = trim_unicode_whitespace(*triage.note);
      if (!note.empty()) comment.resolution_note = std::string(note);
    }
    comment.resolution_ref = triage.resolution_ref;
  }

  TRY(write_file_atomic(file, TRY(serialize_stored_comment(comment))));
  TRY(commit_file(TRY(session.repository()), triage.file, "Triage comment on " + comment.doc_id, resolver, key));
  return attributed_entry(session, triage.file, std::move(comment));
}

}  // namespace tarvo::core
