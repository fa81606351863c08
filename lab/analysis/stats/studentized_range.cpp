#include "lab/analysis/stats/studentized_range.hpp"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/tools/roots.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace sga::lab::analysis {

namespace {

constexpr double TOLERANCE = 1e-12;
constexpr unsigned MAX_DEPTH = 20;

/// Standard normal density.
double density(double z) {
  return std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
}

/// P(a < Z <= b) for a standard normal Z, a <= b, from whichever tail loses less precision.
double between(double a, double b) {
  if (a > 0.0) {
    return 0.5 * (std::erfc(a / std::sqrt(2.0)) - std::erfc(b / std::sqrt(2.0)));
  }
  if (b < 0.0) {
    return 0.5 * (std::erfc(-b / std::sqrt(2.0)) - std::erfc(-a / std::sqrt(2.0)));
  }
  return 1.0 - 0.5 * (std::erfc(-a / std::sqrt(2.0)) + std::erfc(b / std::sqrt(2.0)));
}

/// P(range of k standard normals <= w): k times the integral over the smallest value z of its
/// density times the chance that the other k - 1 fall in (z, z + w].
double rangeCdf(double w, int k) {
  if (w <= 0.0) {
    return 0.0;
  }
  const auto integrand = [&](double z) { return density(z) * std::pow(between(z, z + w), k - 1); };
  // The smallest value lies within 9 standard deviations of 0 except with chance below 1e-18.
  const double integral = boost::math::quadrature::gauss_kronrod<double, 61>::integrate(
      integrand, -9.0, 9.0, MAX_DEPTH, TOLERANCE);
  return std::min(1.0, k * integral);
}

}  // namespace

double studentizedRangeCdf(double q, int k, double df) {
  if (k < 2 || !(df > 0.0)) {
    throw std::invalid_argument("studentized range needs k >= 2 and df > 0");
  }
  if (q <= 0.0) {
    return 0.0;
  }
  if (std::isinf(df)) {
    return rangeCdf(q, k);
  }
  // Average over the scale estimate s, with s^2 df distributed as chi-square on df degrees of
  // freedom, of the range's chance to stay below q s.
  const double logConstant =
      0.5 * df * std::log(df) - boost::math::lgamma(0.5 * df) - (0.5 * df - 1.0) * std::log(2.0);
  const auto integrand = [&](double s) {
    if (s <= 0.0) {
      return 0.0;
    }
    const double logDensity = logConstant + (df - 1.0) * std::log(s) - 0.5 * df * s * s;
    return std::exp(logDensity) * rangeCdf(q * s, k);
  };
  // s lies within 10 / sqrt(df) of 1 except with negligible chance (about 14 standard
  // deviations of the chi-square and beyond).
  const double spread = 10.0 / std::sqrt(df);
  const double integral = boost::math::quadrature::gauss_kronrod<double, 61>::integrate(
      integrand, std::max(0.0, 1.0 - spread), 1.0 + spread, MAX_DEPTH, TOLERANCE);
  return std::min(1.0, std::max(0.0, integral));
}

double studentizedRangeQuantile(double p, int k, double df) {
  if (!(p > 0.0 && p < 1.0)) {
    throw std::invalid_argument("studentized range quantile needs 0 < p < 1");
  }
  const auto gap = [&](double q) { return studentizedRangeCdf(q, k, df) - p; };
  double low = 0.0;
  double high = 1.0;
  while (gap(high) < 0.0) {
    low = high;
    high *= 2.0;
  }
  std::uintmax_t iterations = 200;
  const auto [a, b] = boost::math::tools::toms748_solve(
      gap, low, high, boost::math::tools::eps_tolerance<double>(48), iterations);
  return 0.5 * (a + b);
}

}  // namespace sga::lab::analysis
