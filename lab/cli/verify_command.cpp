// sga-lab verify: re-runs a seeded sample of a results directory's runs and checks its rows
// and checksums, makes its analyses again from the command lines their notes record, and
// prints the certificate it writes to DIR/verify.json.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lab/cli/commands.hpp"
#include "lab/cli/recorded_command.hpp"
#include "lab/core/runner.hpp"
#include "lab/verify/verify.hpp"

namespace sga::lab {

namespace {

struct VerifyCommandOptions {
  std::string directory;
  VerifyOptions verify;
};

/// The analyses verify makes again; no other command line of a note is run.
constexpr std::array<std::string_view, 7> RECOMPUTED = {"summary", "compare", "rank",    "anytime",
                                                        "effects", "plot",    "ablation"};

/// Runs the analysis `command` recorded in a note in this process on the results in
/// `directory`, writing its files there: DIR stands for it, and a command that reads no
/// directory (ablation) writes to it with --out.
std::string recompute(const std::string& command, const std::filesystem::path& directory,
                      unsigned jobs) {
  CLI::App app{"", "sga-lab"};
  addLabCommands(app);
  const std::optional<std::vector<std::string>> words = recordedWords(app, command);
  if (!words || std::find(RECOMPUTED.begin(), RECOMPUTED.end(), words->at(1)) == RECOMPUTED.end()) {
    return "it is not the command line of an analysis as sga-lab records one";
  }
  std::vector<std::string> arguments = *words;
  const auto dir = std::find(arguments.begin(), arguments.end(), RECORDED_DIRECTORY);
  if (dir != arguments.end()) {
    *dir = directory.string();
  } else {
    arguments.push_back("--out=" + directory.string());
  }
  arguments.push_back("--jobs=" + std::to_string(jobs));
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  if (runLab(static_cast<int>(argv.size()), argv.data(), out, err) == EXIT_DONE) {
    return {};
  }
  std::string said = err.str();
  said = said.substr(0, said.find('\n'));
  return said.rfind("sga-lab: ", 0) == 0 ? said.substr(9) : said;
}

void verify(VerifyCommandOptions& options, const CLI::Option& sample) {
  options.verify.sampleGiven = sample.count() > 0;
  const unsigned jobs = options.verify.jobs;
  options.verify.recompute = [jobs](const std::string& command,
                                    const std::filesystem::path& directory) {
    return recompute(command, directory, jobs);
  };
  const Certificate certificate = verifyDirectory(options.directory, options.verify);
  std::cout << certificateText(certificate);
  if (certificate.status != EXIT_DONE) {
    failCommand(certificate.status, certificate.status == EXIT_OUTSTANDING
                                        ? certificate.difference + " (written by another build: " +
                                              certificate.buildDifference +
                                              "; the difference is the build's)"
                                        : certificate.difference);
  }
}

}  // namespace

void addVerifyCommand(CLI::App& app) {
  auto options = std::make_shared<VerifyCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "verify",
      "Re-runs a seeded sample of the runs of a finished results directory and checks that "
      "their rows are byte-identical to the stored ones and that its files match the "
      "manifest's checksums; makes each analysis file again from the command line its note "
      "records and compares it, listing those without one unchecked; prints a certificate "
      "and writes it to DIR/verify.json. Exits 1 naming the first run or file that differs, 3 "
      "when the directory is of another build and its rows or analyses differ.");
  command->add_option("DIR", options->directory, "The results directory")->required();
  CLI::Option* sample =
      command
          ->add_option(
              "--sample", options->verify.sample,
              "Runs re-run, drawn by --seed; fewer runs are re-run whole unless N is given")
          ->check(CLI::Range(std::size_t{1}, MAX_GRID_RUNS))
          ->default_val(100)
          ->type_name("N");
  command->add_flag("--all", options->verify.all, "Every run instead of a sample")
      ->excludes(sample);
  command->add_option("--seed", options->verify.seed, "Seed of the sample's draw")
      ->default_val(1)
      ->type_name("S");
  addJobsOption(*command, options->verify.jobs);
  command->callback([options, sample] { runCommand([&] { verify(*options, *sample); }); });
}

}  // namespace sga::lab
