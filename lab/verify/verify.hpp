#pragma once

// A results directory is trusted when its numbers are what this program gives. `verify`
// takes the directory's exclusive lock, checks the files against the checksums its manifest
// keeps, re-runs a seeded sample of its runs (or all of them) in this process with the very
// code `run` records with, and compares each run's rows byte for byte with the stored ones.
// Each analysis file whose note records the command line that made it is made again from the
// same results in a scratch directory and compared byte for byte too; the others are listed
// unchecked. What was checked and what was found is a certificate, written to DIR/verify.json.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lab/core/command_files.hpp"

namespace sga::lab {

/// Makes the files of one analysis again: runs the command line `command` recorded in their
/// notes on the results in `directory`, a scratch copy, writing its files there. Returns ""
/// when it ran, else why not, in one line.
using Recompute =
    std::function<std::string(const std::string& command, const std::filesystem::path& directory)>;

/// Which runs are re-run, and how analyses are made again.
struct VerifyOptions {
  std::size_t sample = 100;  ///< runs drawn, at most the directory's
  bool sampleGiven = false;  ///< else a directory of at most `sample` runs is re-run whole
  bool all = false;          ///< every run instead of a sample
  std::uint64_t seed = 1;    ///< of the draw
  unsigned jobs = 1;         ///< worker threads
  Recompute recompute;       ///< none: every analysis file is listed unchecked
  /// Runs whose stored rows are read and re-run at once; 0: 64 per worker thread. Rows out
  /// of their runs' order are read in one batch of every run.
  std::size_t batch = 0;
  std::function<void(std::size_t runs)> onBatch;  ///< told of each batch as it is read
};

/// A file of the directory not checked, and why.
struct UncheckedFile {
  std::string file;
  std::string reason;
};

/// What a verification checked and found.
struct Certificate {
  std::string directory;
  std::string recording;                 ///< describeFormat of the directory's recording
  std::size_t runs = 0;                  ///< runs in the directory
  std::size_t checked = 0;               ///< runs re-run and compared
  bool all = false;                      ///< every run was re-run
  std::uint64_t seed = 0;                ///< of the sample
  std::vector<std::string> files;        ///< files whose manifest checksum was checked
  std::vector<std::string> analyses;     ///< analysis files made again and compared
  std::vector<UncheckedFile> unchecked;  ///< analysis files left unchecked
  std::string storedVersion;             ///< of the build that wrote the directory
  std::string version;                   ///< of this build
  /// How the directory's build differs from this one ("compiler g++ 11.3.0, this g++ 12.2.0");
  /// empty for the same build.
  std::string buildDifference;
  std::string difference;  ///< the first run or file that differs; empty when none
  int status = 0;  ///< 0 identical, 1 a difference, 3 one in rows or analyses with another build
};

/// Verifies the results directory `directory`, holding its exclusive lock meanwhile, and
/// writes the certificate to DIR/verify.json. Throws LabError: status 1 when it is not a
/// directory, is locked or cannot be read or written; 2 when it is not a finished results
/// directory or a sample given is larger than it.
Certificate verifyDirectory(const std::filesystem::path& directory, const VerifyOptions& options);

/// The certificate as JSON text, ending in a line feed.
std::string certificateJson(const Certificate& certificate);

/// The certificate for people, a few lines, the last saying the result.
std::string certificateText(const Certificate& certificate);

}  // namespace sga::lab
