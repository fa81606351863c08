/*
 * Writes the report page of a results directory to its file. writeReport leads: it settles the
 * path, checks it, opens an AtomicFile there, has reportPage compute the whole page as one string,
 * and commits. reportPage chooses between the page of a tuning and that of a study, and lends
 * either one a Scratch directory that lives until the string is made. The checks come first so
 * that a bad path fails before any analysis is run.
 */
#include "lab/report/report.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "lab/analysis/plot/gnuplot.hpp"
#include "lab/core/atomic_file.hpp"
#include "lab/core/directory.hpp"
#include "lab/core/error.hpp"
#include "lab/core/store/store.hpp"
#include "lab/core/temporary.hpp"
#include "lab/report/page.hpp"
#include "lab/report/study.hpp"
#include "lab/report/tuning.hpp"

namespace sga::lab::report {

namespace fs = std::filesystem;

namespace {
/// A scratch directory of this command's own, removed with it (and by a signal under
/// RemoveTemporariesOnSignals).
class Scratch {
 public:
  Scratch()
      : path_(createTemporaryDirectory(fs::temp_directory_path() / "sga-lab-report")),
        removal_(path_) {}
  // Runs before removal_ is destroyed, so the directory is deleted while its registration still
  // stands. A failure lands in error and is ignored, as a destructor should not throw.
  ~Scratch() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  // A copy would remove the same directory a second time, perhaps while the other object still
  // uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  // Must be declared before removal_, which is constructed from it; members are initialised in the
  // order of declaration.
  fs::path path_;
  RemovedOnSignal removal_;
};

}  // namespace

// A relative --out counts from the current directory, not from request.dir.
fs::path reportPath(const ReportRequest& request) {
  return request.out.empty() ? request.dir / REPORT_FILE : request.out;
}

void checkReportPath(const fs::path& page) {
  std::error_code error;
  // A path that does not exist is no error here: its status is neither a directory nor existing,
  // so both tests below let it through.
  const fs::file_status status = fs::status(page, error);
  if (fs::is_directory(status)) {
    throw LabError(EXIT_INVALID, "--out " + page.string() + " is a directory; the page is a file");
  }
  if (fs::exists(status)) {
    std::ifstream in(page, std::ios::binary);
    // A shorter file ends the read early; gcount tells how much came, and the rest of the buffer
    // is cut off before the search. An empty file thus holds no mark and is refused.
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!fs::is_regular_file(status) || head.find(PAGE_GENERATOR) == std::string::npos) {
      throw LabError(EXIT_INVALID, page.string() +
                                       " exists and is not a page of sga-lab report: it is "
                                       "left alone (remove it, or give another --out)");
    }
  }
  // A bare file name has an empty parent path, which names no directory; "." stands for the
  // current one.
  const fs::path parent = page.has_parent_path() ? page.parent_path() : fs::path(".");
  if (!fs::is_directory(parent, error)) {
    throw LabError(EXIT_FAILED, "cannot write " + page.string() + ": the directory " +
                                    parent.string() + " does not exist");
  }
  if (access(parent.c_str(), W_OK) != 0) {
    throw LabError(EXIT_FAILED,
                   systemFailure("write into", parent, errno) + " (give --out FILE elsewhere)");
  }
}

// A tuning is looked for first, so a directory that also holds study results gets the tuning's
// page. For a study any one of final.csv, a manifest or the shards directory is enough.
std::string reportPage(const ReportRequest& request, const fs::path& page) {
  const fs::path& dir = request.dir;
  const fs::path gnuplot = analysis::findProgram(request.gnuplot);
  if (const TuningKind kind = tuningKind(dir); kind != TuningKind::None) {
    const Scratch scratch;
    return tuningPage(dir, page, kind, scratch.path(), gnuplot);
  }
  const bool results = fs::exists(dir / FINAL_FILE) || fs::exists(dir / MANIFEST_FILE) ||
                       fs::exists(dir / SHARDS_DIRECTORY);
  if (!results) {
    throw LabError(EXIT_INVALID, dir.string() +
                                     " is not a results directory: it holds no final.csv, "
                                     "manifest.json, shards or tuning");
  }
  const Scratch scratch;
  return studyPage(dir, page, scratch.path(), gnuplot, request.jobs);
}

fs::path writeReport(const ReportRequest& request) {
  const fs::path page = reportPath(request);
  checkReportPath(page);
  AtomicFile file(page);  // its temporary made first: a page that cannot be written costs nothing
  // An exception from reportPage skips the commit, so a failed analysis puts no partial page in
  // place.
  file.write(reportPage(request, page));
  file.commit();
  // A note that run --extend left beside an earlier page: the page is now the grid's.
  std::error_code error;
  const fs::path note = page.string() + ".note";
  // Compares the directories themselves, not their spelling, so "." and the full path match. A
  // page written elsewhere leaves the note alone; for /d/report.html in the directory /d it is
  // /d/report.html.note.
  if (fs::equivalent(page.parent_path().empty() ? "." : page.parent_path(), request.dir, error) &&
      fs::is_regular_file(note, error)) {
    fs::remove(note, error);
  }
  return page;
}

}  // namespace sga::lab::report
