/*
 * Turns uniform draws into parameter values and adapts the model that shapes them. Both samplers
 * use draw p of the key's stream for parameter p, fixed parameters included, so one parameter's
 * value never shifts the draw of another. A Model starts in initialModel, is narrowed by
 * updateModel and widened again by softRestart. Its arrays are indexed like TUNED_PARAMETERS and
 * its probabilities follow the order of the domain's categories, so a model fits only the space it
 * was made for.
 */
#include "lab/tune/sampler.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>

namespace sga::lab::tune {

namespace {

/// The interval an integer parameter is drawn on: [low, high + 1), or its logarithms.
struct Scale {
  double low = 0.0;
  double high = 0.0;
};

// The 1 is added in double, so a high of INT32_MAX does not overflow. With log set, low must be at
// least 1, since the logarithm of 0 is minus infinity.
Scale scaleOf(std::int32_t low, std::int32_t high, bool log) {
  const double a = low;
  const double b = static_cast<double>(high) + 1.0;
  return log ? Scale{std::log(a), std::log(b)} : Scale{a, b};
}

// Undoes scaleOf and rounds down, so each integer v owns [v, v + 1). The clamp catches x at the
// very end: on 1 to 10, x = 11 comes back to 10. It also absorbs the rounding of exp after log.
std::int32_t toInteger(double x, std::int32_t low, std::int32_t high, bool log) {
  const double value = std::floor(log ? std::exp(x) : x);
  return static_cast<std::int32_t>(
      std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

// Walks the running sum until it passes u * total. Weights 0.25 and 0.75 with u = 0.3 skip the
// first category, as 0.3 is not below 0.25, and return the second. Scaling by the total lets the
// weights sum to slightly more or less than 1. There must be at least one category and a
// probability for each.
std::int32_t chooseCategory(double u, const std::vector<double>& probabilities,
                            const std::vector<std::int32_t>& categories) {
  double total = 0.0;
  for (const double p : probabilities) {
    total += p;
  }
  double cumulative = 0.0;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    cumulative += probabilities[i];
    if (u * total < cumulative) {
      return categories[i];
    }
  }
  // Reached when no strict comparison holds, for example when the probabilities are all 0.
  return categories.back();
}

void normalise(std::vector<double>& probabilities) {
  double total = 0.0;
  for (const double p : probabilities) {
    total += p;
  }
  // A vector of zeros stays as it is, where a division would fill it with NaN.
  if (total > 0.0) {
    for (double& p : probabilities) {
      p /= total;
    }
  }
}

}  // namespace

Model initialModel(const Space& space) {
  Model model;
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      model.probabilities[p].assign(domain.categories.size(),
                                    1.0 / static_cast<double>(domain.categories.size()));
    } else {
      // Half the interval's width as irace measures it: high - low, or the logarithms of low
      // and high + 1 on a log scale.
      const Scale scale = scaleOf(domain.low, domain.high, domain.log);
      // 0 to 100 gives 50; 10 to 99 on a log scale gives (ln 100 - ln 10) / 2, about 1.15. A fixed
      // integer gets 0 on the linear scale.
      model.sd[p] = domain.log ? (scale.high - scale.low) / 2.0
                               : (static_cast<double>(domain.high) - domain.low) / 2.0;
    }
  }
  return model;
}

Values sampleUniform(const Space& space, const StreamKey& key) {
  Values values{};
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    const double u = drawUniform(key, static_cast<std::uint32_t>(p));
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      const auto count = static_cast<double>(domain.categories.size());
      // The index stays in range as long as u is below 1: u = 0.99 with two categories gives
      // floor(1.98) = 1.
      values[p] = domain.categories[static_cast<std::size_t>(std::floor(u * count))];
    } else {
      const Scale scale = scaleOf(domain.low, domain.high, domain.log);
      // On 1 to 99, u = 0.25 gives 1 + 0.25 * 99 = 25.75, so 25; on a log scale it gives 100^0.25,
      // about 3.16, so 3.
      values[p] =
          toInteger(scale.low + u * (scale.high - scale.low), domain.low, domain.high, domain.log);
    }
  }
  return values;
}

// Inverse transform sampling: u picks a point in the probability mass between the interval's ends,
// and the quantile of that point is the draw. If the interval is symmetric around the mean, u =
// 0.5 returns the centre.
std::int32_t truncatedNormalInteger(double u, std::int32_t centre, double sd, std::int32_t low,
                                    std::int32_t high, bool log) {
  if (low == high) {
    return low;
  }
  const Scale scale = scaleOf(low, high, log);
  // The integer v stands for [v, v + 1): its middle is the centre of the distribution.
  const double mean = log ? std::log(static_cast<double>(centre) + 0.5) : centre + 0.5;
  // Boost rejects a standard deviation of 0, so a tiny positive one takes its place and the draw
  // lands on the centre.
  const boost::math::normal_distribution<double> normal(mean, std::max(sd, 1e-300));
  const double a = boost::math::cdf(normal, scale.low);
  const double b = boost::math::cdf(normal, scale.high);
  double x = mean;
  // If both ends round to the same cdf value there is no mass to invert; x stays at the mean, and
  // the clamp below moves it into the interval if it lies outside.
  if (b > a) {
    // The ends of (0, 1) stand for the ends of the mass, not for the bounds of the interval.
    const double q =
        std::clamp(a + u * (b - a), std::numeric_limits<double>::min(), std::nextafter(1.0, 0.0));
    // q has to be strictly inside (0, 1), because the quantile of exactly 0 or 1 is infinite and
    // Boost reports an overflow.
    x = boost::math::quantile(normal, q);
  }
  return toInteger(std::clamp(x, scale.low, scale.high), low, high, log);
}

