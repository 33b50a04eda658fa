#pragma once
// The account and team records as the front end receives them: snake_case keys in a fixed
// order, every key present, an absent value as null.

#include <optional>
#include <string>
#include <vector>

#include "features/accounts/account_records.hpp"
#include "frame/json_writer.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::core {

void write_json(app::JsonWriter& w, const AccountInfo& info);
void write_json(app::JsonWriter& w, const InviteInfo& info);
void write_json(app::JsonWriter& w, const MemberInfo& info);
void write_json(app::JsonWriter& w, const PasskeyInfo& info);
void write_json(app::JsonWriter& w, const DeviceKeyInfo& info);
void write_json(app::JsonWriter& w, const SharedCredentialStatus& status);

}  // namespace tarvo::core

namespace tarvo::app {

struct AccountsStatus {
  std::optional<core::AccountsBinding> binding;
  bool signed_in = false;
  bool offline = false;
  bool deactivated = false;
  std::optional<core::AccountInfo> account;
  std::optional<std::string> cached_name;
  std::optional<std::string> cached_email;
};

struct AccountCredentials {
  std::vector<core::PasskeyInfo> passkeys;
  std::vector<core::DeviceKeyInfo> device_keys;
  std::optional<std::string> this_device_fingerprint;
};

void write_json(JsonWriter& w, const AccountsStatus& status);
void write_json(JsonWriter& w, const AccountCredentials& credentials);

}  // namespace tarvo::app
