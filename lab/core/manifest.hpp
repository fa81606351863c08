#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lab/core/grid.hpp"
#include "lab/core/store/store.hpp"

namespace sga::lab {

/// A grid a results directory held before it grew into a larger one.
struct EarlierGrid {
  Grid grid;
  std::size_t runs = 0;              ///< its runs that were complete then, all of them kept
  std::string until;                 ///< UTC, when it grew
  std::vector<std::string> command;  ///< the command line that wrote it last
};

/// What manifest.json records about a results directory.
struct Manifest {
  std::vector<std::string> command;  ///< the command line that wrote it last
  Grid grid;                ///< the lists, as given; configurations(grid) are the configurations
  std::string fingerprint;  ///< of the configurations and seeds
  Shard shard;
  RecordFormat format;                  ///< how the runs are recorded
  std::size_t runs = 0;                 ///< runs of the shard
  std::string started;                  ///< UTC, ISO 8601
  std::string finished;                 ///< empty while runs are outstanding
  int sessions = 1;                     ///< invocations that worked on the directory
  std::vector<std::string> mergedFrom;  ///< the directories `merge` combined, if any
  std::vector<std::string> runCommand;  ///< of merged results: the run command of their shards
  std::optional<Checksum> runsFile;     ///< runs.csv (or runs.csv.gz) as assembled last
  std::optional<Checksum> finalFile;    ///< final.csv as assembled last
  std::vector<EarlierGrid> history;     ///< the grids it grew from, earliest first
};

/// How this sga-lab was built, as manifest.json and --version state it.
struct BuildInfo {
  std::string tool;       ///< "sga-lab"
  std::string version;    ///< the project's version
  std::string compiler;   ///< compiler and its version
  std::string buildType;  ///< CMake build type
  std::string flags;      ///< compiler flags of the lab
  std::string sources;    ///< 16 hexadecimal digits of a hash of the sources it was built from
};

/// This program's build.
BuildInfo buildInfo();

/// The manifest as JSON text, with the tool's version and how it was compiled.
std::string manifestJson(const Manifest& manifest);

/// Reads DIR/manifest.json; throws LabError (status 2) when it is missing or not one of ours,
/// or its grid does not match its fingerprint.
Manifest readManifest(const std::filesystem::path& directory);

/// The recording DIR/manifest.json names; the default when it has none or there is no
/// manifest. Throws LabError when it cannot be read.
RecordFormat readRecordFormat(const std::filesystem::path& directory);

/// The current time, UTC, as 2026-01-31T12:34:56Z.
std::string utcNow();

/// This process's command line, every argument as given.
std::vector<std::string> processCommandLine();

}  // namespace sga::lab
