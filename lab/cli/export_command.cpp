// sga-lab export: the runs of a results directory in the IOHprofiler format.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "lab/analysis/export/ioh.hpp"
#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"

namespace sga::lab {

using namespace analysis;
namespace fs = std::filesystem;

// Declares the options, binds them to one ExportOptions and installs the callback; nothing is read
// or written until CLI11 has parsed the command line and calls back.
void addExportCommand(CLI::App& app) {
  struct ExportOptions {
    fs::path dir;
    std::string format = "ioh";
    fs::path out;
    bool quiet = false;
  };
  // CLI11 keeps references to these fields and fills them after this function has returned. The
  // callback's copy of the shared_ptr keeps them alive until then; a plain local would be gone.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export",
      "Writes the runs of DIR in the IOHprofiler format to EXPORT: per configuration a JSON "
      "meta file and a .dat file, every evaluation counted, runs in seed order. A directory of "
      "--record generations with --stats full or genes gets a row per generation with the "
      "population's diversity (and with genes its gene counts ones0..ones23) as extra "
      "attributes; other recordings have no statistics at every row and get the rises of the "
      "best alone");
  // Not addDirectory's DIR: export reads complete results only, never a partial directory.
  command
      ->add_option("DIR", options->dir,
                   "results directory of sga-lab run or merge with every run finished "
                   "(runs.csv, final.csv); a directory with runs outstanding is refused")
      ->required();
  // The check admits "ioh" alone, so the callback calls exportIoh without looking at the format. A
  // second format needs a branch there as well as a name here.
  command->add_option("--format", options->format, "ioh (the IOHprofiler format)")
      ->capture_default_str()
      ->check(CLI::IsMember({"ioh"}))
      ->type_name("FORMAT");
  command->add_option("--out", options->out, "New folder for the export")
      ->required()
      ->type_name("EXPORT");
  addQuietOption(*command, options->quiet);
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->dir);
      // A named local lives until the lambda ends, so the lock spans the whole export; an unnamed
      // temporary would be destroyed at the semicolon, before exportIoh starts.
      const DirectoryLock lock = shareDirectory(options->dir);
      const ExportResult result = exportIoh(options->dir, options->out);
      if (options->quiet) {
        return;
      }
      // One line in brackets: the counts, the resolution, then the attributes if there are any.
      // One configuration with 30 runs, exact and without attributes, gives "(1 configuration, 30
      // runs, every improvement at its evaluation)".
      std::cout << "written: " << options->out.string() << " (" << result.configurations
                << (result.configurations == 1 ? " configuration, " : " configurations, ")
                << result.runs << (result.runs == 1 ? " run" : " runs")
                << (result.exact ? ", every improvement at its evaluation"
                                 : ", at the resolution of the recording (see algorithm.info)")
                << (result.attributes.empty() ? ""
                    : result.attributes.size() == 1
                        ? "; diversity of every generation as an attribute"
                        : "; diversity and gene counts ones0..ones23 of every generation as "
                          "attributes")
                << ")\n";
    });
  });
}

}  // namespace sga::lab
