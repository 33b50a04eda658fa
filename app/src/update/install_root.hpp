#pragma once
// The folder an updatable installation lives in:
//
//   <root>/versions/<version>/   one installed program tree per version (bin/tarvo, share/...)
//   <root>/current               a link to versions/<version>: the version that starts
//   <root>/update-state.json     {"pending": V, "previous": P, "tries": N} while V is on trial
//   <root>/downloads/            the package being downloaded
//
// A new version is switched to by replacing `current` with one rename. It is on trial until a
// start of it succeeds; the version before it is kept until then. A start of a version on
// trial that finds an earlier start of it unconfirmed goes back to the previous version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tarvo::app::update {

inline constexpr std::string_view kProgramInTree = "bin/tarvo";

struct UpdateState {
  std::string pending;   // the version on trial
  std::string previous;  // the version to go back to
  int tries = 0;         // starts of the version on trial so far
};

class InstallRoot {
 public:
  explicit InstallRoot(std::filesystem::path root) : root_(std::move(root)) {}

  // The root of a program at <root>/versions/<version>/bin/tarvo, or none.
  static std::optional<InstallRoot> of_program(const std::filesystem::path& program, std::string_view version);

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path version_folder(std::string_view version) const { return root_ / "versions" / std::string(version); }
  std::filesystem::path program_of(std::string_view version) const { return version_folder(version) / kProgramInTree; }
  std::filesystem::path downloads() const { return root_ / "downloads"; }

  // The version `current` names, or none.
  std::optional<std::string> current_version() const;
  // Points `current` at the version with one rename of a new link over it.
  AppResult<void> switch_to(std::string_view version) const;

  std::optional<UpdateState> read_state() const;
  AppResult<void> write_state(const UpdateState& state) const;
  void clear_state() const;

  // Removes half-made version folders and downloads that an interrupted update left behind.
  void remove_leftovers() const;

  // A new folder for unpacking beside the versions (versions/.partial-<version>-<random>).
  AppResult<std::filesystem::path> make_partial_folder(std::string_view version) const;

 private:
  std::filesystem::path root_;
};

// What a start does before anything else. `relaunch` names the previous version's program
// when this version's trial failed: the caller runs it with the same arguments instead.
struct StartDecision {
  std::optional<std::filesystem::path> relaunch;
};
StartDecision settle_start(const InstallRoot& root, std::string_view running_version);

// A start of this version succeeded: the trial ends and the previous version goes.
void confirm_start(const InstallRoot& root, std::string_view running_version);

}  // namespace tarvo::app::update
