#pragma once

// Outside text on the lab's HTML pages (the report, the replay viewer, the hand-simulation
// sheet): one escaper for them all, so that no page quotes less than another.

#include <string>
#include <string_view>

namespace sga::lab {

/// `text` with &, <, >, " and ' as character references, fit for an element or an attribute
/// quoted either way.
std::string escapeHtml(std::string_view text);

}  // namespace sga::lab
