#pragma once

namespace sga::lab::view {

/// The page's parts, embedded from viewer.css, viewer.html and viewer.js at build time.
extern const char* const VIEWER_STYLE;
extern const char* const VIEWER_BODY;
extern const char* const VIEWER_SCRIPT;

}  // namespace sga::lab::view
