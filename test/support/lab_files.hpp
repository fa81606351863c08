#pragma once

// What the tests of sga-lab ask of the files it writes and the fixtures they start from: lines,
// the part files of a run directory, the data blocks of a plot script, results compared whole.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

/// The lines of `text`, without their line breaks.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

/// A copy of the analysis fixture `name` in `dir`, so that commands can write into it.
inline std::filesystem::path copyFixture(const std::filesystem::path& dir,
                                         const std::string& name) {
  const std::filesystem::path target = dir / name;
  std::filesystem::copy(std::filesystem::path(SGA_FIXTURES) / "analysis" / name, target,
                        std::filesystem::copy_options::recursive);
  return target;
}

/// The committed part files in DIR/parts.
inline std::size_t partFiles(const std::filesystem::path& dir) {
  std::error_code error;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "parts", error)) {
    count += entry.path().extension() == ".csv" ? 1 : 0;
  }
  return count;
}

/// Expects runs.csv and final.csv of `actual` to be those of `expected`, which are not empty,
/// and no parts left in `actual`.
inline void expectSameResults(const std::filesystem::path& expected,
                              const std::filesystem::path& actual) {
  for (const char* file : {"runs.csv", "final.csv"}) {
    SCOPED_TRACE(file);
    const std::string content = readFile(expected / file);
    EXPECT_FALSE(content.empty());
    EXPECT_TRUE(content == readFile(actual / file)) << actual;
  }
  EXPECT_FALSE(std::filesystem::exists(actual / "parts"));
}

/// The rows of data block `name` ("$convergence0") of a gnuplot script, split at blanks; a
/// failure of the test when there is no such block.
inline std::vector<std::vector<std::string>> dataBlock(const std::string& script,
                                                       const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = script.find("\n" + name + " << EOD\n");
  if (start == std::string::npos) {
    ADD_FAILURE() << "no data block " << name;
    return rows;
  }
  std::istringstream in(script.substr(start + name.size() + 9));
  for (std::string line; std::getline(in, line) && line != "EOD";) {
    std::istringstream cells(line);
    rows.emplace_back();
    for (std::string cell; cells >> cell;) {
      rows.back().push_back(cell);
    }
  }
  return rows;
}

/// The rows of numbers of data block `name` ("$ert0"): each row's leading cells that are
/// numbers.
inline std::vector<std::vector<double>> dataNumbers(const std::string& script,
                                                    const std::string& name) {
  std::vector<std::vector<double>> rows;
  for (const std::vector<std::string>& cells : dataBlock(script, name)) {
    rows.emplace_back();
    for (const std::string& cell : cells) {
      std::istringstream number(cell);
      double value = 0.0;
      if (!(number >> value)) {
        break;
      }
      rows.back().push_back(value);
    }
  }
  return rows;
}

#ifdef SGA_LAB_BINARY
/// sga-lab started as a process on `arguments` in `directory`.
inline ProcessResult lab(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
  return runProcess(SGA_LAB_BINARY, arguments, directory);
}
#endif
