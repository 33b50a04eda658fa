// The admission of fetched release tags: cheap checks of each tag's own objects first, then one
// walk of the trusted main branch for all tags that got that far.

#include "trust/chain/fetched_tags.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "content/document/document.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/sshsig.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kReleaseRefs = "refs/tags/release/";

std::string hex_of(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

struct TagName {
  std::string_view doc_id;
  std::string_view version;
};

std::optional<TagName> release_tag_name(std::string_view name) {
  if (!name.starts_with(kReleaseRefs)) return std::nullopt;
  const std::string_view rest = name.substr(kReleaseRefs.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return std::nullopt;
  const TagName parsed{rest.substr(0, slash), rest.substr(slash + 1)};
  if (!is_document_id(parsed.doc_id)) return std::nullopt;
  return parsed;
}

using Reason = std::optional<std::string>;

// Everything about one tag that its own objects decide: the commit it names when it passes.
Reason judge_own_objects(git_repository* repo, const OfferedTag& tag, git_oid& commit_id) {
  const auto name = release_tag_name(tag.name);
  if (!name) return "its name is no release tag's name";
  const git_ptr<git_object> object = git_find(git_object_lookup, repo, &tag.target, GIT_OBJECT_ANY);
  if (!object) return "its object was not fetched";
  if (git_object_type(object.get()) != GIT_OBJECT_TAG) return "it is a lightweight tag, not an annotated one";
  const auto* annotated = reinterpret_cast<const git_tag*>(object.get());
  if (git_tag_target_type(annotated) != GIT_OBJECT_COMMIT) return "it does not name a commit";

  const char* message_text = git_tag_message(annotated);
  const std::string_view message = message_text ? message_text : "";
  const auto parts = split_release_message(message);
  std::optional<ReleaseRecord> record;
  if (parts) {
    if (auto read = parse_release_payload(parts->payload)) record = std::move(*read);
  }
  const auto signature = parts ? read_signature(parts->signature) : std::nullopt;
  if (!record || !signature) return "its message is no release record";
  if (record->doc_id != name->doc_id || record->version != name->version) {
    return "its release record names another document or version";
  }
  const PublicKey record_key = signature_public_key(*signature);
  if (!verify_signature(record_key, kReleaseNamespace, parts->payload, *signature)) {
    return "its release record's signature does not verify";
  }

  commit_id = *git_tag_target_id(annotated);
  const git_ptr<git_commit> commit = git_find(git_commit_lookup, repo, &commit_id);
  if (!commit) return "the commit it names was not fetched";
  const char* commit_message = git_commit_message(commit.get());
  const auto release = release_message(commit_message ? commit_message : "");
  if (!release || release->doc_id != name->doc_id || release->version != name->version) {
    return "the commit it names is not the release commit of that document and version";
  }
  // The lifecycle signs the release commit and the record with one device key: a record put
  // on somebody else's release commit is no part of that release.
  const auto commit_key = commit_signing_key(repo, commit.get());
  if (!commit_key || commit_key->ed25519 != record_key.ed25519) {
    return "its release record and the release commit are not signed by the same key";
  }
  return std::nullopt;
}

// Which of `wanted` the main branch reaches and its chain accepted: one walk from its tip,
// ending as soon as every wanted commit was seen.
Result<std::unordered_set<std::string>> reached_by_trusted_main(git_repository* repo,
                                                               std::unordered_set<std::string> wanted,
                                                               const TrustedIssuers& issuers) {
  std::unordered_set<std::string> reached;
  const TrustedMain trusted = TRY(trusted_main(repo, issuers));
  if (!trusted.commit) return reached;
  auto walker = TRY(git_out("history walk", git_revwalk_new, repo));
  if (git_revwalk_push(walker.get(), &*trusted.commit) != 0) return git_failure("walk from the main branch");
  git_oid id;
  int rc = 0;
  while (!wanted.empty() && (rc = git_revwalk_next(&id, walker.get())) == 0) {
    const auto found = wanted.find(hex_of(id));
    if (found == wanted.end()) continue;
    // A release commit the chain refused counts for nothing.
    if (trusted.verdict.is_refused(*found)) continue;
    reached.insert(*found);
    wanted.erase(found);
  }
  if (!wanted.empty() && rc != GIT_ITEROVER) return git_failure("history walk");
  return reached;
}

// The commit the local tag `local` names, when the offered tag `offered` is the very same release
// made again elsewhere: the same signed release record by the same tagger. Empty otherwise. Such
// a tag may follow its release when the local one's commit is off the trusted main (a rollback
// dropped it and the releaser's device made it again).
std::string same_release(git_repository* repo, const git_oid& local, const git_oid& offered) {
  const auto mine = git_find(git_tag_lookup, repo, &local);
  const auto theirs = git_find(git_tag_lookup, repo, &offered);
  if (!mine || !theirs || git_tag_target_type(mine.get()) != GIT_OBJECT_COMMIT) return {};
  const char* mine_text = git_tag_message(mine.get());
  const char* their_text = git_tag_message(theirs.get());
  if (mine_text == nullptr || their_text == nullptr || std::string_view(mine_text) != their_text) return {};
  const git_signature* a = git_tag_tagger(mine.get());
  const git_signature* b = git_tag_tagger(theirs.get());
  if (a == nullptr || b == nullptr || std::string_view(a->name) != b->name || std::string_view(a->email) != b->email ||
      a->when.time != b->when.time || a->when.offset != b->when.offset) {
    return {};
  }
  return hex_of(*git_tag_target_id(mine.get()));
}

}  // namespace

Result<TagAdmission> admit_release_tags(git_repository* repo, const std::vector<OfferedTag>& offered,
                                        const TrustedIssuers& issuers) {
  TagAdmission admission;
  if (offered.empty()) return admission;

  std::unordered_map<std::string, git_oid> local;
  for (FolderReference& ref : TRY(references_in_folder(repo, kReleaseRefs))) local.emplace(std::move(ref.name), ref.target);

  struct Pending {
    const OfferedTag* tag;
    std::string commit;
    std::string replaced_commit;  // the local tag's commit, when the tag would follow its release
  };
  std::vector<Pending> pending;
  std::unordered_set<std::string> wanted;
  std::unordered_set<std::string> seen;
  for (const OfferedTag& tag : offered) {
    if (!seen.insert(tag.name).second) continue;
    std::string replaced_commit;
    if (const auto there = local.find(tag.name); there != local.end()) {
      if (git_oid_equal(&there->second, &tag.target)) continue;
      replaced_commit = same_release(repo, there->second, tag.target);
      if (replaced_commit.empty()) {
        admission.refused.push_back({tag.name, "it would replace the local tag of that name"});
        continue;
      }
    }
    git_oid commit{};
    if (auto reason = judge_own_objects(repo, tag, commit)) {
      admission.refused.push_back({tag.name, std::move(*reason)});
      continue;
    }
    std::string commit_hex = hex_of(commit);
    wanted.insert(commit_hex);
    if (!replaced_commit.empty()) wanted.insert(replaced_commit);
    pending.push_back({&tag, std::move(commit_hex), std::move(replaced_commit)});
  }
  if (pending.empty()) return admission;

  const std::unordered_set<std::string> reached = TRY(reached_by_trusted_main(repo, std::move(wanted), issuers));
  for (const Pending& item : pending) {
    if (!reached.contains(item.commit)) {
      admission.refused.push_back(
          {item.tag->name, "its release commit is not on the main branch as far as the signed chain holds"});
    } else if (!item.replaced_commit.empty() && reached.contains(item.replaced_commit)) {
      admission.refused.push_back({item.tag->name, "it would replace the local tag of that name"});
    } else {
      OfferedTag taken = *item.tag;
      taken.replaces = !item.replaced_commit.empty();
      admission.accepted.push_back(std::move(taken));
    }
  }
  return admission;
}

Result<bool> release_tag_accepted(git_repository* repo, const OfferedTag& tag, const TrustedIssuers& issuers) {
  git_oid commit{};
  if (judge_own_objects(repo, tag, commit)) return false;
  const std::string commit_hex = hex_of(commit);
  const std::unordered_set<std::string> reached = TRY(reached_by_trusted_main(repo, {commit_hex}, issuers));
  return reached.contains(commit_hex);
}

}  // namespace tarvo::core
