/*
 * Keeps the installed versions apart in folders and decides which one starts, through the link
 * "current" and a small state file. settle_start runs early in a start and counts it or goes back
 * to the previous version; confirm_start ends the trial once the start has succeeded. Between the
 * two, the state file on disk is the only record of the trial, so the order in which link and
 * state change decides what an interrupted run leaves behind.
 */
#include "update/install_root.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/sha.hpp"
#include "update/semver.hpp"
#include "update/update_failure.hpp"

namespace tarvo::app::update {
namespace {

namespace fs = std::filesystem;
// make_partial_folder writes this prefix and remove_leftovers looks for it. A semantic version
// begins with a digit, so no finished version folder matches.
constexpr std::string_view kPartialPrefix = ".partial-";

std::string random_suffix() {
  core::ensure_sodium_initialised();
  return fmt::format("{:08x}", randombytes_random());
}

// A rename or removal lasts through a power loss only once the folder itself is synced. This is
// best effort: a folder that cannot be opened is passed over.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// Works on the path's text alone, from the program upwards: /opt/tarvo/versions/0.6.0/bin/tarvo
// with version 0.6.0 gives /opt/tarvo. A program lying elsewhere, such as in a build folder, gives
// none.
std::optional<InstallRoot> InstallRoot::of_program(const fs::path& program, std::string_view version) {
  const fs::path bin = program.parent_path();
  const fs::path tree = bin.parent_path();
  const fs::path versions = tree.parent_path();
  if (program.filename() != "tarvo" || bin.filename() != "bin" || tree.filename() != std::string(version) ||
      versions.filename() != "versions") {
    return std::nullopt;
  }
  return InstallRoot(versions.parent_path());
}

std::optional<std::string> InstallRoot::current_version() const {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root_ / "current", ec);
  // Only a relative link of the form versions/<version>, as switch_to makes it, counts; an
  // absolute target gives none.
  if (ec || target.parent_path() != "versions") return std::nullopt;
  return target.filename().string();
}

AppResult<void> InstallRoot::switch_to(std::string_view version) const {
  const fs::path link = root_ / fmt::format(".current-{}", random_suffix());
  std::error_code ec;
  // The link is made under a temporary name because a symlink cannot be created over an existing
  // one, while a rename replaces "current" in one step. At no moment is "current" absent.
  fs::create_symlink(fs::path("versions") / std::string(version), link, ec);
  if (ec) return file_failure(fmt::format("cannot make the link: {}", ec.message()));
  fs::rename(link, root_ / "current", ec);
  if (ec) {
    fs::remove(link, ec);
    return file_failure("cannot switch the current version");
  }
  sync_folder(root_);
  return {};
}

std::optional<UpdateState> InstallRoot::read_state() const {
  auto bytes = core::read_file_bytes(root_ / "update-state.json");
  if (!bytes) return std::nullopt;
  auto json = core::parse_json_strict(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  UpdateState state;
  // A field that is absent or not a string reads as empty, which then fails the version test below
  // for "pending" and means no way back for "previous".
  const auto text = [&](const char* key) {
    const auto it = json->find(key);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  state.pending = text("pending");
  state.previous = text("previous");
  if (const auto it = json->find("tries"); it != json->end() && it->is_number_integer()) state.tries = it->get<int>();
  // Only version names: the state names folders that a start may switch to or remove.
  if (!parse_semantic_version(state.pending)) return std::nullopt;
  if (!state.previous.empty() && !parse_semantic_version(state.previous)) state.previous.clear();
  return state;
}

AppResult<void> InstallRoot::write_state(const UpdateState& state) const {
  const core::Json json = {{"pending", state.pending}, {"previous", state.previous}, {"tries", state.tries}};
  if (auto written = core::write_file_atomic(root_ / "update-state.json", json.dump()); !written) {
    return file_failure("cannot write the update state");
  }
  return {};
}

void InstallRoot::clear_state() const {
  std::error_code ec;
  fs::remove(root_ / "update-state.json", ec);
  sync_folder(root_);
}

void InstallRoot::remove_leftovers() const {
  std::error_code ec;
  fs::remove_all(downloads(), ec);
  for (const auto& entry : fs::directory_iterator(root_ / "versions", ec)) {
    if (entry.path().filename().string().starts_with(kPartialPrefix)) fs::remove_all(entry.path(), ec);
  }
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    if (entry.path().filename().string().starts_with(".current-")) fs::remove(entry.path(), ec);
  }
}

AppResult<fs::path> InstallRoot::make_partial_folder(std::string_view version) const {
  const fs::path folder = root_ / "versions" / fmt::format("{}{}-{}", kPartialPrefix, version, random_suffix());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return file_failure(fmt::format("cannot make a folder for the new version: {}", ec.message()));
  return folder;
}

// For 0.6.0 on trial after 0.5.0, the first start finds tries 0, stores 1 and goes on. If that
// start is never confirmed, the next one finds 1, points "current" at 0.5.0 and returns its
// program for relaunch.
StartDecision settle_start(const InstallRoot& root, std::string_view running_version) {
  auto state = root.read_state();
  if (!state) return {};
  const auto current = root.current_version();
  if (current != state->pending) {
    // The switch never happened (or was undone): nothing is on trial.
    root.clear_state();
    return {};
  }
  // The program running is not the one on trial, for example an older one started by its own path,
  // so the trial is left untouched.
  if (state->pending != running_version) return {};
  if (state->tries == 0) {
    // Stored before the program goes on, so that a crash later in this start is still counted.
    state->tries = 1;
    (void)root.write_state(*state);
    return {};
  }
  // An earlier start of this version never confirmed: back to the previous one, when it is whole.
  std::error_code ec;
  // Without a previous program to run, this version carries on and its trial stays open.
  if (state->previous.empty() || !fs::is_regular_file(root.program_of(state->previous), ec)) return {};
  if (!root.switch_to(state->previous)) return {};
  // Cleared after the switch: if the run stops between the two, the next start sees that "current"
  // is not the pending version and clears the state itself.
  root.clear_state();
  return StartDecision{root.program_of(state->previous)};
}

void confirm_start(const InstallRoot& root, std::string_view running_version) {
  const auto state = root.read_state();
  if (!state || state->pending != running_version || root.current_version() != running_version) return;
  // The state goes before the previous folder does, so an interrupted removal leaves a stray
  // folder and not a trial whose way back is half deleted.
  root.clear_state();
  std::error_code ec;
  if (!state->previous.empty() && state->previous != running_version) {
    fs::remove_all(root.version_folder(state->previous), ec);
  }
  root.remove_leftovers();
}

}  // namespace tarvo::app::update