// The parent's value is the centre for integers. For categoricals it has no direct effect here: it
// counts only through the probabilities that updateModel raised.
Values sampleAround(const Space& space, const Values& parent, const Model& model,
                    const StreamKey& key) {
  Values values{};
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    const Domain& domain = space.domains[p];
    const double u = drawUniform(key, static_cast<std::uint32_t>(p));
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      values[p] = chooseCategory(u, model.probabilities[p], domain.categories);
    } else {
      values[p] =
          truncatedNormalInteger(u, parent[p], model.sd[p], domain.low, domain.high, domain.log);
    }
  }
  return values;
}

// Three elites weigh 3, 2 and 1, in total 6: u = 0.6 gives 3.6, which is not below 3 but below 5,
// so rank 1. elites must be at least 1, or the final subtraction wraps around.
std::size_t chooseRank(double u, std::size_t elites) {
  const double total = static_cast<double>(elites) * static_cast<double>(elites + 1) / 2.0;
  double cumulative = 0.0;
  for (std::size_t r = 0; r < elites; ++r) {
    cumulative += static_cast<double>(elites - r);
    if (u * total < cumulative) {
      return r;
    }
  }
  return elites - 1;
}

void updateModel(Model& model, const Space& space, const Values& parent, int j, int iterations,
                 std::int64_t newCount, int freeParameters) {
  const double d = static_cast<double>(std::max(freeParameters, 1));
  // 16 new configurations and d = 4 give (1 / 16)^(1 / 4) = 0.5, which halves each standard
  // deviation.
  const double shrink =
      std::pow(1.0 / static_cast<double>(std::max<std::int64_t>(newCount, 1)), 1.0 / d);
  // Past the planned iterations the plan grows to j, so the weight stays below 1.
  const double weight = static_cast<double>(j - 1) / static_cast<double>(std::max(iterations, j));
  const double cap = std::pow(0.2, 1.0 / d);
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    if (TUNED_PARAMETERS[p].kind == Kind::Categorical) {
      const std::vector<std::int32_t>& categories = space.domains[p].categories;
      std::vector<double>& probabilities = model.probabilities[p];
      // Iteration 3 of 5 has weight 0.4: of two categories at 0.5, the parent's goes to 0.5 * 0.6
      // + 0.4 = 0.7 and the other to 0.3.
      for (std::size_t c = 0; c < categories.size(); ++c) {
        probabilities[c] =
            probabilities[c] * (1.0 - weight) + (categories[c] == parent[p] ? weight : 0.0);
      }
      normalise(probabilities);
      // The cap applies to normalised values, and the second normalisation can lift a probability
      // above it again. With d = 1 the cap is 0.2: 0.9 and 0.1 become 0.2 and 0.1, then 2/3 and
      // 1/3.
      for (double& probability : probabilities) {
        probability = std::min(probability, cap);
      }
      normalise(probabilities);
    } else {
      model.sd[p] *= shrink;
    }
  }
}

void softRestart(Model& model, const Space& space, std::int64_t newCount, int freeParameters) {
  const double n = static_cast<double>(std::max<std::int64_t>(newCount, 1));
  const double d = static_cast<double>(std::max(freeParameters, 1));
  const Model initial = initialModel(space);
  for (std::size_t p = 0; p < TUNED_COUNT; ++p) {
    if (TUNED_PARAMETERS[p].kind == Kind::Integer) {
      // With n = 16, d = 4, sd 5 and initial sd 50, the widened value is 5 * 4 = 20 and the
      // ceiling 50 * 0.5 = 25, so 20 is taken. A second restart would reach 80 and is held at 25.
      model.sd[p] =
          std::min(model.sd[p] * std::pow(n, 2.0 / d), initial.sd[p] * std::pow(1.0 / n, 1.0 / d));
    } else if (!space.domains[p].categories.empty()) {
      std::vector<double>& probabilities = model.probabilities[p];
      const double largest = *std::max_element(probabilities.begin(), probabilities.end());
      for (double& probability : probabilities) {
        // 0.9 and 0.1 become 0.9 and 0.18, then about 0.83 and 0.17 once normalised. A category
        // that had fallen to 0 can be drawn again.
        probability = 0.9 * probability + 0.1 * largest;
      }
      normalise(probabilities);
    }
  }
}

}  // namespace sga::lab::tune
