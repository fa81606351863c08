#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"

namespace sga::lab {

/// What manifest.json records about a results directory.
struct Manifest {
  std::vector<std::string> command;  ///< the command line that wrote it last
  std::vector<Configuration> configs;
  std::vector<std::int32_t> seeds;
  std::string fingerprint;  ///< of configs and seeds
  Shard shard;
  std::size_t runs = 0;                 ///< runs of the shard
  std::string started;                  ///< UTC, ISO 8601
  std::string finished;                 ///< empty while runs are outstanding
  int sessions = 1;                     ///< invocations that worked on the directory
  std::vector<std::string> mergedFrom;  ///< the directories `merge` combined, if any
};

/// The manifest as JSON text, with the tool's version and how it was compiled.
std::string manifestJson(const Manifest& manifest);

/// Reads DIR/manifest.json; throws LabError (status 2) when it is missing or not one of ours.
Manifest readManifest(const std::filesystem::path& directory);

/// The current time, UTC, as 2026-01-31T12:34:56Z.
std::string utcNow();

/// This process's command line, every argument as given.
std::vector<std::string> processCommandLine();

}  // namespace sga::lab
