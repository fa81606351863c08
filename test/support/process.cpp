/*
 * Runs child programs for tests and supplies scratch directories and file helpers. The two waiting
 * entry points share startAndWait, which forks, sends the child's output to files, waits for it
 * and reads them back into a ProcessResult. Using files instead of pipes means a child with much
 * output cannot block on a full pipe while the parent is in waitpid. startProcess sets its child
 * up in a similar way but returns without waiting, so its caller has to reap the process.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A failed fork throws, but setup failures inside the child surface as exit statuses: 127 for a
// failed open, chdir or execv, 126 for a refused limit.
ProcessResult startAndWait(const std::string& program, const std::vector<std::string>& arguments,
                           const fs::path& directory, const fs::path& stdoutPath,
                           const std::vector<int>& closed,
                           const std::vector<ResourceLimit>& limits) {
  TempDir capture;
  const fs::path outPath = stdoutPath.empty() ? capture.path() / "stdout" : stdoutPath;
  const fs::path errPath = capture.path() / "stderr";

  // Built before the fork, so the child need not allocate memory. The pointers borrow from
  // `program` and `arguments`, and execv's signature is what requires the const_cast.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    const int in = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative `stdoutPath` is resolved against the parent's directory,
    // while a relative `program` is resolved against `directory`.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // An open can itself return 0, 1 or 2 if the parent had that descriptor closed; closing it
    // here would undo the redirection.
    for (const int descriptor : {in, out, err}) {
      if (descriptor > STDERR_FILENO) {
        close(descriptor);
      }
    }
    // Must follow the dup2 calls, which would otherwise open these descriptors again.
    for (const int descriptor : closed) {
      close(descriptor);
    }
    // Applied last, because a low RLIMIT_NOFILE, for example, could make the opens above fail.
    for (const ResourceLimit& limit : limits) {
      const rlimit value{limit.value, limit.value};
      if (setrlimit(limit.resource, &value) != 0) {
        _exit(126);
      }
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);

  ProcessResult result;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  const auto isClosed = [&](int descriptor) {
    return std::find(closed.begin(), closed.end(), descriptor) != closed.end();
  };
  if (stdoutPath.empty() && !isClosed(STDOUT_FILENO)) {
    result.out = readFile(outPath);
  }
  if (!isClosed(STDERR_FILENO)) {
    result.err = readFile(errPath);
  }
  return result;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& directory, const fs::path& stdoutPath,
                         const std::vector<ResourceLimit>& limits) {
  return startAndWait(program, arguments, directory, stdoutPath, {}, limits);
}

ProcessResult runProcessWithClosed(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const fs::path& directory, const std::vector<int>& closed) {
  return startAndWait(program, arguments, directory, {}, closed, {});
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "sga-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing. Owner permissions come back first,
  // since a test may have made the directory unwritable, which would block the removal.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    files[fs::relative(entry.path(), directory).string()] =
        entry.is_regular_file() ? readFile(entry.path()) : "(directory)";
  }
  return files;
}

pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& errPath) {
  // A private copy gives argv writable strings without a const_cast.
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}
