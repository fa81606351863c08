#pragma once

namespace sga::lab::report {

/// The page's style and script, embedded from report.css and report.js at build time.
extern const char* const REPORT_STYLE;
extern const char* const REPORT_SCRIPT;

}  // namespace sga::lab::report
