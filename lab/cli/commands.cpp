#include "lab/cli/commands.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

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

}  // namespace

int runLab(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Redirect toOut(std::cout, out);
  const Redirect toErr(std::cerr, err);
  CLI::App app{"Experiments with many runs of the genetic algorithm of sga.", "sga-lab"};
  app.set_version_flag("--version", SGA_LAB_VERSION);
  app.require_subcommand(1);
  addRunCommand(app);
  addMergeCommand(app);
  addSlurmCommand(app);
  addStatusCommand(app);
  addAnalysisCommands(app);
  addTraceCommand(app);
  addViewCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& failure) {
    return failure.get_exit_code();  // the command has said why
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      return app.exit(error, out, err);  // --help, --version
    }
    out.flush();
    err << "sga-lab: " << error.what() << "\nRun with --help for more information.\n";
    return EXIT_INVALID;
  }
  return EXIT_DONE;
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
