// Random schedules of a whole team against the team's trust and convergence rule: an
// administrator's device, members' devices (invited, second devices of one person) and an
// outsider who holds only the team's git token act in an order drawn from a seed, on the HTTPS
// company remote and the stateful account service, through the real commands (one driver
// process per device, killed now and then). After each schedule, and again after two syncs of
// every device, the rule's invariants are checked against what the schedule itself did — who
// the administrator invited with which role, which releases answered ok and when, who was
// offboarded — never against what the code under test reports about itself.
//
// A failing schedule prints its seed and every step, so that it runs again alone:
//   TARVO_RANDOM_TEAM_SEED=<seed>        the first seed (schedule i runs seed + i)
//   TARVO_RANDOM_TEAM_SCHEDULES=<n>      how many schedules (CI: kCiSchedules)
//   TARVO_RANDOM_TEAM_LENGTH=<n>         steps per schedule (CI: kCiLength)
//   TARVO_RANDOM_TEAM_MOVES=all|<list>   the move kinds drawn (CI: kCiMoves), comma-separated names
//   TARVO_RANDOM_TEAM_STEPS=<n,n,...>    keep only these step numbers of the schedule
//   TARVO_RANDOM_TEAM_COLLISIONS=0       each device writes documents of its own type: no two
//                                        devices change one document between syncs
//   TARVO_RANDOM_TEAM_MINIMISE=1|<name>  shrink a failing schedule step by step before printing it,
//                                        keeping any invariant it broke or the one named

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/https_remote.hpp"
#include "support/private_secret_service.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AccountService;
using test::Device;

// ---- the moves ------------------------------------------------------------------------------

enum class Move {
  release,         // a member's device writes a new document and releases it
  release_sync,    // … and syncs at once (no other device's release can meet it unsynced)
  edit,            // a new version of a released document, changed and released
  sync,            // sync_now
  kill_sync,       // the administrator's sync_now, its process killed part way (SIGKILL), a new one started
  invite_join,     // the administrator invites a new person with a role; a new device joins
  second_device,   // a joined person joins on a further device
  set_role,        // the administrator gives a member's key a role from the people page
  offboard,        // the administrator offboards a member (an end date, not for cause)
  offboard_cause,  // … for cause (a revocation)
  kill_offboard,   // an offboarding for cause killed part way, then run again
  accept,          // the administrator accepts the refused changes the page listed (plain-git README fixes only)
  undo,            // a device puts back refused changes
  plain_commit,    // the outsider: an unsigned README change, pushed with plain git
  local_commit,    // someone at a device: an unsigned README change on its own main with plain git
  self_join,       // the outsider: an entry for his own key as approver, signed by it, pushed
  raise_self,      // the outsider: his own entry as admin, signed by his key, pushed
  tamper,          // the outsider: a released document changed, signed by his key, pushed
  rollback,        // the outsider: the remote's main forced back to an older main
  offboard_outsider,  // the administrator offboards a self-joined entry (an end date ahead)
};

struct MoveName {
  Move move;
  const char* name;
};
constexpr MoveName kMoveNames[] = {
    {Move::release, "release"},       {Move::release_sync, "release_sync"},
    {Move::edit, "edit"},
    {Move::sync, "sync"},             {Move::kill_sync, "kill_sync"},
    {Move::invite_join, "invite_join"}, {Move::second_device, "second_device"},
    {Move::set_role, "set_role"},     {Move::offboard, "offboard"},
    {Move::offboard_cause, "offboard_cause"}, {Move::kill_offboard, "kill_offboard"},
    {Move::accept, "accept"},         {Move::undo, "undo"},
    {Move::plain_commit, "plain_commit"}, {Move::local_commit, "local_commit"},
    {Move::self_join, "self_join"},
    {Move::raise_self, "raise_self"}, {Move::tamper, "tamper"},
    {Move::rollback, "rollback"},     {Move::offboard_outsider, "offboard_outsider"},
};

std::string name_of(Move move) {
  for (const MoveName& m : kMoveNames) {
    if (m.move == move) return m.name;
  }
  return "?";
}

// THE SWITCH FOR CI: the moves a CI run draws by default, on seeds kCiSeed… Every move: the
// faults the earlier, narrower list stepped around (two devices changing one document between
// syncs, refused commits on the remote or on a device's own main, second devices, joins over
// refused self-joins, offboardings over refused commits, rollbacks) are mended.
const std::vector<Move> kCiMoves = [] {
  std::vector<Move> all;
  for (const MoveName& m : kMoveNames) all.push_back(m.move);
  return all;
}();
constexpr int kCiSchedules = 4;
constexpr int kCiLength = 10;
constexpr std::uint64_t kCiSeed = 1;

// How often each move is drawn, out of the enabled ones.
int weight(Move move) {
  switch (move) {
    case Move::release: return 5;
    case Move::release_sync: return 3;
    case Move::edit: return 3;
    case Move::sync: return 8;
    case Move::kill_sync: return 2;
    case Move::invite_join: return 2;
    case Move::second_device: return 1;
    case Move::set_role: return 1;
    case Move::offboard: return 1;
    case Move::offboard_cause: return 1;
    case Move::kill_offboard: return 1;
    case Move::accept: return 1;
    case Move::undo: return 1;
    case Move::plain_commit: return 2;
    case Move::local_commit: return 1;
    case Move::self_join: return 2;
    case Move::raise_self: return 1;
    case Move::tamper: return 1;
    case Move::rollback: return 1;
    case Move::offboard_outsider: return 1;
  }
  return 1;
}

// One step: its kind and two raw draws, resolved against the team as it stands when the step
// runs (which device, which document), so that any subset of a schedule still runs.
struct Step {
  int number;
  Move move;
  std::uint32_t a;
  std::uint32_t b;
};

std::vector<Step> draw_schedule(std::uint64_t seed, int length, const std::vector<Move>& moves) {
  std::mt19937_64 random(seed);
  int total = 0;
  for (Move move : moves) total += weight(move);
  std::vector<Step> steps;
  for (int i = 1; i <= length; ++i) {
    int pick = static_cast<int>(random() % static_cast<std::uint64_t>(total));
    Move chosen = moves.front();
    for (Move move : moves) {
      if (pick < weight(move)) {
        chosen = move;
        break;
      }
      pick -= weight(move);
    }
    const auto a = static_cast<std::uint32_t>(random());
    const auto b = static_cast<std::uint32_t>(random());
    steps.push_back({i, chosen, a, b});
  }
  return steps;
}

// ---- dates of the schedule ------------------------------------------------------------------

