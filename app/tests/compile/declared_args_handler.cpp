// Compiled by declared_args_check.sh: as written it must compile, and with
// TARVO_PLANT_MISMATCH, where the handler takes another struct than the one it is registered
// with, it must not.
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"

namespace tarvo::app {

void register_planted(CommandRegistry& registry) {
#ifdef TARVO_PLANT_MISMATCH
  registry.add<PathArgs>("open_repository", [](const AppContext&, const RepoArgs&) -> CommandOutcome {
    return std::string(kJsonNull);
  });
#else
  registry.add<PathArgs>("open_repository", [](const AppContext&, const PathArgs&) -> CommandOutcome {
    return std::string(kJsonNull);
  });
#endif
}

}  // namespace tarvo::app
