#pragma once

// A hand-simulation sheet: a small trace printed as tables a student fills in with pencil and
// calculator (decoding, scoring, tournaments, crossover, mutation), followed by the same tables
// filled from the trace as the answers.

#include <filesystem>
#include <string>

namespace sga::lab::view {

/// Largest PopSize and number of generations a sheet takes: it is meant for hand work.
inline constexpr int MAX_SHEET_POPULATION = 10;
inline constexpr int MAX_SHEET_GENERATIONS = 6;

/// The printable page for the trace at `path`, read and checked as readTrace does; throws
/// LabError (EXIT_INVALID) for a trace larger than the limits above.
std::string sheetPage(const std::filesystem::path& path);

}  // namespace sga::lab::view
