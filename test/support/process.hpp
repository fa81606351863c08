#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

/// How a child process ended and what it wrote.
struct ProcessResult {
  int exitStatus = -1;  ///< exit code, or -1 when a signal ended it
  int signal = 0;       ///< the ending signal, 0 for a normal exit
  std::string out;      ///< standard output, when captured
  std::string err;      ///< standard error
};

/// A resource limit for a child process: soft and hard limit both set to `value`.
struct ResourceLimit {
  int resource = RLIMIT_AS;  ///< RLIMIT_AS, RLIMIT_NOFILE, ...
  rlim_t value = RLIM_INFINITY;
};

/// Runs `program` with `arguments` in `directory`, detached from any controlling terminal,
/// with standard input on /dev/null; standard output goes to `stdoutPath` when given (and is
/// then not read back). The child gets `limits` before it starts the program.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         const std::filesystem::path& stdoutPath = {},
                         const std::vector<ResourceLimit>& limits = {});

/// As runProcess, with the standard descriptors in `closed` (0, 1 or 2) closed in the child,
/// as a shell leaves them after `<&-`, `>&-` or `2>&-`; what the child writes to a closed
/// descriptor is not read back.
ProcessResult runProcessWithClosed(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::filesystem::path& directory,
                                   const std::vector<int>& closed);

/// Starts `program` with `arguments` in a session of its own, standard input and output on
/// /dev/null and standard error into `errPath`, and returns its process id at once.
pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& errPath);

/// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The whole content of a file; an empty string when it cannot be read.
std::string readFile(const std::filesystem::path& path);
/// Replaces a file's content.
void writeFile(const std::filesystem::path& path, const std::string& content);
/// Every file and directory below `directory`, by its relative path, with its content
/// ("(directory)" for a directory).
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory);
