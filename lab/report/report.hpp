#pragma once

// `report`: a results directory as one self-contained HTML page to send or attach: the design
// and the commands that made it, every analysis it allows made on the spot with the
// subcommands' own functions and defaults (analyses.hpp), their tables and pictures, and the
// conclusions in words, each from one row of the tables (conclusions.hpp). The page needs no
// network and no other file; the same directory gives the same bytes.

#include <filesystem>
#include <string>

namespace sga::lab::report {

/// Name of the page in the results directory when no other is given.
inline constexpr const char* REPORT_FILE = "report.html";

/// What `report` is asked.
struct ReportRequest {
  std::filesystem::path dir;
  std::filesystem::path out;  ///< the page; empty for DIR/report.html
  std::string gnuplot = "gnuplot";
  unsigned jobs = 1;
};

/// The page `request` writes: --out FILE, or DIR/report.html.
std::filesystem::path reportPath(const ReportRequest& request);

/// Checks, before anything is computed, that the page may be written to `page`: its directory
/// exists and can be written, and `page` is not a directory and not a file other than an
/// earlier page of `report`. Throws LabError (EXIT_FAILED, EXIT_INVALID) saying why not.
void checkReportPath(const std::filesystem::path& page);

/// The page of the results in `request.dir`, placed at `page` (which its links to the files
/// of the directory start from).
std::string reportPage(const ReportRequest& request, const std::filesystem::path& page);

/// Checks the page's place, computes the page and writes it whole; returns its path. The
/// caller holds the directory's shared lock.
std::filesystem::path writeReport(const ReportRequest& request);

}  // namespace sga::lab::report
