#pragma once

#include <cstdint>

namespace sga::lab::analysis {

/// A 2 x 2 table of counts: rows are two samples, columns successes and failures.
struct TwoByTwo {
  std::int64_t successes1 = 0;
  std::int64_t failures1 = 0;
  std::int64_t successes2 = 0;
  std::int64_t failures2 = 0;
};

/// Two-sided p-value of Fisher's exact test of the table: under the hypergeometric law of
/// successes1 given the margins, the total probability of every table no more likely than the
/// observed one (within a relative 1e-7, so that equally likely tables count alike). 1 when a
/// margin is zero.
double fisherExact(const TwoByTwo& table);

}  // namespace sga::lab::analysis
