#pragma once
// What an administrator's signed commit decides about roles and refused changes, read from the
// commit itself: every decision names what it decides, so a commit made again on another parent
// decides exactly what it decided the first time.
//
// - "Confirm the roles of invited members", a blank line, then one line per key it confirms:
//   "<key fingerprint> <role>". It confirms an entry that waits only when it names the entry's
//   key and the role the entry writes.
// - "Accept refused changes", a blank line, then one refused commit id per line. It takes over
//   only what those commits changed in the files only an administrator may change, and only
//   where main still holds what they wrote.
//
// Repositories made by earlier versions hold both messages without names. Those commits keep
// what they took over in files (an administrator signed that tree), but raise a waiting role
// only where the entry's attestation checks out: that is all the automatic confirmation ever
// confirmed, so every genuine release keeps verifying, while an entry that wrote its own role
// without an attestation gains nothing from them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/roster/roster.hpp"

namespace tarvo::core {

inline constexpr std::string_view kConfirmRolesHead = "Confirm the roles of invited members";
inline constexpr std::string_view kAcceptHead = "Accept refused changes";

// A key (its fingerprint, "SHA256:…") and the role a confirmation gives it.
struct NamedRole {
  std::string fingerprint;
  std::string role;

  bool operator==(const NamedRole&) const = default;
};

struct RoleConfirmation {
  bool legacy = false;  // the nameless form of earlier versions
  std::vector<NamedRole> roles;
};

struct AcceptStatement {
  bool legacy = false;           // the nameless form of earlier versions
  std::vector<std::string> commits;  // 40 lower-case hexadecimal digits each
};

// The commit message that confirms exactly these keys in these roles.
std::string confirmation_message(std::span<const NamedRole> roles);
// None: the message is no confirmation (a head with a body that does not read included).
std::optional<RoleConfirmation> read_confirmation(std::string_view message);

// The commit message that accepts exactly these refused commits.
std::string accept_message(std::span<const std::string> commits);
std::optional<AcceptStatement> read_accept(std::string_view message);

// After an administrator's roster change from `before` (the trusted file) to `after`: the
// entries of `after` (by index) that still wait. An entry waits on when `before` held its key as
// a waiting entry and its role is the one written there: an offboarding, a renewal or any other
// change that leaves the role as it was decides no role. An entry whose role she changed, or
// that she added, counts as she wrote it.
std::vector<std::uint32_t> still_waiting(const Roster& before, std::span<const std::uint32_t> waiting,
                                         const Roster& after);

// After an administrator's roster change from `before` to `after`: the entries of `after` (by
// index) that wait because the change gave one of the person's devices a role and left another
// in a different one. A person is one e-mail (ASCII case folded) over current entries; an entry
// "given" a role is one the change added or whose role it changed. So a change made on a copy
// that did not hold the person's further device yet (the sync makes it again on top of a main
// that does) gives that device no role of its own: it counts as reader until an administrator
// names it with the person's role. A device of an administrator left as approver, the role
// such a device joins with, does not wait.
std::vector<std::uint32_t> left_apart_from_person(const Roster& before, const Roster& after);

// still_waiting and left_apart_from_person together, in index order.
std::vector<std::uint32_t> waiting_after_admin_change(const Roster& before, std::span<const std::uint32_t> waiting,
                                                      const Roster& after);

// The waiting entries a confirmation leaves waiting: those whose key fingerprint and written
// role it does not name together.
std::vector<std::uint32_t> unconfirmed(const Roster& roster, std::span<const std::uint32_t> waiting,
                                       std::span<const NamedRole> confirmed);

}  // namespace tarvo::core
