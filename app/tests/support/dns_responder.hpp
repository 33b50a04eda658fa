#pragma once
// The loopback DNS responder (scripts/dns-responder) for one test: its zone, which the test
// can change between two look-ups, and the log of the names it was asked for.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_remote.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

class DnsResponder {
 public:
  DnsResponder() : server_(start(dir_)) {}

  // 127.0.0.1:<port>, the resolver's server list.
  const std::string& address() const { return server_.first_line(); }

  // Replaces the zone: {"<name>": {"txt": [[strings…], …], "a": IP, "rcode": …, "silent": true}}.
  void publish(const nlohmann::json& zone) const {
    write_file(dir_ / "zone.json.new", zone.dump());
    std::filesystem::rename(dir_ / "zone.json.new", dir_ / "zone.json");
  }

  // The names asked so far, in order.
  std::vector<std::string> queried() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir_ / "queries.log")) return names;
    std::istringstream in(read_file(dir_ / "queries.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) names.push_back(nlohmann::json::parse(line)["name"].get<std::string>());
    }
    return names;
  }

 private:
  static std::vector<std::string> start(const TempDir& dir) {
    write_file(dir / "zone.json", "{}");
    return {"python3", std::string(TARVO_SOURCE_DIR) + "/scripts/dns-responder", "--zone", (dir / "zone.json").string(),
            "--log", (dir / "queries.log").string()};
  }

  TempDir dir_;
  BackgroundProcess server_;
};

}  // namespace tarvo::test
