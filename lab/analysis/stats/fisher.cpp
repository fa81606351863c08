/*
 * Computes a two-sided exact p-value by walking through every table that shares the observed
 * margins and adding the probabilities of those no likelier than the observed one.
 */
#include "lab/analysis/stats/fisher.hpp"

#include <boost/math/distributions/hypergeometric.hpp>

#include <algorithm>
#include <stdexcept>

namespace sga::lab::analysis {

double fisherExact(const TwoByTwo& table) {
  const std::int64_t cells[] = {table.successes1, table.failures1, table.successes2,
                                table.failures2};
  if (std::any_of(std::begin(cells), std::end(cells), [](std::int64_t c) { return c < 0; })) {
    throw std::invalid_argument("a 2 x 2 table holds counts, not negative numbers");
  }
  const std::int64_t successes = table.successes1 + table.successes2;
  const std::int64_t failures = table.failures1 + table.failures2;
  const std::int64_t first = table.successes1 + table.failures1;
  // The first sample needs at least this many successes once it has used up all failures: 6 draws
  // with 3 failures leave at least 3.
  const std::int64_t low = std::max<std::int64_t>(0, first - failures);
  const std::int64_t high = std::min(first, successes);
  if (low == high) {
    return 1.0;
  }
  // The successes of the first sample, given every margin.
  const boost::math::hypergeometric_distribution<double> law(
      static_cast<unsigned>(successes), static_cast<unsigned>(first),
      static_cast<unsigned>(successes + failures));
  const double observed = boost::math::pdf(law, static_cast<unsigned>(table.successes1));
  // For rows 3, 1 and 1, 3 the tables have probabilities 1, 16, 36, 16 and 1 over 70, giving p =
  // 34/70; the slack keeps rounding from dropping the mirrored 16.
  const double bound = observed * (1.0 + 1e-7);
  double p = 0.0;
  for (std::int64_t x = low; x <= high; ++x) {
    const double d = boost::math::pdf(law, static_cast<unsigned>(x));
    p += d <= bound ? d : 0.0;
  }
  return std::min(1.0, p);
}

}  // namespace sga::lab::analysis
