// The messages of the administrator's decisions, written and read.

#include "trust/chain/role_decisions.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {
namespace {

// Turns an administrator's decisions into commit messages and back, and works out which roster
// entries still wait for a signed role. Both readers split a message with body_lines and take all
// of it or nothing. Waiting entries are held as roster indexes, so a roster change carries them
// over by public key, while a confirmation strikes out the entries it names. The functions keep no
// state between calls.
constexpr std::size_t kIdLength = 40;

// The lines of the body after "<head>\n\n"; none when the message has another head. `legacy`
// is set for the head alone (with or without its line feed).
std::optional<std::vector<std::string_view>> body_lines(std::string_view message, std::string_view head, bool& legacy) {
  legacy = false;
  if (!message.starts_with(head)) return std::nullopt;
  std::string_view rest = message.substr(head.size());
  if (rest.empty() || rest == "\n") {
    legacy = true;
    return std::vector<std::string_view>();
  }
  if (!rest.starts_with("\n\n")) return std::nullopt;
  rest.remove_prefix(2);
  while (rest.ends_with('\n')) rest.remove_suffix(1);  // a message written with a closing blank line
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The lines are views into `message`, which has to outlive them. A blank line in the middle
    // comes out as an empty line, which both readers reject.
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // A head and blank line with nothing below give none, unlike the head alone, which is legacy.
  if (lines.empty()) return std::nullopt;
  return lines;
}

bool is_role_word(std::string_view role) {
  return !role.empty() && role.find_first_of(" \t\r\n") == std::string_view::npos;
}

bool is_commit_id(std::string_view id) {
  return id.size() == kIdLength && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string fingerprint_of(const Signer& entry) {
  const auto key = parse_public_key(entry.public_key);
  return key ? public_key_fingerprint(*key) : std::string();
}

}  // namespace

// With no roles the result is a head and a blank line, which read_confirmation turns down, so
// `roles` should not be empty.
std::string confirmation_message(std::span<const NamedRole> roles) {
  std::string message(kConfirmRolesHead);
  message += "\n\n";
  for (const NamedRole& named : roles) message += named.fingerprint + " " + named.role + "\n";
  return message;
}

std::optional<RoleConfirmation> read_confirmation(std::string_view message) {
  RoleConfirmation read;
  const auto lines = body_lines(message, kConfirmRolesHead, read.legacy);
  if (!lines) return std::nullopt;
  for (const std::string_view line : *lines) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !line.starts_with("SHA256:")) return std::nullopt;
    // Split at the first space: "SHA256:abc author" gives the role "author", while "SHA256:abc
    // author x" leaves "author x", which fails the word check and rejects the whole message.
    const std::string_view role = line.substr(space + 1);
    if (!is_role_word(role)) return std::nullopt;
    read.roles.push_back({std::string(line.substr(0, space)), std::string(role)});
  }
  return read;
}

// Ids are copied unchecked, but read_accept needs each one in full and in lower case, or it
// rejects the whole message.
std::string accept_message(std::span<const std::string> commits) {
  std::string message(kAcceptHead);
  message += "\n\n";
  for (const std::string& commit : commits) message += commit + "\n";
  return message;
}

std::optional<AcceptStatement> read_accept(std::string_view message) {
  AcceptStatement read;
  const auto lines = body_lines(message, kAcceptHead, read.legacy);
  if (!lines) return std::nullopt;
  for (const std::string_view line : *lines) {
    if (!is_commit_id(line)) return std::nullopt;
    read.commits.emplace_back(line);
  }
  return read;
}

// Carries waiting indexes from `before` to `after`. With B waiting at index 1 of [A, B] and
// `after` being [B, A], the result is {0} if B's role is unchanged; if its role changed or B was
// removed, it no longer waits.
std::vector<std::uint32_t> still_waiting(const Roster& before, std::span<const std::uint32_t> waiting,
                                         const Roster& after) {
  std::vector<std::uint32_t> kept;
  std::vector<bool> taken(after.size(), false);
  for (const std::uint32_t index : waiting) {
    if (index >= before.size()) continue;
    const Signer& was = before[index];
    for (std::size_t j = 0; j < after.size(); ++j) {
      if (taken[j] || after[j].public_key != was.public_key) continue;
      // Marks the entry as used, so two waiting entries with one key match two different entries
      // instead of both taking the first.
      taken[j] = true;
      if (after[j].role == was.role) kept.push_back(static_cast<std::uint32_t>(j));
      break;
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

namespace {

// Any end date rules an entry out, even one still ahead.
bool is_current(const Signer& entry) { return !entry.revoked_at && !entry.valid_until; }

bool same_email(const Signer& a, const Signer& b) {
  return a.email && b.email && a.email->size() == b.email->size() && equals_ascii_ci(*a.email, *b.email);
}

}  // namespace

// Finds untouched entries whose role no longer fits one just given under the same e-mail. If a
// phone is added as reviewer beside a laptop that stays author, the laptop's index is returned. An
// approver beside a newly given admin fits, but an admin beside a newly given approver does not.
std::vector<std::uint32_t> left_apart_from_person(const Roster& before, const Roster& after) {
  // The entries of `after` the change gave a role: added, or with another role than before.
  std::vector<bool> given(after.size(), false);
  for (std::size_t j = 0; j < after.size(); ++j) {
    const auto was = std::find_if(before.begin(), before.end(),
                                  [&](const Signer& b) { return b.public_key == after[j].public_key; });
    given[j] = was == before.end() || was->role != after[j].role;
  }
  std::vector<std::uint32_t> apart;
  for (std::size_t j = 0; j < after.size(); ++j) {
    if (given[j] || !is_current(after[j]) || !after[j].email) continue;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (!given[i] || !is_current(after[i]) || !same_email(after[i], after[j])) continue;
      const std::string& role = after[i].role;
      const bool persons_role = after[j].role == role || (role == "admin" && after[j].role == "approver");
      if (!persons_role) {
        apart.push_back(static_cast<std::uint32_t>(j));
        break;
      }
    }
  }
  return apart;
}

// Both lists index `after` and can overlap, so they are merged: {1, 3} and {3, 4} give {1, 3, 4}.
// The sort has to come first, since unique drops only neighbouring duplicates.
std::vector<std::uint32_t> waiting_after_admin_change(const Roster& before, std::span<const std::uint32_t> waiting,
                                                      const Roster& after) {
  std::vector<std::uint32_t> all = still_waiting(before, waiting, after);
  for (const std::uint32_t index : left_apart_from_person(before, after)) all.push_back(index);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// An entry stops waiting only if a confirmation names both its key and the role it holds now;
// being named with another role leaves it waiting. So does an unreadable key, whose fingerprint is
// empty.
std::vector<std::uint32_t> unconfirmed(const Roster& roster, std::span<const std::uint32_t> waiting,
                                       std::span<const NamedRole> confirmed) {
  std::vector<std::uint32_t> left;
  for (const std::uint32_t index : waiting) {
    if (index >= roster.size()) continue;
    const Signer& entry = roster[index];
    const std::string fingerprint = fingerprint_of(entry);
    const bool named = !fingerprint.empty() && std::any_of(confirmed.begin(), confirmed.end(), [&](const NamedRole& n) {
      return n.fingerprint == fingerprint && n.role == entry.role;
    });
    if (!named) left.push_back(index);
  }
  return left;
}

}  // namespace tarvo::core
