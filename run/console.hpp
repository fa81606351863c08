#pragma once

namespace sga {

/// Opens /dev/null, read-only, on each of standard input, output and error that is closed, so
/// that no file opened later takes its place; a write to a stream that was closed still fails.
/// Returns false when /dev/null cannot be opened.
bool occupyClosedStandardDescriptors();

/// Waits for one key press on the controlling terminal, read without echo, and restores the
/// terminal afterwards, also when a signal stops or ends the process during the wait. Returns
/// at once without a controlling terminal or when the process is not in its foreground.
void waitForKey();

}  // namespace sga
