#include "lab/cli/commands.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "lab/analysis/read/experiment.hpp"
#include "lab/cli/help.hpp"
#include "lab/cli/recorded_command.hpp"
#include "lab/core/manifest.hpp"
#include "lab/core/runner.hpp"

namespace sga::lab {

namespace {

/// Points a standard stream at another stream's buffer until it goes out of scope.
class Redirect {
 public:
  Redirect(std::ostream& stream, std::ostream& target)
      : stream_(stream), saved_(stream.rdbuf(target.rdbuf())) {}
  ~Redirect() { stream_.rdbuf(saved_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
};

/// Opens a file on each of descriptors 0-2 that is closed, so that no file the commands open
/// takes its place: /dev/null, or for standard output /dev/full, so that writing to it fails.
/// Returns true when standard output was closed.
bool openClosedStandardDescriptors() {
  bool outputClosed = false;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    outputClosed = outputClosed || descriptor == STDOUT_FILENO;
    const int opened = descriptor == STDIN_FILENO    ? open("/dev/null", O_RDONLY)
                       : descriptor == STDOUT_FILENO ? open("/dev/full", O_WRONLY)
                                                     : open("/dev/null", O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
  return outputClosed;
}

/// Lets the process open as many files as its hard limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

/// Why what was written to `out` (and to the C standard output under it) did not all arrive;
/// empty when it did.
std::string outputFailure(std::ostream& out, bool outputClosed) {
  errno = 0;
  out.flush();  // std::cout flushes the C standard output under it, and fails with it
  int error = errno;
  const bool flushed = std::fflush(stdout) == 0;
  error = flushed ? error : errno;
  if (out && flushed && std::ferror(stdout) == 0) {
    return {};
  }
  return std::string("cannot write to standard output: ") + (outputClosed ? "it is closed"
                                                             : error != 0 ? std::strerror(error)
                                                                          : "write error");
}

std::string versionText() {
  const BuildInfo build = buildInfo();
  return build.tool + " " + build.version + "\nbuilt with " + build.compiler + ", " +
         build.buildType + ", flags: " + build.flags + "\nfrom the sources " + build.sources;
}

/// `sga-lab help [SUBCOMMAND]`: the help of sga-lab or of one subcommand.
void addHelpCommand(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "help", "Prints the help of sga-lab, or of SUBCOMMAND: the same as SUBCOMMAND --help");
  command->add_option("SUBCOMMAND", *name, "the subcommand to explain");
  command->callback([&app, name] {
    // App::help would explain `help` itself, the subcommand being run.
    const auto formatter = app.get_formatter();
    if (name->empty()) {
      std::cout << formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return;
    }
    for (const CLI::App* sub : subcommandsOf(app)) {
      if (sub->get_name() == *name) {
        std::cout << sub->get_formatter()->make_help(sub, app.get_name() + " " + *name,
                                                     CLI::AppFormatMode::Normal);
        return;
      }
    }
    failCommand(EXIT_INVALID, "help: " + unknownSubcommand(app, *name));
  });
}

}  // namespace

void addLabCommands(CLI::App& app) {
  useLabHelp(app);
  app.description("Experiments with many runs of the genetic algorithm of sga.");
  app.set_help_flag("-h,--help", "Prints this help and exits");
  app.set_version_flag("--version", versionText(), "Prints the version and the build and exits");
  app.require_subcommand(1);
  addRunCommand(app);
  addMergeCommand(app);
  addSlurmCommand(app);
  addStatusCommand(app);
  addOptimumCommand(app);
  addSummaryCommand(app);
  addCompareCommand(app);
  addRankCommand(app);
  addEffectsCommand(app);
  addAblationCommand(app);
  addAnytimeCommand(app);
  addPlotCommand(app);
  addExportCommand(app);
  addTraceCommand(app);
  addViewCommand(app);
  addTuneCommand(app);
  addLessonCommand(app);
  addVerifyCommand(app);
  addReportCommand(app);
  addHelpCommand(app);
  // Before the subcommand runs: the command line its analysis records in its notes.
  app.parse_complete_callback([&app] {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    analysis::setAnalysisCommand(chosen.empty() ? "" : recordedCommand(*chosen.front()));
  });
  app.footer(
      "Run 'sga-lab help SUBCOMMAND' or 'sga-lab SUBCOMMAND --help' for a subcommand's options, "
      "and 'man sga-lab' for everything: file formats, exit statuses, the generator's limits.");
}

CLI::Option* addJobsOption(CLI::App& command, unsigned& jobs) {
  jobs = availableCores();
  return command.add_option("--jobs", jobs, "Worker threads; the results do not depend on it")
      ->check(CLI::Range(1u, 4096u).description("1-4096"))
      ->type_name("N")
      ->default_str("all cores");
}

namespace {

/// Parses the command line and runs the command; returns its exit status.
int parseAndRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"", "sga-lab"};
  addLabCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& failure) {
    return failure.get_exit_code();  // the command has said why
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      return app.exit(error, out, err);  // --help, --version
    }
    out.flush();
    err << "sga-lab: " << parseErrorMessage(app, error) << "\nRun '" << helpHint(app)
        << "' for more information.\n";
    return EXIT_INVALID;
  }
  return EXIT_DONE;
}

}  // namespace

int runLab(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const bool outputClosed = openClosedStandardDescriptors();
  raiseDescriptorLimit();
  const Redirect toOut(std::cout, out);
  const Redirect toErr(std::cerr, err);
  const int status = parseAndRun(argc, argv, out, err);
  analysis::setAnalysisCommand({});  // of this command line alone
  // Output that did not arrive makes a failure of a command that was done; a command that
  // failed has said why already.
  const std::string failure = outputFailure(out, outputClosed);
  if (!failure.empty() && status == EXIT_DONE) {
    err << "sga-lab: " << failure << '\n';
    return EXIT_FAILED;
  }
  return status;
}

void failCommand(int status, const std::string& message) {
  std::cout.flush();
  std::cerr << "sga-lab: " << message << '\n';
  throw CLI::RuntimeError(status);
}

void runCommand(const std::function<void()>& command) {
  try {
    command();
  } catch (const CLI::Error&) {
    throw;  // already failCommand's
  } catch (const LabError& error) {
    failCommand(error.status, error.what());
  } catch (const std::bad_alloc&) {
    failCommand(EXIT_FAILED, "out of memory");
  } catch (const std::exception& error) {
    failCommand(EXIT_FAILED, error.what());
  }
}

}  // namespace sga::lab