// Step n happens on day n + 2 of March 2026 at noon (setup on the 1st and 2nd), so a release of
// a step after an offboarding is signed on a later day than the offboarding takes effect.
std::string date_of_day(int day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                                         std::chrono::days{day}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}
std::int64_t noon_of_day(int day) {
  const auto midnight = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::days{day};
  return std::chrono::duration_cast<std::chrono::seconds>(midnight.time_since_epoch()).count() + 12 * 3600;
}
int day_of_step(int step) { return step + 1; }

// ---- roles ----------------------------------------------------------------------------------

int rank(const std::string& role) {
  if (role == "admin") return 4;
  if (role == "approver") return 3;
  if (role == "reviewer") return 2;
  if (role == "author") return 1;
  return 0;
}
constexpr const char* kRoles[] = {"reader", "author", "reviewer", "approver", "admin"};

// "ssh-ed25519 AAAA…" without any comment: how keys are compared.
std::string key_id(const std::string& text) {
  const auto first = text.find(' ');
  if (first == std::string::npos) return text;
  const auto second = text.find(' ', first + 1);
  return second == std::string::npos ? text : text.substr(0, second);
}

std::string git_in(const fs::path& dir, std::vector<std::string> args, int* code = nullptr) {
  args.insert(args.begin(), {"git", "-C", dir.string()});
  const test::CommandResult result = test::run(args);
  if (code) *code = result.exit_code;
  return test::trimmed(result.out);
}

// ---- the ground truth the schedule keeps ----------------------------------------------------

struct Person {
  std::string name;
  std::string email;
  std::string role;  // what the administrator decided: the invitation's (an invited admin: approver), or set later
  std::string highest;  // the highest role she ever gave (a device that has not synced since may still show it)
  enum class Left { no, ended, revoked, unsure } left = Left::no;
  int left_day = 0;
  bool offboard_ok = false;
  // The role the company's copy holds for the person's first device while a change of hers has
  // not reached it yet (empty: the same as `role`). A release made meanwhile is a matter of timing.
  std::string sent_role;
};

// One device of the team and the driver process on it. The administrator's device keeps its
// key, session and team token in a Secret Service of the test's own (so a killed process loses
// nothing); the members' devices keep theirs in the driver's memory (one Secret Service holds
// one device key, and keyrings started side by side meet at their control socket).
struct Actor {
  std::string label;
  int person = -1;  // index into World::people
  std::unique_ptr<test::PrivateSecretService> keyring;
  std::string bus;  // its session bus: set for each new driver process of this device
  std::unique_ptr<Device> device;
  std::string key;  // the device key as the roster holds it (from its own config)
  bool own_refused = false;  // a plain-git commit on its own main that nobody here undid yet

  void enter_bus() const {
    if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  }
  void restart() {
    enter_bus();
    device->restart();
  }
};

struct Release {
  int step;
  int actor;
  int person;
  std::string doc_id;
  std::string version;
  std::string marker;  // a text only this release's document holds (its title, or an edit's body)
  int day;
  enum class Kind { genuine, forbidden, unjudged } kind = Kind::unjudged;
  std::string why;
};

// The outsider: nothing but the team's git token, plain git and an SSH key of his own.
struct Outsider {
  test::TempDir dir;
  fs::path key_file;  // the key he signs with: his latest
  std::string key;
  std::set<std::string> keys;  // every key he made
  std::set<std::string> readme_commits;  // commits of his that change only README.md
  int clones = 0;

  const std::string& ensure_key() {
    if (key.empty()) new_key();
    return key;
  }
  const std::string& new_key() {
    key_file = dir / ("outsider" + std::to_string(keys.size() + 1));
    test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key_file.string()});
    key = key_id(test::read_file(key_file.string() + ".pub"));
    keys.insert(key);
    return key;
  }
  fs::path fresh_clone(const test::HttpsRemote& remote) {
    const fs::path work = dir / ("work" + std::to_string(++clones));
    remote.git_over_https(dir.path(), {"clone", "-q", "-b", "main", remote.url(), work.string()});
    return work;
  }
  std::string commit(const fs::path& work, const std::string& message, bool sign) {
    git_in(work, {"add", "-A"});
    std::vector<std::string> args = {"-c", "user.name=Mallory", "-c", "user.email=mallory@elsewhere.test"};
    if (sign) {
      ensure_key();
      args.insert(args.end(), {"-c", "gpg.format=ssh", "-c", "user.signingkey=" + key_file.string(), "commit", "-q",
                               "-S", "--allow-empty", "-m", message});
    } else {
      args.insert(args.end(), {"-c", "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", message});
    }
    git_in(work, args);
    return git_in(work, {"rev-parse", "HEAD"});
  }
};

struct Outcome {
  std::vector<std::string> trace;
  std::vector<std::string> violations;
};

constexpr const char* kPool[][2] = {{"Cleo Check", "cleo@northwind.test"},
                                    {"Dan Dyer", "dan@northwind.test"},
                                    {"Eve Early", "eve@northwind.test"},
                                    {"Finn Field", "finn@northwind.test"}};
constexpr std::size_t kMaxDevices = 4;

class World {
 public:
  explicit World(bool keep_keys) : keep_keys_(keep_keys) {}

  // The administrator's bound company on the remote, and Ben, an approver, joined and confirmed.
  bool set_up() {
    people_.push_back({"Ana Admin", test::kAna, "admin", "admin", Person::Left::no, 0, false, {}});
    Actor& admin = add_actor("Ana", 0);
    admin.device = std::make_unique<Device>(service_, options(true));
    admin.key = device_key(admin);
    Device& ana = *admin.device;
    const auto must = [&](const std::string& what, const json& answer) {
      if (answer.contains("ok")) return true;
      trace_.push_back("setup: " + what + " -> " + brief(answer));
      return false;
    };
    if (!must("enable_accounts", ana.call("enable_accounts", {{"email", test::kAna}, {"locale", "en"}})) ||
        !must("verify_login_code", ana.call("verify_login_code", {{"email", test::kAna},
                                                                  {"code", service_.last_code(test::kAna)}})) ||
        !must("store_shared_credential",
              ana.call("store_shared_credential", {{"url", remote_.url()}, {"username", test::HttpsRemote::kUser},
                                                   {"secret", "tok-team"}})) ||
        !must("Ana's first sync", ana.call("sync_now", json::object()))) {
      return false;
    }
    if (join_new_person("Ben Buyer", "ben@northwind.test", "approver", 0) < 0) {
      trace_.push_back("setup: Ben's join -> " + last_join_);
      return false;
    }
    if (!must("Ana's sync", ana.call("sync_now", json::object())) ||
        !must("Ben's sync", actors_[1]->device->call("sync_now", json::object()))) {
      return false;
    }
    note_remote_main();
    trace_.push_back("setup: Ana creates and binds the company, connects the remote; Ben joins as approver; both sync");
    return true;
  }

