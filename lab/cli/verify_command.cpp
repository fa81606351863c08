// sga-lab verify: re-runs a seeded sample of a results directory's runs and checks its rows
// and checksums, printing the certificate it writes to DIR/verify.json.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "lab/cli/commands.hpp"
#include "lab/core/runner.hpp"
#include "lab/verify/verify.hpp"

namespace sga::lab {

namespace {

struct VerifyCommandOptions {
  std::string directory;
  VerifyOptions verify;
};

void verify(const VerifyCommandOptions& options) {
  const Certificate certificate = verifyDirectory(options.directory, options.verify);
  std::cout << certificateText(certificate);
  if (certificate.status != EXIT_DONE) {
    failCommand(certificate.status,
                certificate.status == EXIT_OUTSTANDING
                    ? certificate.difference + " (written by sga-lab " + certificate.storedVersion +
                          ", this is " + certificate.version + ": the difference is the build's)"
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
      "manifest's checksums; prints a certificate and writes it to DIR/verify.json. Exits 1 "
      "naming the first run or file that differs, 3 when the directory is of another build "
      "and its rows differ.");
  command->add_option("DIR", options->directory, "The results directory")->required();
  CLI::Option* sample =
      command->add_option("--sample", options->verify.sample, "Runs re-run, drawn by --seed")
          ->check(CLI::Range(std::size_t{1}, MAX_GRID_RUNS))
          ->default_val(100)
          ->type_name("N");
  command->add_flag("--all", options->verify.all, "Every run instead of a sample")
      ->excludes(sample);
  command->add_option("--seed", options->verify.seed, "Seed of the sample's draw")
      ->default_val(1)
      ->type_name("S");
  addJobsOption(*command, options->verify.jobs);
  command->callback([options] { runCommand([&] { verify(*options); }); });
}

}  // namespace sga::lab
