// sga-lab: experiments of many runs of the genetic algorithm, one subcommand each.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "lab/analysis/analysis.hpp"
#include "lab/commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Experiments with many runs of the genetic algorithm of sga.", "sga-lab"};
  app.set_version_flag("--version", SGA_LAB_VERSION);
  app.require_subcommand(1);
  addRunCommand(app);
  addMergeCommand(app);
  addSlurmCommand(app);
  addAnalysisCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& failure) {
    return failure.get_exit_code();  // the command has said why
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      return app.exit(error);  // --help, --version
    }
    std::fprintf(stderr, "sga-lab: %s\nRun with --help for more information.\n", error.what());
    return EXIT_INVALID;
  }
  return 0;
}
