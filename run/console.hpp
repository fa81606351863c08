#pragma once

namespace sga {

/// Waits for one key press on the controlling terminal, read without echo, and restores the
/// terminal afterwards, also when a signal ends the wait. Returns at once without a
/// controlling terminal.
void waitForKey();

}  // namespace sga