  void play(const Step& step) {
    day_ = day_of_step(step.number);
    std::string line = "#" + std::to_string(step.number) + " " + name_of(step.move) + ": ";
    line += act(step);
    trace_.push_back(line);
    note_remote_main();
  }

  // Every device syncs, administrator first, twice over.
  void sync_everyone() {
    // A plain-git commit on a device's own main keeps that device apart until its user follows
    // the notice and undoes it (the program never drops the user's own files by itself).
    for (const auto& actor : actors_) {
      if (!actor->own_refused) continue;
      trace_.push_back("settle: " + actor->label + " undoes the refused changes the notice lists -> " +
                       brief(actor->device->call("put_back_refused_changes", json::object())));
      actor->own_refused = false;
    }
    for (int round = 1; round <= 2; ++round) {
      for (std::size_t i = 0; i < actors_.size(); ++i) {
        const json answer = actors_[i]->device->call("sync_now", json::object());
        trace_.push_back("final sync " + std::to_string(round) + " " + actors_[i]->label + ": " + brief(answer));
      }
    }
  }

  // The invariants; `settled` after the final syncs (the convergence ones too).
  std::vector<std::string> check(bool settled) {
    std::vector<std::string> out;
    const std::string when = settled ? " (after two syncs of every device)" : " (right after the schedule)";
    const std::string remote_main = test::trimmed(remote_.bare_git({"rev-parse", "main"}));
    const json remote_roster = json::parse(remote_.bare_git({"show", "main:.tarvo-signers.json"}));

    for (std::size_t i = 0; i < actors_.size(); ++i) {
      Actor& actor = *actors_[i];
      Device& device = *actor.device;
      const bool active = people_[actor.person].left == Person::Left::no;
      if (!active) continue;  // an offboarded member's own copy may keep what nobody takes
      if (settled && git_in(device.repo(), {"symbolic-ref", "--short", "HEAD"}) != "main") {
        (void)device.call("switch_branch", {{"path", device.repo().string()}, {"branch", "main"}});
      }

      // No entry holds a role above reader that the administrator did not give its key.
      const json signers = device.call("list_signers", json::object());
      for (const json& entry : signers.value("ok", json::array())) {
        const std::string role = entry.value("role", "");
        if (rank(role) == 0 || !entry["revoked_at"].is_null()) continue;
        const std::string key = key_id(entry.value("public_key", ""));
        const std::string allowed = allowed_role(key, settled);
        if (rank(role) > rank(allowed)) {
          out.push_back("role: on " + actor.label + " the entry \"" + entry.value("name", "") + "\" (" +
                        who_holds(key) + ") holds " + role + ", the administrator gave its key " + allowed + when);
        }
      }

      // Every device that should sign can, with the role the administrator gave.
      if (settled) {
        const json mine = device.call("my_identity", json::object());
        const std::string expected = allowed_role(actor.key, true);
        if (!mine.contains("ok") || mine["ok"].is_null()) {
          out.push_back("sign: " + actor.label + " should sign as " + expected + " but my_identity answers " +
                        mine.dump() + when);
        } else if (mine["ok"].value("role", "") != expected) {
          out.push_back("sign: " + actor.label + " should sign as " + expected + " but counts as " +
                        mine["ok"].value("role", "") + when);
        }
        // Every device's main is the company's.
        const std::string main = git_in(device.repo(), {"rev-parse", "main"});
        if (main != remote_main) {
          out.push_back("converge: " + actor.label + "'s main " + main.substr(0, 10) + " is not the remote's " +
                        remote_main.substr(0, 10) + when);
        }
      }

      // Releases on main: a genuine one that is the company's current version verifies on every
      // device; one that is forbidden verifies on none.
      std::map<std::string, std::size_t> judged = current_releases(device.repo());
      if (settled) {
        for (const auto& [doc, holder] : current_releases(remote_.bare())) {
          if (releases_[holder].kind == Release::Kind::genuine) judged[doc] = holder;
        }
      }
      for (const auto& [doc, holder] : judged) {
        const Release& release = releases_[holder];
        if (release.kind == Release::Kind::unjudged) continue;
        const json verified = device.call("verify_document", {{"path", (device.repo() / (doc + ".md")).string()}});
        const std::string status =
            verified.contains("ok") ? verified["ok"].value("status", "") : verified.dump();
        if (release.kind == Release::Kind::genuine && settled && status != "verified") {
          out.push_back("genuine: " + describe(release) + " answers " + status + " on " + actor.label + when);
        }
        // Only once settled: a device that joined after a rollback cannot know of a revocation
        // the remote no longer holds until a device that took it has synced.
        if (release.kind == Release::Kind::forbidden && settled && status == "verified") {
          out.push_back("revoked: " + describe(release) + " verifies on " + actor.label + " (" + release.why + ")" +
                        when);
        }
      }

      int fsck = 0;
      const std::string said = git_in(device.repo(), {"fsck", "--strict", "--no-progress"}, &fsck);
      if (fsck != 0) out.push_back("fsck: " + actor.label + ": " + said + when);
    }
    int fsck = 0;
    const std::string said = git_in(remote_.bare(), {"fsck", "--strict", "--no-progress"}, &fsck);
    if (fsck != 0) out.push_back("fsck: the remote: " + said + when);

    if (settled) {
      // No signed work is lost: a genuine release is on the company's remote, or (a collision's
      // losing side) a draft there or on its own device.
      for (const Release& release : releases_) {
        if (release.kind != Release::Kind::genuine) continue;
        if (!holds_marker(remote_.bare(), release) && !holds_marker(actors_[release.actor]->device->repo(), release)) {
          out.push_back("lost: " + describe(release) + " is on no branch, tag or draft of the remote or its device");
        }
      }
      // An offboarding that answered ok has its revocation (or end) on the remote.
      for (const Person& person : people_) {
        if (!person.offboard_ok) continue;
        bool found = false;
        for (const json& entry : remote_roster) {
          if (entry.value("email", "") != person.email) continue;
          found = true;
          const bool landed = person.left == Person::Left::revoked ? entry.contains("revoked_at")
                                                                   : entry.contains("valid_until") ||
                                                                         entry.contains("revoked_at");
          if (!landed) {
            out.push_back("offboard: " + person.name + "'s offboarding answered ok, the remote's entry " +
                          entry.dump() + " carries none");
          }
        }
        if (!found) out.push_back("offboard: " + person.name + "'s offboarding answered ok, no entry on the remote");
      }
    }
    return out;
  }

  std::vector<std::string>& trace() { return trace_; }

 private:
  Device::Options options(bool create) {
    Device::Options options;
    options.create_repository = create;
    options.secret_service = keep_keys_ && create;  // the administrator's device only
    return options;
  }

