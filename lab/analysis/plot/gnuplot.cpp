/*
 * Turns a gnuplot script into picture files that appear under their final names only once they are
 * whole. drawPictures leads: it makes a scratch directory inside the target, runs gnuplot there
 * through runGnuplot, puts every expected file through pictureComplete, and then converts, syncs
 * and renames them one by one. The scratch object owns both the drawn files and gnuplot's error
 * log, so the log has to be read before that object goes. gnuplotString and findProgram stand
 * apart and share no state with the drawing.
 */
#include "lab/analysis/plot/gnuplot.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "lab/core/atomic_file.hpp"
#include "lab/core/error.hpp"

namespace sga::lab::analysis {

namespace fs = std::filesystem;

// For example, it's becomes 'it'."'".'s': the quote ends the run, stands as its own piece, and a
// new run starts after it.
std::string gnuplotString(std::string_view text) {
  // Runs of plain characters go single-quoted; a single quote or a line break is its own
  // double-quoted piece holding nothing else ("'" and "\n"); pieces are joined by '.'. gnuplot
  // mishandles doubled quotes at the start of a string or next to each other, so none is used.
  std::string expression;
  std::string run;
  auto piece = [&](const std::string& next) {
    expression += (expression.empty() ? "" : ".") + next;
  };
  auto flush = [&] {
    if (!run.empty()) {
      piece("'" + run + "'");
      run.clear();
    }
  };
  for (const char c : text) {
    // Where char is signed, the bytes of UTF-8 text are negative and would pass for control
    // characters below 0x20; as unsigned they stay at 0x80 or more and join the run.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\'') {
      flush();
      piece(c == '\n' ? "\"\\n\"" : "\"'\"");
    } else if (byte < 0x20 || byte == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", byte);
      throw std::invalid_argument(std::string("text for gnuplot holds the control character ") +
                                  code);
    } else {
      run += c;
    }
  }
  flush();
  // Empty text still has to give an operand, so it becomes a pair of quotes.
  return expression.empty() ? "''" : expression;
}

// Finds the size attributes by position and replaces everything from width to the end of that
// line. At 72 points to the inch, width="432" height="324" becomes width="6in" height="4.5in". A
// size that already carries a unit fails the sscanf, so a second pass changes nothing.
std::string svgInInches(const std::string& svg) {
  const std::size_t open = svg.find("<svg");
  const std::size_t close = svg.find('>', open);
  const std::size_t width = svg.find(" width=\"", open);
  // All finds must land inside the opening svg tag. A missing viewBox gives npos, which is greater
  // than close, so it is refused as well: without a viewBox the drawing would not scale to the new
  // size.
  if (open == std::string::npos || close == std::string::npos || width == std::string::npos ||
      width > close || svg.find("viewBox=", open) > close) {
    return svg;
  }
  const std::size_t end = svg.find('\n', width);
  double w = 0.0;
  double h = 0.0;
  if (end > close ||
      std::sscanf(svg.c_str() + width, " width=\"%lf\" height=\"%lf\"", &w, &h) != 2) {
    return svg;
  }
  char size[80];
  std::snprintf(size, sizeof size, " width=\"%.4gin\" height=\"%.4gin\"", w / 72.0, h / 72.0);
  return svg.substr(0, width) + size + svg.substr(end);
}

