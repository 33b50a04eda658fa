/*
 * Builds the text of a new draft, a head followed by a body, and hands it with a commit message to
 * create_draft_branch. create_draft_document checks the type, gets the signing key and the next
 * id, then takes the body from a starter template or makes a lone heading from the title. Its own
 * checks come before that last call, so a request they refuse has made no draft branch.
 */
#include "lifecycle/new_document.hpp"

#include <algorithm>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "content/template/starter_templates.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

// An absent value stays absent, while an empty one stays present as an empty string.
std::optional<std::string> text_of(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The head of a new draft: version 0.1, status draft; review and approval keys stay empty.
DocumentMeta new_document_meta(const NewDocument& request, std::string_view doc_id,
                               std::vector<std::string> addresses) {
  DocumentMeta meta;
  meta.doc_id = std::string(doc_id);
  meta.title = std::string(request.title);
  meta.version = "0.1";
  meta.status = "draft";
  meta.author = std::string(request.author);
  meta.created = std::string(request.created);
  meta.supersedes = text_of(request.supersedes);
  meta.addresses = std::move(addresses);
  // Applied last, so the facts work on a head whose other values are already set.
  if (request.facts != nullptr) apply_record_facts(meta, *request.facts);
  return meta;
}

}  // namespace

std::string fill_template_body(std::string_view body, std::string_view title, std::string_view company_name) {
  std::string filled = replace_all(body, "{{title}}", title);
  // This pass runs over the result of the first, so a "{{company}}" that came in with the title is
  // filled in as well.
  if (!trim_unicode_whitespace(company_name).empty()) filled = replace_all(filled, "{{company}}", company_name);
  return filled;
}

Result<DocumentRef> create_draft_document(DeviceKeyring& keyring, RepoSession& session, const NewDocument& request) {
  TRY(check_document_type(request.doc_type));
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::string doc_id = TRY(next_document_id(session, request.doc_type));

  auto opened = session.repository();
  // The session's own error code gives way to git_failed; only its detail text is passed on.
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);

  std::string body;
  std::vector<std::string> addresses;
  if (request.template_id) {
    std::optional<StarterTemplate> starter = find_starter_template(*request.template_id, request.locale);
    if (!starter) return fail(CoreErrorCode::template_not_found, std::string(*request.template_id));
    const CompanySettings company = read_company_file(session).value_or(default_company_settings());
    body = fill_template_body(starter->body, request.title, company.name);
    // Only a template brings addresses; a draft made from its title alone keeps the list empty.
    addresses = std::move(starter->info.addresses);
  } else {
    // The title "Access" gives the body "# Access" and a line end.
    body = "# " + std::string(request.title) + "\n";
  }

  // git cannot carry a NUL in a commit; refused here, before the branch is made, rather than
  // after it has been created and checked out.
  if (request.title.find('\0') != std::string_view::npos || request.author.find('\0') != std::string_view::npos) {
    return fail(CoreErrorCode::git_failed, "title or author holds a NUL character");
  }

  const DocumentMeta meta = new_document_meta(request, doc_id, std::move(addresses));
  const std::string text = write_front_matter(meta) + body;
  const std::string message = "Create " + doc_id + " (" + std::string(request.title) + ")\n";
  return create_draft_branch(*opened, doc_id, text, {}, message, request.author, key);
}

}  // namespace tarvo::core
