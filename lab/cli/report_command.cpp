// sga-lab report: a results directory as one self-contained HTML page.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "lab/cli/command_options.hpp"
#include "lab/cli/commands.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/temporary.hpp"
#include "lab/report/report.hpp"

namespace sga::lab {

void addReportCommand(CLI::App& app) {
  // The request is filled at parsing and read in the callback, both after this function has
  // returned, so the callback shares its ownership.
  auto options = std::make_shared<report::ReportRequest>();
  CLI::App* command = app.add_subcommand(
      "report",
      "Writes DIR/report.html, one self-contained HTML page (no network, no other file) of a "
      "results directory: its design, build and commands, every analysis it allows made with "
      "the subcommands' defaults (summary, compare by factor, rank, anytime, effects, the "
      "pictures of plot), and the conclusions in words, each tied to its test");
  addDirectory(*command, options->dir);
  command->add_option("--out", options->out, "the page to write (default DIR/report.html)")
      ->type_name("FILE");
  command->add_option("--gnuplot", options->gnuplot, "the gnuplot program the pictures need")
      ->capture_default_str()
      ->type_name("PROGRAM");
  addJobsOption(*command, options->jobs);
  // Directory and page path are checked before the lock is taken and the long work starts, so a
  // wrong path costs no time. The lock and the signal handling are local objects of the inner
  // lambda: they last until writeReport has returned and its path is printed, and are then undone
  // in reverse order.
  command->callback([options] {
    runCommand([&] {
      requireDirectory(options->dir);
      // The path is worked out from the request by reportPath, so the check applies to the default
      // page as much as to one named with --out.
      report::checkReportPath(report::reportPath(*options));
      const DirectoryLock lock = shareDirectory(options->dir);
      // Stopped, it leaves neither its scratch directory nor the page's temporary.
      const RemoveTemporariesOnSignals removal;
      std::cout << "written: " << report::writeReport(*options).string() << '\n';
    });
  });
}

}  // namespace sga::lab
