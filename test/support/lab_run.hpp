#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "lab/cli/commands.hpp"

/// Exit status and what sga-lab wrote.
struct LabOutcome {
  int status = 0;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs sga-lab in this process through runLab, as its main does, on `arguments` (the program
/// name left out), with standard output and error captured.
inline LabOutcome runSgaLab(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "sga-lab");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  LabOutcome outcome;
  outcome.status = sga::lab::runLab(static_cast<int>(argv.size()), argv.data(), out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}
