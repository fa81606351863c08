#pragma once

namespace CLI {
class App;
}

/// Registers `sga-lab trace`: one run written generation by generation as JSON lines.
void addTraceCommand(CLI::App& app);
