// Signing a comment's words and checking them against its author's roster keys.

#include "trust/roster/comment_signature.hpp"

#include <nlohmann/json.hpp>

#include "trust/signing/ssh_key.hpp"
#include "trust/signing/sshsig.hpp"

namespace tarvo::core {

std::string comment_payload(const StoredComment& comment) {
  nlohmann::json words = nlohmann::json::array();
  words.push_back(comment.doc_id);
  words.push_back(comment.doc_version ? nlohmann::json(*comment.doc_version) : nlohmann::json());
  words.push_back(comment.kind);
  words.push_back(comment.text);
  words.push_back(comment.author);
  words.push_back(comment.created);
  // The writer refuses texts that are not UTF-8, so strict dumping cannot throw here; the
  // replacing handler keeps a bad caller from throwing across the module all the same.
  return words.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> sign_comment(const StoredComment& comment, const DeviceKey& key) {
  return sign_message(key, kCommentNamespace, comment_payload(comment));
}

bool comment_signed_by_author(const StoredComment& comment, const Roster& roster) {
  if (!comment.signature) return false;
  const auto signature = read_signature(*comment.signature);
  if (!signature) return false;
  const PublicKey key = signature_public_key(*signature);
  const std::string payload = comment_payload(comment);
  for (const Signer& signer : roster) {
    if (signer.name != comment.author) continue;
    const auto listed = parse_public_key(signer.public_key);
    if (listed && same_public_key(*listed, key) && verify_signature(key, kCommentNamespace, payload, *signature)) {
      return true;
    }
  }
  return false;
}

}  // namespace tarvo::core
