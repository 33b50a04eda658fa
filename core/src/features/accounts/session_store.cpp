/*
 * Turns the two secret-bearing records into JSON text and back, and keeps one copy of each in
 * memory in front of the credential store. The public methods pair a slot with its entry name and
 * pass both to the shared templates `load`, `save` and `remove`. Each slot has its own mutex,
 * which is released during store calls, so a generation counter tells a load whether the slot
 * changed in the meantime.
 */
#include "features/accounts/session_store.hpp"

#include "base/json.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::core {

// Runs for each copy of a record, the one cached in a slot included, so a copy handed to a caller
// is wiped on its own when it dies.
AccountSession::~AccountSession() { wipe_string(token); }
ProviderConnection::~ProviderConnection() {
  wipe_string(access_token);
  if (refresh_token) wipe_string(*refresh_token);
}

std::string serialize_account_session(const AccountSession& session) {
  return "{\"token\":" + json_quote(session.token) + ",\"email\":" + json_quote(session.email) +
         ",\"name\":" + json_quote(session.name) + "}";
}

namespace {
// The parser's own messages may quote the text, which holds a secret: only the key names travel.
Result<Json> parse_secret_record(std::string_view text, std::string_view what) {
  auto value = parse_json_strict(text);
  if (!value) return fail(CoreErrorCode::release_invalid, std::string(what) + ": not one JSON value with unique keys");
  return std::move(*value);
}
}  // namespace

Result<AccountSession> parse_account_session(std::string_view text) {
  const Json value = TRY(parse_secret_record(text, "stored account session"));
  const JsonObjectReader reader = TRY(JsonObjectReader::from(value));
  AccountSession session;
  session.token = TRY(reader.required_string("token"));
  session.email = TRY(reader.required_string("email"));
  session.name = TRY(reader.required_string("name"));
  return session;
}

// Optional values that are absent leave out their key instead of writing null. The expiry is
// written as a bare number, because the reader asks for an integer there.
std::string serialize_provider_connection(const ProviderConnection& c) {
  std::string out = "{\"host\":" + json_quote(c.host) + ",\"username\":" + json_quote(c.username) +
                    ",\"method\":" + json_quote(c.method) + ",\"access_token\":" + json_quote(c.access_token);
  if (c.refresh_token) out += ",\"refresh_token\":" + json_quote(*c.refresh_token);
  if (c.expires_at_s) out += ",\"expires_at_s\":" + std::to_string(*c.expires_at_s);
  return out + "}";
}

Result<ProviderConnection> parse_provider_connection(std::string_view text) {
  const Json value = TRY(parse_secret_record(text, "stored provider connection"));
  const JsonObjectReader reader = TRY(JsonObjectReader::from(value));
  ProviderConnection c;
  c.host = TRY(reader.required_string("host"));
  c.username = TRY(reader.required_string("username"));
  c.method = TRY(reader.required_string("method"));
  c.access_token = TRY(reader.required_string("access_token"));
  c.refresh_token = TRY(reader.optional_string("refresh_token"));
  c.expires_at_s = TRY(reader.optional_i64("expires_at_s"));
  return c;
}

template <typename Record, typename Parse>
Result<std::optional<Record>> AccountRecords::load(Slot<Record>& slot, std::string_view account, Parse parse) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.record) return std::optional<Record>(*slot.record);
    // Noted under the same lock that found the slot empty, so any save or delete from here on
    // shows as a different number.
    generation = slot.generation;
  }
  auto stored = TRY(store_.read(kCredentialService, account));
  // An absent entry is not remembered: the next load asks the store again.
  if (!stored) return std::optional<Record>();
  const SecretString text(std::move(*stored));
  Record record = TRY(parse(text.view()));
  std::lock_guard lock(slot.mutex);
  // If the load noted generation 4 and a save made it 5 during the store read, the slot keeps the
  // saved record. This caller still receives the record it read.
  if (slot.generation == generation) slot.record = record;
  return std::optional<Record>(std::move(record));
}

template <typename Record>
Result<void> AccountRecords::save(Slot<Record>& slot, std::string_view account, const Record& record, std::string text) {
  const SecretString secret(std::move(text));
  // A refused write returns here, before the cache and the generation are touched.
  TRY(store_.write(kCredentialService, account, secret.view()));
  std::lock_guard lock(slot.mutex);
  slot.record = record;
  ++slot.generation;
  return {};
}

template <typename Record>
Result<void> AccountRecords::remove(Slot<Record>& slot, std::string_view account) {
  {
    std::lock_guard lock(slot.mutex);
    slot.record.reset();
    // Counts even when the slot was already empty: a load may be between its store read and its
    // cache write, and the new number stops it from caching the deleted record.
    ++slot.generation;
  }
  // The cache is already empty here, so after a refused removal the next load reads the store
  // again.
  return store_.remove(kCredentialService, account);
}

Result<std::optional<AccountSession>> AccountRecords::load_account_session() {
  return load(session_, kAccountSessionAccount, parse_account_session);
}
Result<void> AccountRecords::save_account_session(const AccountSession& session) {
  return save(session_, kAccountSessionAccount, session, serialize_account_session(session));
}
Result<void> AccountRecords::delete_account_session() { return remove(session_, kAccountSessionAccount); }

Result<std::optional<ProviderConnection>> AccountRecords::load_provider_connection() {
  return load(connection_, kProviderConnectionAccount, parse_provider_connection);
}
Result<void> AccountRecords::save_provider_connection(const ProviderConnection& connection) {
  return save(connection_, kProviderConnectionAccount, connection, serialize_provider_connection(connection));
}
Result<void> AccountRecords::delete_provider_connection() { return remove(connection_, kProviderConnectionAccount); }

}  // namespace tarvo::core