// Reads only the first 8 and last 64 bytes, so the cost does not grow with the picture. A file
// that cannot be opened counts as size -1 and fails with those that are too short. Any extension
// other than .png and .pdf is judged as SVG.
bool pictureComplete(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  constexpr std::streamoff TAIL = 64;
  if (size < TAIL) {
    return false;
  }
  std::string head(8, '\0');
  std::string tail(static_cast<std::size_t>(TAIL), '\0');
  in.seekg(0);
  in.read(head.data(), 8);
  in.seekg(size - TAIL);
  in.read(tail.data(), TAIL);
  if (!in) {
    return false;
  }
  if (path.extension() == ".png") {
    static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    static const char IEND[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    // Both constants need an explicit length: IEND begins with zero bytes, at which a plain C
    // string would end.
    return head == std::string(SIGNATURE, 8) &&
           tail.substr(tail.size() - 12) == std::string(IEND, 12);
  }
  // Line breaks may follow the closing marker, so the comparison counts back from the last
  // character that is not blank.
  const std::size_t end = tail.find_last_not_of(" \t\r\n");
  if (path.extension() == ".pdf") {
    return head.rfind("%PDF-", 0) == 0 && end != std::string::npos && end >= 4 &&
           tail.compare(end - 4, 5, "%%EOF") == 0;
  }
  return (head.rfind("<?xml", 0) == 0 || head.rfind("<svg", 0) == 0) && end != std::string::npos &&
         end >= 5 && tail.compare(end - 5, 6, "</svg>") == 0;
}

fs::path findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? fs::path(program) : fs::path();
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH stands for the current directory.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    std::error_code error;
    // Directories pass the X_OK test too, hence the check for a regular file; with the error code,
    // a folder that cannot be read is passed over instead of throwing.
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

int runGnuplot(const fs::path& gnuplot, const fs::path& script, const fs::path& directory,
               const fs::path& errors) {
  // Writes out pending stdio output first, so that it comes before anything gnuplot prints to the
  // same place.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    return 127;
  }
  if (pid == 0) {
    if (!errors.empty()) {
      // Opened before the chdir, so a relative errors path counts from the caller's directory,
      // while relative gnuplot and script paths count from the new one. dup2 clears the
      // close-on-exec flag on its copy, so gnuplot keeps only its standard error.
      const int descriptor = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (descriptor < 0 || dup2(descriptor, STDERR_FILENO) < 0) {
        _exit(127);
      }
    }
    if (chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    execl(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, which must not run twice.
    _exit(127);
  }
  int status = 0;
  // A signal handled by the parent can interrupt the wait; giving up then would leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      return 127;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

/// Plot's scratch directories are temporaries of this name (.plot.<pid>-<random>.tmp).
constexpr const char* SCRATCH_NAME = ".plot";

/// A scratch directory, removed with what it holds when the object goes.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const fs::path& parent)
      : path_(createTemporaryDirectory(parent / SCRATCH_NAME)) {}
  ~ScratchDirectory() {
    // Takes the error code form because a destructor that throws while a LabError unwinds would
    // end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the same directory a second time, perhaps while the other object still
  // uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// The whole content of a file; empty when it cannot be read.
std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// ": " and the last line gnuplot wrote to standard error (its message), or nothing.
std::string gnuplotMessage(const fs::path& errors) {
  std::istringstream in(readWhole(errors));
  std::string message;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      message = line;
    }
  }
  return message.empty() ? std::string() : ": " + message;
}

}  // namespace

void drawPictures(const fs::path& gnuplot, const fs::path& script, const fs::path& directory,
                  const std::vector<std::string>& pictures) {
  // Scratch directories of an earlier plot that was killed on the way; those of a plot still
  // drawing (readers share the directory) stay.
  removeDeadTemporaries(directory, {SCRATCH_NAME});
  const ScratchDirectory scratch(directory);
  const fs::path errors = scratch.path() / "gnuplot-errors";
  const int status = runGnuplot(gnuplot, script, scratch.path(), errors);
  if (status != 0) {
    throw LabError(EXIT_FAILED, gnuplot.string() + " failed on " + script.string() + " (status " +
                                    std::to_string(status) + ")" + gnuplotMessage(errors));
  }
  // gnuplot exits 0 also when it could not write a picture: look at each.
  for (const std::string& picture : pictures) {
    if (!pictureComplete(scratch.path() / picture)) {
      throw LabError(EXIT_FAILED, "gnuplot could not write " + (directory / picture).string() +
                                      " whole (is the disk full?)" + gnuplotMessage(errors));
    }
  }
  for (const std::string& picture : pictures) {
    const fs::path drawn = scratch.path() / picture;
    if (drawn.extension() == ".svg") {
      // Converted while still in scratch, so the target directory never shows the size in points.
      writeFileAtomically(drawn, svgInInches(readWhole(drawn)));
    }
    // The data is synced before the rename; otherwise a crash could leave the final name on a file
    // whose content never reached the disk.
    const int descriptor = open(drawn.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = descriptor >= 0 && fsync(descriptor) == 0;
    // Saved at once because close may overwrite errno.
    const int error = errno;
    if (descriptor >= 0) {
      close(descriptor);
    }
    // Scratch lies inside the target directory, so the rename stays on one file system and
    // replaces an earlier picture in a single step.
    if (!synced || std::rename(drawn.c_str(), (directory / picture).c_str()) != 0) {
      throw LabError(EXIT_FAILED,
                     systemFailure("write", directory / picture, synced ? errno : error));
    }
  }
  syncDirectory(directory);
  const std::string warnings = readWhole(errors);
  if (!warnings.empty()) {
    std::cerr << warnings;  // gnuplot's own warnings, as it gave them
  }
}

}  // namespace sga::lab::analysis