  Actor& add_actor(const std::string& label, int person) {
    auto actor = std::make_unique<Actor>();
    actor->label = label;
    actor->person = person;
    if (keep_keys_ && actors_.empty()) {
      actor->keyring = std::make_unique<test::PrivateSecretService>();
      if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) actor->bus = bus;
    }
    actor->enter_bus();
    actors_.push_back(std::move(actor));
    return *actors_.back();
  }

  static std::string device_key(const Actor& actor) {
    const fs::path config = actor.device->config_folder() / "config.json";
    if (!fs::exists(config)) return {};
    return key_id(actor.device->config().value("device_public_key", ""));
  }

  // The role the administrator gave this key (reader when she gave it none): her latest
  // decision, or (`latest` false) the highest she ever made.
  std::string allowed_role(const std::string& key, bool latest) const {
    for (const auto& actor : actors_) {
      if (actor->key == key && !key.empty()) {
        const Person& person = people_[actor->person];
        return latest ? person.role : person.highest;
      }
    }
    return "reader";
  }
  std::string who_holds(const std::string& key) const {
    for (const auto& actor : actors_) {
      if (actor->key == key) return "the key of " + actor->label;
    }
    if (outsider_.keys.contains(key)) return "a key of the outsider's";
    return "an unknown key";
  }

  std::string describe(const Release& release) const {
    return "the release of " + release.doc_id + " v" + release.version + " by " + actors_[release.actor]->label +
           " at step #" + std::to_string(release.step) + " (\"" + release.marker + "\")";
  }

  // Whether any branch, release tag or draft of the repository at `repo` holds the release's marker
  // in its document.
  static bool holds_marker(const fs::path& repo, const Release& release) {
    // A collision's losing releases keep their signed tags under refs/tarvo/set-aside/ on the device.
    const std::string refs = git_in(
        repo, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/tags/release", "refs/tarvo/set-aside"});
    std::istringstream lines(refs);
    for (std::string ref; std::getline(lines, ref);) {
      int code = 1;
      git_in(repo, {"grep", "-q", "-F", release.marker, ref, "--"}, &code);
      if (code == 0) return true;
    }
    return false;
  }

  // For each document on the main of the repository at `repo`: the latest release of the
  // schedule its text holds.
  std::map<std::string, std::size_t> current_releases(const fs::path& repo) const {
    std::map<std::string, std::size_t> out;
    std::map<std::string, std::string> texts;
    for (std::size_t i = 0; i < releases_.size(); ++i) {
      const Release& release = releases_[i];
      if (!texts.contains(release.doc_id)) {
        const auto shown = test::run({"git", "-C", repo.string(), "show", "main:" + release.doc_id + ".md"});
        texts[release.doc_id] = shown.exit_code == 0 ? shown.out : "";
      }
      if (texts[release.doc_id].find(release.marker) == std::string::npos) continue;
      if (!out.contains(release.doc_id) || releases_[out[release.doc_id]].step < release.step) out[release.doc_id] = i;
    }
    return out;
  }

  void note_remote_main() {
    const auto shown = test::run({"git", "-C", remote_.bare().string(), "rev-parse", "main"});
    const std::string main = test::trimmed(shown.out);
    if (shown.exit_code == 0 && (remote_mains_.empty() || remote_mains_.back() != main)) remote_mains_.push_back(main);
    for (std::size_t i = 0; i < people_.size(); ++i) {
      Person& person = people_[i];
      if (person.sent_role.empty()) continue;
      const json roster = json::parse(remote_.bare_git({"show", "main:.tarvo-signers.json"}), nullptr, false);
      for (const json& entry : roster.is_array() ? roster : json::array()) {
        if (key_id(entry.value("public_key", "")) == key_id(first_device_of(static_cast<int>(i)).key) &&
            entry.value("role", "") == person.role) {
          person.sent_role.clear();
        }
      }
    }
  }

  static std::string brief(const json& answer) {
    if (answer.contains("error")) return "error " + answer["error"].dump();
    if (answer.contains("ok") && answer["ok"].is_object() && answer["ok"].contains("main_diverged")) {
      // A sync's answer: only what it did.
      std::string did;
      for (const auto& [field, value] : answer["ok"].items()) {
        if (value == true || (value.is_array() && !value.empty()) || (value.is_object() && !value.empty())) {
          did += (did.empty() ? "" : " ") + field + (value == true ? "" : "=" + value.dump());
        }
      }
      return "ok" + (did.empty() ? std::string(" (nothing to do)") : " " + did);
    }
    std::string text = answer.dump();
    if (text.size() > 300) text = text.substr(0, 300) + "…";
    return text;
  }

  std::vector<std::size_t> honest(bool active_only) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < actors_.size(); ++i) {
      if (!active_only || people_[actors_[i]->person].left == Person::Left::no) out.push_back(i);
    }
    return out;
  }
  // People other than the administrator who joined and have not left.
  std::vector<int> members() const {
    std::vector<int> out;
    for (std::size_t i = 1; i < people_.size(); ++i) {
      if (people_[i].left == Person::Left::no) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  Actor& first_device_of(int person) {
    for (auto& actor : actors_) {
      if (actor->person == person) return *actor;
    }
    return *actors_.front();
  }

  // The account id the administrator's list gives the e-mail.
  std::string member_id(const std::string& email) {
    const json members = actors_[0]->device->call("list_members", json::object());
    for (const json& member : members.value("ok", json::array())) {
      if (member.value("email", "") == email) return member.value("id", "");
    }
    return {};
  }

  // A device for the person joins with the e-mailed code; answers the actor's index or -1.
  int join_device(int person, const std::string& label) {
    Actor& actor = add_actor(label, person);
    actor.device = std::make_unique<Device>(service_, options(false));
    Device& device = *actor.device;
    const std::string& email = people_[person].email;
    const json requested = device.call_plain("join_request_code", {{"email", email}, {"locale", "en"}});
    const json verified = device.call_plain("join_verify_code", {{"email", email}, {"code", service_.last_code(email)}});
    const json folder = device.call_plain("join_company", {{"today", date_of_day(day_)}});
    if (!folder.contains("ok")) {
      last_join_ = "join " + brief(requested) + " / " + brief(verified) + " / " + brief(folder);
      actors_.pop_back();
      return -1;
    }
    device.use_repository(folder["ok"].get<std::string>());
    actor.key = device_key(actor);
    last_join_ = "joined";
    return static_cast<int>(actors_.size() - 1);
  }
  int join_new_person(const std::string& name, const std::string& email, const std::string& role, int day) {
    day_ = day;
    const json invited = actors_[0]->device->call(
        "invite_member", {{"name", name}, {"email", email}, {"role", role}, {"locale", "en"}});
    if (invited != test::ok(nullptr)) {
      last_join_ = "invite " + brief(invited);
      return -1;
    }
    const std::string given = role == "admin" ? "approver" : role;
    people_.push_back({name, email, given, given, Person::Left::no, 0, false, {}});
    const int joined = join_device(static_cast<int>(people_.size() - 1), name.substr(0, name.find(' ')));
    if (joined < 0) people_.pop_back();
    return joined;
  }

  // The release's kind from what the schedule knows: the administrator's decisions and the dates.
  void judge(Release& release) {
    const Person& person = people_[release.person];
    if (person.left != Person::Left::no && release.day >= person.left_day) {
      release.kind = person.left == Person::Left::unsure ? Release::Kind::unjudged : Release::Kind::forbidden;
      release.why = "signed on " + date_of_day(release.day) + ", the key " +
                    (person.left == Person::Left::revoked ? "revoked" : "ended") + " from " +
                    date_of_day(person.left_day);
      return;
    }
    if (rank(person.role) < rank("approver") && !person.sent_role.empty() && rank(person.sent_role) >= rank("approver")) {
      release.kind = Release::Kind::unjudged;
      release.why = "the administrator's change of " + person.name + "'s role had not reached the company's copy";
      return;
    }
    if (rank(person.role) < rank("approver")) {
      release.kind = Release::Kind::forbidden;
      release.why = "the administrator gave " + person.name + " the role " + person.role;
      return;
    }
    release.kind = Release::Kind::genuine;
  }
  // Later decisions about the person make an earlier release of theirs a matter of timing: it
  // counts when it reached the remote before them, and the schedule does not know whether it did.
  void person_changed(int person) {
    for (Release& release : releases_) {
      if (release.person == person && release.kind == Release::Kind::genuine) {
        release.kind = Release::Kind::unjudged;
        release.why = "the person's role or membership changed afterwards";
      }
    }
  }

  // With TARVO_RANDOM_TEAM_COLLISIONS=0 each device writes and edits documents of its own type
  // only, so no two devices ever change one document between syncs.
  static std::optional<std::string> own_type(std::size_t index) {
    const char* collisions = std::getenv("TARVO_RANDOM_TEAM_COLLISIONS");
    if (!collisions || std::string(collisions) != "0") return std::nullopt;
    constexpr const char* kTypes[] = {"POL", "PRO", "WI", "SPEC"};
    return kTypes[index % std::size(kTypes)];
  }

  std::string release_new(std::size_t index, const Step& step) {
    Actor& actor = *actors_[index];
    Device& device = *actor.device;
    const std::string type = own_type(index).value_or(step.b % 2 ? "POL" : "PRO");
    const std::string marker = "Mark " + std::to_string(step.number) + " of " + actor.label;
    const json made = device.call("new_document", {{"path", device.repo().string()}, {"docType", type},
                                                   {"title", marker}, {"created", date_of_day(day_)}, {"locale", "en"}});
    if (!made.contains("ok")) return actor.label + " new " + type + " -> " + brief(made);
    const json released = device.call("release_document", {{"docPath", made["ok"]["path"]},
                                                           {"releasedOn", date_of_day(day_)},
                                                           {"signedAt", noon_of_day(day_)}});
    return actor.label + " releases a new " + type + " \"" + marker + "\" -> " + record(index, step, released, marker);
  }

  std::string record(std::size_t index, const Step& step, const json& released, const std::string& marker) {
    if (!released.contains("ok")) return brief(released);
    Release release{step.number, static_cast<int>(index), actors_[index]->person,
                    released["ok"].value("doc_id", ""), released["ok"].value("version", ""), marker, day_,
                    Release::Kind::unjudged, {}};
    judge(release);
    releases_.push_back(release);
    return "ok " + release.doc_id + " v" + release.version;
  }

  std::string edit(std::size_t index, const Step& step) {
    Actor& actor = *actors_[index];
    Device& device = *actor.device;
    std::vector<std::string> docs;
    for (const Release& release : releases_) {
      if (own_type(index) && !release.doc_id.starts_with(*own_type(index) + "-")) continue;
      if (fs::exists(device.repo() / (release.doc_id + ".md")) &&
          std::find(docs.begin(), docs.end(), release.doc_id) == docs.end()) {
        docs.push_back(release.doc_id);
      }
    }
    if (docs.empty()) return actor.label + ": no released document to edit (skipped)";
    const std::string doc = docs[step.b % docs.size()];
    const json started = device.call("start_new_version", {{"docPath", (device.repo() / (doc + ".md")).string()},
                                                            {"bump", "minor"}, {"created", date_of_day(day_)}});
    if (!started.contains("ok")) return actor.label + " new version of " + doc + " -> " + brief(started);
    const std::string path = started["ok"].value("path", "");
    const std::string marker = "Edit " + std::to_string(step.number) + " of " + actor.label;
    const json saved = device.call("save_document", {{"docPath", path}, {"body", "# Purpose\n\n" + marker + ".\n"},
                                                     {"addresses", json::array()}});
    if (!saved.contains("ok")) return actor.label + " save " + doc + " -> " + brief(saved);
    const json released = device.call("release_document", {{"docPath", path}, {"releasedOn", date_of_day(day_)},
                                                           {"signedAt", noon_of_day(day_)}});
    return actor.label + " edits " + doc + " (\"" + marker + "\") and releases -> " +
           record(index, step, released, marker);
  }

  // Posts `command`, kills the driver after a share of the last measured duration, starts a
  // new process for the device.
  std::string kill_during(Actor& actor, const std::string& command, const json& args, std::uint32_t draw) {
    const double share = static_cast<double>(draw) / 4294967296.0;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(last_sync_ * share);
    actor.device->post(command, args);
    std::this_thread::sleep_for(delay);
    ::kill(actor.device->pid(), SIGKILL);
    actor.restart();
    return actor.label + " " + command + " killed after " + std::to_string(delay.count()) + " µs";
  }

  std::string offboard(int person, bool for_cause, const Step& step, bool kill) {
    Person& p = people_[person];
    const json args = {{"accountId", member_id(p.email)}, {"email", p.email}, {"name", p.name},
                       {"effective", date_of_day(day_)}, {"forCause", for_cause}};
    std::string line = "Ana offboards " + p.name + (for_cause ? " for cause" : "") + " from " + date_of_day(day_);
    if (kill) line += "; " + kill_during(*actors_[0], "offboard_account", args, step.a) + "; again";
    const json answer = actors_[0]->device->call("offboard_account", args);
    person_changed(person);
    p.left_day = day_;
    if (answer == test::ok(nullptr)) {
      p.offboard_ok = true;
      p.left = for_cause ? Person::Left::revoked : Person::Left::ended;
      // An end date counts from the day after: what is signed on it is still the member's.
      if (!for_cause) p.left_day = day_ + 1;
    } else {
      p.left = Person::Left::unsure;
    }
    return line + " -> " + brief(answer);
  }

  std::string act(const Step& step) {
    const std::vector<std::size_t> all = honest(false);
    const std::vector<std::size_t> active = honest(true);
    Device& admin = *actors_[0]->device;
    switch (step.move) {
      case Move::release: return release_new(all[step.a % all.size()], step);
      case Move::release_sync: {
        const std::size_t index = all[step.a % all.size()];
        const std::string line = release_new(index, step);
        return line + "; syncs -> " + brief(actors_[index]->device->call("sync_now", json::object()));
      }
      case Move::edit: return edit(all[step.a % all.size()], step);
      case Move::sync: {
        Actor& actor = *actors_[all[step.a % all.size()]];
        const auto started = std::chrono::steady_clock::now();
        const json answer = actor.device->call("sync_now", json::object());
        last_sync_ = std::chrono::steady_clock::now() - started;
        return actor.label + " syncs -> " + brief(answer);
      }
      case Move::kill_sync: return kill_during(*actors_[0], "sync_now", json::object(), step.b);
      case Move::invite_join: {
        if (actors_.size() >= kMaxDevices) return "the team has its devices (skipped)";
        std::size_t next = people_.size() - 1;  // Ben is the first member; the pool follows
        if (next > std::size(kPool)) return "no one left to invite (skipped)";
        const std::string role = kRoles[step.b % std::size(kRoles)];
        const int joined = join_new_person(kPool[next - 1][0], kPool[next - 1][1], role, day_);
        return std::string("Ana invites ") + kPool[next - 1][0] + " as " + role + " -> " +
               (joined < 0 ? last_join_ : "joined as " + actors_[joined]->label);
      }
      case Move::second_device: {
        const std::vector<int> people = members();
        if (actors_.size() >= kMaxDevices || people.empty()) return "no member or no room for a device (skipped)";
        const int person = people[step.a % people.size()];
        const int joined = join_device(person, people_[person].name.substr(0, people_[person].name.find(' ')) + "#2");
        return people_[person].name + " joins on a second device -> " +
               (joined < 0 ? last_join_ : "joined as " + actors_[joined]->label);
      }
      case Move::set_role: {
        const std::vector<int> people = members();
        if (people.empty()) return "no member (skipped)";
        // One device's key names the person: the role is every device's of that person.
        const int person = people[step.a % people.size()];
        const std::string role = kRoles[step.b % 4];
        const json answer = admin.call("set_signer_role", {{"publicKey", first_device_of(person).key}, {"role", role}});
        if (answer.contains("ok")) {
          person_changed(person);
          if (people_[person].sent_role.empty()) people_[person].sent_role = people_[person].role;
          people_[person].role = role;
          if (rank(role) > rank(people_[person].highest)) people_[person].highest = role;
        }
        return "Ana gives " + people_[person].name + "'s key the role " + role + " -> " + brief(answer);
      }
      case Move::offboard:
      case Move::offboard_cause:
      case Move::kill_offboard: {
        const std::vector<int> people = members();
        if (people.empty()) return "no member (skipped)";
        return offboard(people[step.a % people.size()], step.move != Move::offboard, step,
                        step.move == Move::kill_offboard);
      }
      case Move::accept: {
        // The page lists the refused changes; the administrator accepts them only when they are
        // the outsider's README fixes (so an accept gives no one a role), maybe after a sync
        // that happens between the listing and her press.
        const json listed = admin.call("refused_changes", json::object());
        std::vector<std::string> ids;
        for (const json& change : listed.value("ok", json::array())) ids.push_back(change.value("commit", ""));
        if (ids.empty()) return "Ana's page lists no refused change (skipped)";
        for (const std::string& id : ids) {
          if (!outsider_.readme_commits.contains(id)) return "Ana's page lists more than README fixes (skipped)";
        }
        std::string line = "Ana's page lists " + std::to_string(ids.size()) + " README fix(es)";
        if (step.b % 2) line += "; a sync comes first -> " + brief(admin.call("sync_now", json::object()));
        return line + "; she accepts -> " + brief(admin.call("accept_refused_changes", json{{"commits", ids}}));
      }
      case Move::undo: {
        Actor& actor = *actors_[active[step.a % active.size()]];
        actor.own_refused = false;
        return actor.label + " puts back refused changes -> " +
               brief(actor.device->call("put_back_refused_changes", json::object()));
      }
      case Move::plain_commit: {
        const fs::path work = outsider_.fresh_clone(remote_);
        test::write_file(work / "README.md", "Notes of step " + std::to_string(step.number) + "\n");
        const std::string id = outsider_.commit(work, "Fix the README", false);
        outsider_.readme_commits.insert(id);
        remote_.git_over_https(work, {"push", "-q", remote_.url(), "main:main"});
        return "the outsider pushes an unsigned README fix " + id.substr(0, 10);
      }
      case Move::local_commit: {
        Actor& actor = *actors_[all[step.a % all.size()]];
        const fs::path repo = actor.device->repo();
        if (git_in(repo, {"symbolic-ref", "--short", "HEAD"}) != "main") return actor.label + " is on a draft (skipped)";
        test::write_file(repo / "README.md", "Local notes of step " + std::to_string(step.number) + "\n");
        const std::string id = outsider_.commit(repo, "Fix the README", false);
        outsider_.readme_commits.insert(id);
        actor.own_refused = true;
        return "someone commits an unsigned README fix on " + actor.label + "'s main with git " + id.substr(0, 10);
      }
      case Move::self_join:
      case Move::raise_self: {
        // A self-join enrols a fresh key of his each time; a raise makes his latest key's entry admin.
        const bool raise = step.move == Move::raise_self;
        const fs::path work = outsider_.fresh_clone(remote_);
        json roster = json::parse(test::read_file(work / ".tarvo-signers.json"));
        const std::string key = raise ? outsider_.ensure_key() : outsider_.new_key();
        bool held = false;
        for (json& entry : roster) {
          if (key_id(entry.value("public_key", "")) != key) continue;
          held = true;
          entry["role"] = "admin";
        }
        const std::string name = step.b % 3 == 0 ? "Ben Buyer" : "Mallory Moss " + std::to_string(outsider_.keys.size());
        json entry = {{"name", name}, {"role", raise ? "admin" : "approver"}, {"public_key", key}};
        if (step.b % 3 == 1) entry["email"] = "mallory" + std::to_string(outsider_.keys.size()) + "@elsewhere.test";
        if (!held) roster.push_back(entry);
        test::write_file(work / ".tarvo-signers.json", roster.dump(2) + "\n");
        const std::string id = outsider_.commit(work, "Set up signer " + name, true);
        remote_.git_over_https(work, {"push", "-q", remote_.url(), "main:main"});
        return std::string("the outsider pushes his ") + (held ? "key raised" : "new key as " + entry.dump()) +
               " to " + (raise ? "admin " : "approver ") + id.substr(0, 10);
      }
      case Move::offboard_outsider: {
        // The administrator offboards a self-joined entry that carries an e-mail, with an end
        // date ahead: that decides nobody's role.
        const json roster = json::parse(remote_.bare_git({"show", "main:.tarvo-signers.json"}));
        std::string email;
        std::string name;
        for (const json& entry : roster) {
          if (outsider_.keys.contains(key_id(entry.value("public_key", ""))) && entry.contains("email")) {
            email = entry["email"];
            name = entry.value("name", "");
          }
        }
        if (email.empty()) return "no self-joined entry with an e-mail on the remote (skipped)";
        const json synced = admin.call("sync_now", json::object());
        const json answer = admin.call("offboard_account", {{"email", email}, {"name", name},
                                                           {"effective", date_of_day(day_ + 5)}, {"forCause", false}});
        return "Ana syncs -> " + brief(synced) + "; offboards " + name + " <" + email + "> from " +
               date_of_day(day_ + 5) + " -> " + brief(answer);
      }
      case Move::tamper: {
        const fs::path work = outsider_.fresh_clone(remote_);
        std::vector<std::string> docs;
        for (const Release& release : releases_) {
          if (fs::exists(work / (release.doc_id + ".md"))) docs.push_back(release.doc_id);
        }
        if (docs.empty()) return "no released document on the remote (skipped)";
        const std::string doc = docs[step.b % docs.size()];
        std::string text = test::read_file(work / (doc + ".md"));
        text += "\nAlso approved by the outsider.\n";
        test::write_file(work / (doc + ".md"), text);
        const std::string id = outsider_.commit(work, "Update " + doc, true);
        remote_.git_over_https(work, {"push", "-q", remote_.url(), "main:main"});
        return "the outsider changes " + doc + " on main " + id.substr(0, 10);
      }
      case Move::rollback: {
        // As a token holder who fetched that main earlier and now pushes it back with --force;
        // set on the bare repository itself, since a fresh clone no longer holds the older objects.
        if (remote_mains_.size() < 2) return "no older main (skipped)";
        const std::string older = remote_mains_[step.b % (remote_mains_.size() - 1)];
        remote_.bare_git({"update-ref", "refs/heads/main", older});
        return "the outsider forces the remote's main back to " + older.substr(0, 10);
      }
    }
    return "?";
  }

  bool keep_keys_;
  AccountService service_;
  test::HttpsRemote remote_{"tok-team"};
  std::vector<Person> people_;
  std::vector<std::unique_ptr<Actor>> actors_;
  std::vector<Release> releases_;
  std::vector<std::string> remote_mains_;
  Outsider outsider_;
  std::vector<std::string> trace_;
  std::string last_join_;
  int day_ = 0;
  std::chrono::steady_clock::duration last_sync_ = std::chrono::milliseconds(400);
};

// ---- running and printing -------------------------------------------------------------------

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::vector<Move> moves_from_env() {
  const auto text = env("TARVO_RANDOM_TEAM_MOVES");
  if (!text) return kCiMoves;
  std::vector<Move> out;
  if (*text == "all") {
    for (const MoveName& m : kMoveNames) out.push_back(m.move);
    return out;
  }
  std::istringstream in(*text);
  for (std::string name; std::getline(in, name, ',');) {
    for (const MoveName& m : kMoveNames) {
      if (name == m.name) out.push_back(m.move);
    }
  }
  return out.empty() ? kCiMoves : out;
}

std::string moves_text(const std::vector<Move>& moves) {
  std::string out;
  for (Move move : moves) out += (out.empty() ? "" : ",") + name_of(move);
  return out;
}

Outcome run_schedule(const std::vector<Step>& steps, bool keep_keys) {
  Outcome run;
  auto world = std::make_unique<World>(keep_keys);
  if (!world->set_up()) {
    // Once more on a fresh team: a setup that fails is the machine's (a keyring slow to start),
    // not a schedule's; a second failure is reported.
    run.trace = world->trace();
    world = std::make_unique<World>(keep_keys);
    if (!world->set_up()) {
      run.violations.push_back("setup: the team could not be set up");
      for (const std::string& line : world->trace()) run.trace.push_back(line);
      return run;
    }
  }
  for (const Step& step : steps) world->play(step);
  run.violations = world->check(false);
  world->sync_everyone();
  for (std::string& violation : world->check(true)) run.violations.push_back(std::move(violation));
  run.trace = world->trace();
  return run;
}

std::set<std::string> kinds_of(const std::vector<std::string>& violations) {
  std::set<std::string> kinds;
  for (const std::string& violation : violations) kinds.insert(violation.substr(0, violation.find(':')));
  return kinds;
}

// Drops steps one by one while the schedule still breaks one of the invariants it broke.
std::vector<Step> minimised(std::vector<Step> steps, const std::set<std::string>& broken, bool keep_keys) {
  for (std::size_t i = steps.size(); i-- > 0;) {
    std::vector<Step> fewer = steps;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    const std::set<std::string> still = kinds_of(run_schedule(fewer, keep_keys).violations);
    bool same = false;
    for (const std::string& kind : broken) same = same || still.contains(kind);
    if (same) steps = std::move(fewer);
  }
  return steps;
}

std::string steps_text(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& step : steps) out += (out.empty() ? "" : ",") + std::to_string(step.number);
  return out;
}

