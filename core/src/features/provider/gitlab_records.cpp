// The readers of GitLab's answers: a schema per record for the services' record reader, which
// keeps only the values a record names (so that GitLab's many other keys cost nothing and never
// fail), and the typed read of each record by key.

#include "features/provider/gitlab_records.hpp"

#include "base/record_reader.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::core {

GitLabTokens::~GitLabTokens() {
  wipe_string(access_token);
  if (refresh_token) wipe_string(*refresh_token);
}

GitLabMintedToken::~GitLabMintedToken() { wipe_string(token); }

namespace {

using K = FieldKind;

constexpr RecordField kTokenFields[] = {
    {"access_token", K::text}, {"refresh_token", K::optional_text}, {"expires_in", K::optional_i64}};
constexpr RecordSchema kTokensSchema{"GitLab Tokens", kTokenFields};
constexpr RecordField kBodyFields[] = {
    {"message", K::any_optional}, {"error_description", K::optional_text}, {"error", K::optional_text}};
constexpr RecordSchema kBodySchema{"GitLab Body", kBodyFields};
constexpr RecordField kUserFields[] = {{"username", K::text}};
constexpr RecordSchema kUserSchema{"GitLab User", kUserFields};
constexpr RecordField kLevelFields[] = {{"access_level", K::i64}};
constexpr RecordSchema kLevelSchema{"GitLab Level", kLevelFields};
// The array form may stop early here: the rest take their defaults.
constexpr RecordField kProtectedFields[] = {{"push_access_levels", K::record_list_or_empty, &kLevelSchema, false},
                                            {"allow_force_push", K::bool_or_false, nullptr, false}};
constexpr RecordSchema kProtectedSchema{"GitLab Protected", kProtectedFields};
constexpr RecordField kMintedFields[] = {{"id", K::i64}, {"token", K::text}, {"expires_at", K::optional_text}};
constexpr RecordSchema kMintedSchema{"GitLab MintedToken", kMintedFields};

// GitLab's answers hold many keys the program never reads, nested however deep.
constexpr RecordBodyRules kRules{RecordParse::named_only, 127};

}  // namespace

Result<GitLabTokens> read_gitlab_tokens(std::string_view body) {
  return read_record_body(body, kTokensSchema, kRules, [](const RecordFields& f) -> Result<GitLabTokens> {
    GitLabTokens tokens;
    tokens.access_token = TRY(f.text("access_token"));
    tokens.refresh_token = TRY(f.optional_text("refresh_token"));
    tokens.expires_in = TRY(f.optional_i64("expires_in"));
    return tokens;
  });
}

Result<GitLabErrorBody> read_gitlab_error_body(std::string_view body) {
  return read_record_body(body, kBodySchema, kRules, [](const RecordFields& f) -> Result<GitLabErrorBody> {
    GitLabErrorBody out;
    if (const Json* message = TRY(f.any_optional("message"))) out.message = *message;
    out.error_description = TRY(f.optional_text("error_description"));
    out.error = TRY(f.optional_text("error"));
    return out;
  });
}

Result<GitLabUser> read_gitlab_user(std::string_view body) {
  return read_record_body(body, kUserSchema, kRules, [](const RecordFields& f) -> Result<GitLabUser> {
    GitLabUser out;
    out.username = TRY(f.text("username"));
    return out;
  });
}

Result<GitLabProtectedBranch> read_gitlab_protected_branch(std::string_view body) {
  return read_record_body(body, kProtectedSchema, kRules, [](const RecordFields& f) -> Result<GitLabProtectedBranch> {
    GitLabProtectedBranch out;
    out.push_access_levels =
        TRY(f.list("push_access_levels", [](const RecordFields& level) { return level.i64("access_level"); }));
    out.allow_force_push = TRY(f.bool_or_false("allow_force_push"));
    return out;
  });
}

Result<GitLabMintedToken> read_gitlab_minted_token(std::string_view body) {
  return read_record_body(body, kMintedSchema, kRules, [](const RecordFields& f) -> Result<GitLabMintedToken> {
    GitLabMintedToken out;
    out.id = TRY(f.i64("id"));
    out.token = TRY(f.text("token"));
    out.expires_at = TRY(f.optional_text("expires_at"));
    return out;
  });
}

std::string gitlab_error_message(std::string_view body) {
  auto read = read_gitlab_error_body(body);
  if (!read) return {};
  if (read->error_description) return *read->error_description;
  if (read->message) {
    if (read->message->is_string()) return read->message->get<std::string>();
    // nlohmann's object is ordered by key bytes; dump() writes non-ASCII as it is.
    return read->message->dump();
  }
  if (read->error) return *read->error;
  return {};
}

}  // namespace tarvo::core
