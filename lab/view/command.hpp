#pragma once

namespace CLI {
class App;
}

/// Registers `sga-lab view`: one or two traces as a self-contained page to step through.
void addViewCommand(CLI::App& app);