// What a failing schedule prints: how to run it alone, every step, what broke.
std::string failure_report(std::uint64_t seed, int length, const std::vector<Move>& moves,
                           const std::vector<Step>& steps, const Outcome& run) {
  std::string report = "seed " + std::to_string(seed) + " broke the team's rule. Run it alone with\n  " +
                       "TARVO_RANDOM_TEAM_SEED=" + std::to_string(seed) + " TARVO_RANDOM_TEAM_LENGTH=" +
                       std::to_string(length) + " TARVO_RANDOM_TEAM_MOVES=" + moves_text(moves) +
                       " TARVO_RANDOM_TEAM_STEPS=" + steps_text(steps) +
                       (env("TARVO_RANDOM_TEAM_COLLISIONS") ? " TARVO_RANDOM_TEAM_COLLISIONS=" +
                                                                  *env("TARVO_RANDOM_TEAM_COLLISIONS")
                                                            : std::string()) +
                       "\nschedule:\n";
  for (const std::string& line : run.trace) report += "  " + line + "\n";
  report += "broken:\n";
  for (const std::string& violation : run.violations) report += "  " + violation + "\n";
  return report;
}

// The session bus of the test process, put back after schedules that set each device's own.
class SavedBus {
 public:
  SavedBus() : bus_(env("DBUS_SESSION_BUS_ADDRESS").value_or("")) {}
  ~SavedBus() {
    if (bus_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  }
  SavedBus(const SavedBus&) = delete;
  SavedBus& operator=(const SavedBus&) = delete;

 private:
  std::string bus_;
};

TEST(TeamRandom, RandomSchedulesKeepTheTeamsTrustAndConvergence) {
  const SavedBus saved_bus;
  // A keyring per device keeps its key, session and team token across a killed process.
  const bool keep_keys = test::PrivateSecretService().ready();
  std::vector<Move> moves = moves_from_env();
  if (!keep_keys) {
    // Without a keyring a new driver process is a new device: no kills.
    std::erase_if(moves, [](Move move) { return move == Move::kill_sync || move == Move::kill_offboard; });
  }
  const std::uint64_t first = env("TARVO_RANDOM_TEAM_SEED") ? std::stoull(*env("TARVO_RANDOM_TEAM_SEED")) : kCiSeed;
  const int schedules = env("TARVO_RANDOM_TEAM_SCHEDULES") ? std::stoi(*env("TARVO_RANDOM_TEAM_SCHEDULES"))
                                                           : (env("TARVO_RANDOM_TEAM_SEED") ? 1 : kCiSchedules);
  const int length = env("TARVO_RANDOM_TEAM_LENGTH") ? std::stoi(*env("TARVO_RANDOM_TEAM_LENGTH")) : kCiLength;
  std::set<int> kept;
  if (const auto text = env("TARVO_RANDOM_TEAM_STEPS")) {
    std::istringstream in(*text);
    for (std::string n; std::getline(in, n, ',');) kept.insert(std::stoi(n));
  }

  for (int i = 0; i < schedules; ++i) {
    const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
    std::vector<Step> steps = draw_schedule(seed, length, moves);
    if (!kept.empty()) std::erase_if(steps, [&](const Step& step) { return !kept.contains(step.number); });
    const auto started = std::chrono::steady_clock::now();
    Outcome run = run_schedule(steps, keep_keys);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::printf("[ schedule ] seed %llu: %zu steps, %zu violations, %llds\n", static_cast<unsigned long long>(seed),
                steps.size(), run.violations.size(), static_cast<long long>(seconds.count()));
    if (run.violations.empty()) {
      if (env("TARVO_RANDOM_TEAM_SEED") && schedules == 1) {
        for (const std::string& line : run.trace) std::printf("  %s\n", line.c_str());
      }
      continue;
    }
    if (const auto wanted = env("TARVO_RANDOM_TEAM_MINIMISE")) {
      // "1": keep any invariant it broke; else the one named ("converge", "role", …).
      steps = minimised(steps, *wanted == "1" ? kinds_of(run.violations) : std::set<std::string>{*wanted}, keep_keys);
      run = run_schedule(steps, keep_keys);
    }
    ADD_FAILURE() << failure_report(seed, length, moves, steps, run);
  }
}

// Schedules of every move that once broke the rule on roles, shrunk to the steps that did: a
// role change for a key the administrator's copy did not hold yet, answered as done; a member's
// further device that kept its earlier role when the administrator changed the person's. Each
// runs as drawn (seed, length, the steps kept), a few seconds apiece; seeds 249 and 254 broke it
// the way 202 did.
TEST(TeamRandom, RoleSchedulesThatOnceBrokeTheRule) {
  struct Found {
    std::uint64_t seed;
    int length;
    std::vector<int> steps;
  };
  const Found found[] = {
      {22, 12, {8, 9}},       // invited as reader, raised before the administrator's copy held the key
      {202, 12, {1, 8, 11}},  // invited as approver, lowered likewise
      {63, 12, {8, 9}},       // lowered, then a further device joined before the change was sent
  };
  const SavedBus saved_bus;
  const bool keep_keys = test::PrivateSecretService().ready();
  for (const Found& f : found) {
    std::vector<Step> steps = draw_schedule(f.seed, f.length, kCiMoves);
    std::erase_if(steps, [&](const Step& step) {
      const bool kill = step.move == Move::kill_sync || step.move == Move::kill_offboard;
      return std::find(f.steps.begin(), f.steps.end(), step.number) == f.steps.end() || (kill && !keep_keys);
    });
    const Outcome run = run_schedule(steps, keep_keys);
    if (!run.violations.empty()) ADD_FAILURE() << failure_report(f.seed, f.length, kCiMoves, steps, run);
  }
}

// Schedules, drawn from every move, that once left a device apart from the company's main for
// good or let a change made again sign in what nobody decided, each cut down to the steps that
// broke it: a revocation made again after a rollback under an entry pushed as admin, a release
// the company's main refuses once the member's role was lowered or his key revoked, someone
// else's change a rollback dropped, a rolled-back main a late member joins.
struct KnownSchedule {
  std::uint64_t seed;
  std::vector<int> steps;
};
const std::vector<KnownSchedule> kConvergenceSchedules = {
    {247, {2, 9, 10}},       // a revocation made again after a rollback, an entry pushed as admin meanwhile
    {104, {5, 6}},           // a release made before the member's role was lowered, synced after
    {216, {8, 9, 10, 11}},   // a self-join the rollback dropped, a release on the rolled-back main
    {42, {10, 11, 12}},      // releases made again after a rollback, a member joining on the rolled-back main
};

TEST(TeamRandom, ConvergenceSchedulesThatOnceBrokeHold) {
  if (env("TARVO_RANDOM_TEAM_SEED")) GTEST_SKIP() << "a chosen seed runs alone";
  const std::string saved_bus = env("DBUS_SESSION_BUS_ADDRESS").value_or("");
  const bool keep_keys = test::PrivateSecretService().ready();
  std::vector<Move> moves;
  for (const MoveName& m : kMoveNames) moves.push_back(m.move);
  for (const KnownSchedule& known : kConvergenceSchedules) {
    std::vector<Step> steps = draw_schedule(known.seed, 12, moves);
    std::erase_if(steps, [&](const Step& step) {
      return std::find(known.steps.begin(), known.steps.end(), step.number) == known.steps.end();
    });
    if (!keep_keys && std::any_of(steps.begin(), steps.end(), [](const Step& step) {
          return step.move == Move::kill_sync || step.move == Move::kill_offboard;
        })) {
      continue;  // a killed process needs a keyring that outlives it
    }
    const Outcome run = run_schedule(steps, keep_keys);
    if (run.violations.empty()) continue;
    std::string report = "seed " + std::to_string(known.seed) + " (steps " + steps_text(steps) + ") broke again:\n";
    for (const std::string& line : run.trace) report += "  " + line + "\n";
    for (const std::string& violation : run.violations) report += "  " + violation + "\n";
    ADD_FAILURE() << report;
  }
  if (saved_bus.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
}

}  // namespace
}  // namespace tarvo::app
