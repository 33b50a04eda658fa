/*
 * Writes account, team and device-key records as JSON objects by streaming fields one at a time
 * into a JsonWriter, in the order the calls stand here. Each overload lives in the namespace of
 * the record it writes, so argument-dependent lookup finds it from template code elsewhere. The
 * two app overloads build on the core records: they hand whole records and lists to field instead
 * of spelling out their keys again. Nothing is kept between calls; the writer alone carries the
 * state, so each begin_object needs its end_object on the same path.
 */
#include "accounts/account_answers.hpp"

namespace tarvo::core {

void write_json(app::JsonWriter& w, const AccountInfo& info) {
  w.begin_object();
  w.field("name", info.name);
  w.field("email", info.email);
  w.field("role", info.role);
  w.field("company_id", info.company_id);
  w.field("company_name", info.company_name);
  // The cast gives the count one fixed signed type, whatever type AccountInfo keeps it in.
  w.field("passkeys", static_cast<std::int64_t>(info.passkeys));
  w.end_object();
}

void write_json(app::JsonWriter& w, const InviteInfo& info) {
  w.begin_object();
  w.field("id", info.id);
  w.field("name", info.name);
  w.field("email", info.email);
  w.field("role", info.role);
  w.field("created_at_s", info.created_at_s);
  w.field("expires_at_s", info.expires_at_s);
  w.end_object();
}

void write_json(app::JsonWriter& w, const MemberInfo& info) {
  w.begin_object();
  w.field("id", info.id);
  w.field("name", info.name);
  w.field("email", info.email);
  w.field("role", info.role);
  w.field("status", info.status);
  w.end_object();
}

void write_json(app::JsonWriter& w, const PasskeyInfo& info) {
  w.begin_object();
  w.field("id", info.id);
  w.field("transports", info.transports);
  w.field("created_at", info.created_at);
  w.field("last_used_at", info.last_used_at);
  w.end_object();
}

void write_json(app::JsonWriter& w, const DeviceKeyInfo& info) {
  w.begin_object();
  w.field("id", info.id);
  w.field("label", info.label);
  w.field("fingerprint", info.fingerprint);
  w.field("created_at", info.created_at);
  w.end_object();
}

void write_json(app::JsonWriter& w, const SharedCredentialStatus& status) {
  w.begin_object();
  w.field("present", status.present);
  w.field("url", status.url);
  w.field("updated_at", status.updated_at);
  w.field("updated_by", status.updated_by);
  w.field("provider", status.provider);
  w.field("provider_token_id", status.provider_token_id);
  w.field("provider_expires_at", status.provider_expires_at);
  w.end_object();
}

}  // namespace tarvo::core

namespace tarvo::app {

void write_json(JsonWriter& w, const AccountsStatus& status) {
  w.begin_object();
  w.key("binding");
  // A key must be followed by exactly one value, so both branches write one: an object for a bound
  // repository, otherwise null. With no binding the output begins {"binding":null,"signed_in":...
  if (status.binding) {
    w.begin_object();
    w.field("company_id", status.binding->company_id);
    w.field("api_base", status.binding->api_base);
    w.end_object();
  } else {
    w.value(nullptr);
  }
  w.field("signed_in", status.signed_in);
  w.field("offline", status.offline);
  w.field("deactivated", status.deactivated);
  w.field("account", status.account);
  w.field("cached_name", status.cached_name);
  w.field("cached_email", status.cached_email);
  w.end_object();
}

void write_json(JsonWriter& w, const AccountCredentials& credentials) {
  w.begin_object();
  w.field("passkeys", credentials.passkeys);
  w.field("device_keys", credentials.device_keys);
  w.field("this_device_fingerprint", credentials.this_device_fingerprint);
  w.end_object();
}

}  // namespace tarvo::app
