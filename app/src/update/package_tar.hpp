#pragma once
// Unpacks a gzip-compressed tar of a program tree into an empty folder, refusing anything that
// could place a file outside it: absolute names, ".." components, links whose target leaves
// the link's own folder, hard links, devices and FIFOs, and writing through a link that an
// earlier entry made. Modes keep only the read, write and execute bits of the owner and the
// read and execute bits of the others.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "error/app_error.hpp"

namespace tarvo::app::update {

struct UnpackLimits {
  std::uint64_t total_bytes = 4ull << 30;
  std::size_t entries = 200'000;
};

// `on_entry` is told the count of entries written so far, after each one.
AppResult<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& destination,
                               const UnpackLimits& limits = {},
                               const std::function<void(std::size_t)>& on_entry = {});

}  // namespace tarvo::app::update
