#include "lab/analysis/stats/linear_model.hpp"

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace sga::lab::analysis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/// The observations grouped by their combination of levels: the least-squares fit of a model
/// whose columns are constant within a cell needs only each cell's count and mean.
struct Cells {
  std::vector<std::vector<std::size_t>> levels;  ///< per cell
  std::vector<std::size_t> counts;
  std::vector<double> means;
  std::vector<std::size_t> ofObservation;
  double withinSumSquares = 0.0;
};

Cells groupCells(const FactorialObservations& data) {
  Cells cells;
  std::map<std::vector<std::size_t>, std::size_t> index;
  std::vector<std::size_t> cellOfGroup;
  for (const std::vector<std::size_t>& levels : data.groups) {
    const auto [at, added] = index.emplace(levels, cells.levels.size());
    if (added) {
      cells.levels.push_back(levels);
    }
    cellOfGroup.push_back(at->second);
  }
  cells.counts.assign(cells.levels.size(), 0);
  cells.means.assign(cells.levels.size(), 0.0);
  for (const std::size_t group : data.group) {
    cells.ofObservation.push_back(cellOfGroup[group]);
  }
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    const std::size_t c = cells.ofObservation[i];
    ++cells.counts[c];
    cells.means[c] += data.values[i];
  }
  for (std::size_t c = 0; c < cells.means.size(); ++c) {
    cells.means[c] /= static_cast<double>(cells.counts[c]);
  }
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    const double d = data.values[i] - cells.means[cells.ofObservation[i]];
    cells.withinSumSquares += d * d;
  }
  return cells;
}

using Column = std::vector<double>;

/// The indicator columns of `term` over the cells, each scaled by the root of its cell's count
/// (the weighted rows stand for every observation of their cell): level 0 of every factor is
/// the reference.
std::vector<Column> termColumns(const std::vector<std::size_t>& term,
                                const FactorialObservations& data, const Cells& cells) {
  std::vector<Column> columns;
  const std::size_t f = term[0];
  const std::size_t g = term.size() > 1 ? term[1] : f;
  const std::size_t secondLevels = term.size() > 1 ? data.levelCounts[g] : 2;
  for (std::size_t a = 1; a < data.levelCounts[f]; ++a) {
    for (std::size_t b = 1; b < secondLevels; ++b) {
      Column column(cells.levels.size(), 0.0);
      for (std::size_t c = 0; c < cells.levels.size(); ++c) {
        const bool in = cells.levels[c][f] == a && (term.size() == 1 || cells.levels[c][g] == b);
        column[c] = in ? std::sqrt(static_cast<double>(cells.counts[c])) : 0.0;
      }
      columns.push_back(std::move(column));
    }
  }
  return columns;
}

/// Householder triangularisation of the columns in order, applied to the response too.
struct Triangularised {
  std::vector<double> qty;  ///< Q'y: its first entries are the columns' effects
  std::vector<std::vector<double>> householder;  ///< the reflections, in order
};

Triangularised triangularise(std::vector<Column> columns, std::vector<double> y) {
  const std::size_t m = y.size();
  if (columns.size() > m) {
    throw std::invalid_argument("the model has more terms than the design has cells");
  }
  Triangularised result;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    double original = 0.0;
    for (const double x : columns[j]) {
      original += x * x;
    }
    Column& x = columns[j];
    double norm = 0.0;
    for (std::size_t i = j; i < m; ++i) {
      norm += x[i] * x[i];
    }
    norm = std::sqrt(norm);
    if (!(norm > 1e-9 * std::sqrt(original))) {
      throw std::invalid_argument(
          "the model is not estimable: a combination of levels has no runs");
    }
    const double alpha = x[j] > 0 ? -norm : norm;
    std::vector<double> v(m, 0.0);
    for (std::size_t i = j; i < m; ++i) {
      v[i] = x[i];
    }
    v[j] -= alpha;
    double vv = 0.0;
    for (std::size_t i = j; i < m; ++i) {
      vv += v[i] * v[i];
    }
    const auto reflect = [&](std::vector<double>& target) {
      double dot = 0.0;
      for (std::size_t i = j; i < m; ++i) {
        dot += v[i] * target[i];
      }
      const double scale = 2.0 * dot / vv;
      for (std::size_t i = j; i < m; ++i) {
        target[i] -= scale * v[i];
      }
    };
    for (std::size_t k = j + 1; k < columns.size(); ++k) {
      reflect(columns[k]);
    }
    reflect(y);
    result.householder.push_back(std::move(v));
  }
  result.qty = std::move(y);
  return result;
}

double squaresBetween(const std::vector<double>& values, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    sum += values[i] * values[i];
  }
  return sum;
}

/// The sum of squares of a main effect or two-way interaction in a complete design with the
/// same count in every cell, from differences of the term's margin means: N / L^2 times the sum
/// of (m_a - m_a')^2 over pairs of levels, or N / (L_f L_g)^2 times the sum of the squared
/// interaction contrasts m_ab - m_a'b - m_ab' + m_a'b' over pairs of pairs. No grand mean is
/// subtracted, so a term whose margin means are equal gets exactly 0; the margin means add the
/// cells in the order of their levels, so that levels with equal cells get equal means.
double balancedSumSquares(const std::vector<std::size_t>& term, const FactorialObservations& data,
                          const Cells& cells, std::size_t observations) {
  const std::size_t f = term[0];
  const std::size_t g = term.size() > 1 ? term[1] : f;
  const std::size_t first = data.levelCounts[f];
  const std::size_t second = term.size() > 1 ? data.levelCounts[g] : 1;
  std::vector<std::size_t> order(cells.levels.size());
  for (std::size_t c = 0; c < order.size(); ++c) {
    order[c] = c;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return cells.levels[x] < cells.levels[y]; });
  std::vector<double> means(first * second, 0.0);
  for (const std::size_t c : order) {
    const std::size_t b = term.size() > 1 ? cells.levels[c][g] : 0;
    means[cells.levels[c][f] * second + b] += cells.means[c];
  }
  const double perMargin = static_cast<double>(cells.levels.size() / (first * second));
  for (double& mean : means) {
    mean /= perMargin;
  }
  const auto at = [&](std::size_t a, std::size_t b) { return means[a * second + b]; };
  double squares = 0.0;
  for (std::size_t a = 0; a < first; ++a) {
    for (std::size_t a2 = a + 1; a2 < first; ++a2) {
      if (term.size() == 1) {
        squares += (at(a, 0) - at(a2, 0)) * (at(a, 0) - at(a2, 0));
        continue;
      }
      for (std::size_t b = 0; b < second; ++b) {
        for (std::size_t b2 = b + 1; b2 < second; ++b2) {
          const double contrast = (at(a, b) - at(a2, b)) - (at(a, b2) - at(a2, b2));
          squares += contrast * contrast;
        }
      }
    }
  }
  const double margins = static_cast<double>(first * second);
  return static_cast<double>(observations) / (margins * margins) * squares;
}

bool contains(const std::vector<std::size_t>& outer, const std::vector<std::size_t>& inner) {
  return std::all_of(inner.begin(), inner.end(), [&](std::size_t f) {
    return std::find(outer.begin(), outer.end(), f) != outer.end();
  });
}

}  // namespace

AnovaTable factorialAnova(const FactorialObservations& data, SumsOfSquares type,
                          bool interactions) {
  const std::size_t factors = data.levelCounts.size();
  if (data.group.size() != data.values.size() || data.values.empty()) {
    throw std::invalid_argument("one group is needed per observation");
  }
  for (const std::size_t group : data.group) {
    if (group >= data.groups.size()) {
      throw std::invalid_argument("an observation's group is out of range");
    }
  }
  for (const std::size_t count : data.levelCounts) {
    if (count < 2) {
      throw std::invalid_argument("every factor needs at least two levels");
    }
  }
  for (const std::vector<std::size_t>& levels : data.groups) {
    if (levels.size() != factors) {
      throw std::invalid_argument("one level of every factor is needed per observation");
    }
    for (std::size_t f = 0; f < factors; ++f) {
      if (levels[f] >= data.levelCounts[f]) {
        throw std::invalid_argument("a level is out of range");
      }
    }
  }
  AnovaTable table;
  for (std::size_t f = 0; f < factors; ++f) {
    table.terms.push_back(AnovaTerm{{f}});
  }
  if (interactions) {
    for (std::size_t f = 0; f < factors; ++f) {
      for (std::size_t g = f + 1; g < factors; ++g) {
        table.terms.push_back(AnovaTerm{{f, g}});
      }
    }
  }
  const Cells cells = groupCells(data);
  table.balanced = std::all_of(cells.counts.begin(), cells.counts.end(),
                               [&](std::size_t n) { return n == cells.counts[0]; });
  std::size_t combinations = 1;
  for (const std::size_t count : data.levelCounts) {
    combinations *= count;
  }
  const bool orthogonal = table.balanced && cells.levels.size() == combinations;
  // Otherwise the terms' sums of squares come from the triangularisation, whose rounding is
  // relative to |y|: taking the grand mean out first (the intercept's part, the first column of
  // every model) leaves it relative to the spread, as small as on the runs' own scale.
  double grand = 0.0;
  if (!orthogonal) {
    for (const double value : data.values) {
      grand += value;
    }
    grand /= static_cast<double>(data.values.size());
  }
  std::vector<double> y(cells.means.size());
  Column intercept(cells.means.size());
  for (std::size_t c = 0; c < y.size(); ++c) {
    intercept[c] = std::sqrt(static_cast<double>(cells.counts[c]));
    y[c] = intercept[c] * (cells.means[c] - grand);
  }
  // The whole model in the terms' order: sequential sums of squares and the residual.
  std::vector<Column> model{intercept};
  std::vector<std::size_t> starts;
  for (AnovaTerm& term : table.terms) {
    starts.push_back(model.size());
    std::vector<Column> columns = termColumns(term.factors, data, cells);
    term.df = columns.size();
    model.insert(model.end(), columns.begin(), columns.end());
  }
  const std::size_t parameters = model.size();
  const Triangularised full = triangularise(model, y);
  if (data.values.size() < parameters) {
    throw std::invalid_argument("the model has more parameters than there are observations");
  }
  table.residualDf = data.values.size() - parameters;
  table.residualSumSquares =
      cells.withinSumSquares + squaresBetween(full.qty, parameters, full.qty.size());
  for (std::size_t t = 0; t < table.terms.size(); ++t) {
    table.terms[t].sumSquares = squaresBetween(full.qty, starts[t], starts[t] + table.terms[t].df);
  }
  if (orthogonal) {
    // Orthogonal terms: both kinds of sums of squares from the margins, without the rounding
    // of the triangularisation (which leaves about eps^2 |y|^2 on a term without effect).
    for (AnovaTerm& term : table.terms) {
      term.sumSquares = balancedSumSquares(term.factors, data, cells, data.values.size());
    }
  } else if (type == SumsOfSquares::Adjusted) {
    for (AnovaTerm& term : table.terms) {
      std::vector<Column> columns{intercept};
      for (const AnovaTerm& other : table.terms) {
        if (!contains(other.factors, term.factors)) {
          std::vector<Column> more = termColumns(other.factors, data, cells);
          columns.insert(columns.end(), more.begin(), more.end());
        }
      }
      const std::size_t start = columns.size();
      std::vector<Column> own = termColumns(term.factors, data, cells);
      columns.insert(columns.end(), own.begin(), own.end());
      term.sumSquares = squaresBetween(triangularise(columns, y).qty, start, columns.size());
    }
  }
  // Residuals: the cells' part of the residual is Q applied to the trailing part of Q'y.
  std::vector<double> cellResidual(full.qty.size(), 0.0);
  for (std::size_t i = parameters; i < full.qty.size(); ++i) {
    cellResidual[i] = full.qty[i];
  }
  for (std::size_t j = full.householder.size(); j-- > 0;) {
    const std::vector<double>& v = full.householder[j];
    double dot = 0.0;
    double vv = 0.0;
    for (std::size_t i = j; i < v.size(); ++i) {
      dot += v[i] * cellResidual[i];
      vv += v[i] * v[i];
    }
    for (std::size_t i = j; i < v.size(); ++i) {
      cellResidual[i] -= 2.0 * dot / vv * v[i];
    }
  }
  double mean = 0.0;
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    const std::size_t c = cells.ofObservation[i];
    table.residuals.push_back(data.values[i] - cells.means[c] +
                              cellResidual[c] / std::sqrt(static_cast<double>(cells.counts[c])));
    mean += data.values[i];
  }
  mean /= static_cast<double>(data.values.size());
  for (const double value : data.values) {
    table.totalSumSquares += (value - mean) * (value - mean);
  }
  const double residualMeanSquare =
      table.residualDf == 0 ? NOT_A_NUMBER
                            : table.residualSumSquares / static_cast<double>(table.residualDf);
  for (AnovaTerm& term : table.terms) {
    term.meanSquare = term.sumSquares / static_cast<double>(term.df);
    term.f = table.residualDf == 0 ? NOT_A_NUMBER : term.meanSquare / residualMeanSquare;
    if (std::isnan(term.f)) {
      term.p = NOT_A_NUMBER;
    } else if (std::isinf(term.f)) {
      term.p = 0.0;
    } else {
      const boost::math::fisher_f distribution(static_cast<double>(term.df),
                                               static_cast<double>(table.residualDf));
      term.p = boost::math::cdf(boost::math::complement(distribution, term.f));
    }
  }
  return table;
}

AndersonDarlingTest andersonDarling(const std::vector<double>& sample) {
  const std::size_t n = sample.size();
  if (n < 8) {
    throw std::invalid_argument("the Anderson-Darling test needs at least 8 values");
  }
  double mean = 0.0;
  for (const double x : sample) {
    mean += x;
  }
  mean /= static_cast<double>(n);
  double squares = 0.0;
  for (const double x : sample) {
    squares += (x - mean) * (x - mean);
  }
  const double sd = std::sqrt(squares / static_cast<double>(n - 1));
  if (!(sd > 0.0)) {
    throw std::invalid_argument("the Anderson-Darling test needs values that are not all equal");
  }
  std::vector<double> sorted = sample;
  std::sort(sorted.begin(), sorted.end());
  const boost::math::normal normal;
  // log Phi(z) and log(1 - Phi(z)) from the tails, so that far values stay finite.
  const auto logLower = [&](double z) { return std::log(boost::math::cdf(normal, z)); };
  const auto logUpper = [&](double z) {
    return std::log(boost::math::cdf(boost::math::complement(normal, z)));
  };
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double low = (sorted[i] - mean) / sd;
    const double high = (sorted[n - 1 - i] - mean) / sd;
    sum += static_cast<double>(2 * i + 1) * (logLower(low) + logUpper(high));
  }
  AndersonDarlingTest test;
  const double size = static_cast<double>(n);
  test.a2 = -size - sum / size;
  const double a = test.a2 * (1.0 + 0.75 / size + 2.25 / (size * size));
  if (a < 0.2) {
    test.p = 1.0 - std::exp(-13.436 + 101.14 * a - 223.73 * a * a);
  } else if (a < 0.34) {
    test.p = 1.0 - std::exp(-8.318 + 42.796 * a - 59.938 * a * a);
  } else if (a < 0.6) {
    test.p = std::exp(0.9177 - 4.279 * a - 1.38 * a * a);
  } else if (a < 10.0) {
    test.p = std::exp(1.2937 - 5.709 * a + 0.0186 * a * a);
  } else {
    test.p = 3.7e-24;
  }
  return test;
}

FriedmanTest factorFriedman(const FactorialObservations& data, std::size_t factor,
                            const std::vector<std::size_t>& replicate) {
  if (factor >= data.levelCounts.size() || replicate.size() != data.values.size()) {
    throw std::invalid_argument("Friedman's test needs a factor and a replicate per observation");
  }
  const std::size_t levels = data.levelCounts[factor];
  std::map<std::vector<std::size_t>, std::size_t> index;
  std::vector<std::vector<double>> sums;
  std::vector<std::vector<std::size_t>> counts;
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    const std::vector<std::size_t>& own = data.groups.at(data.group[i]);
    std::vector<std::size_t> key = own;
    key[factor] = replicate[i];
    const auto [at, added] = index.emplace(std::move(key), sums.size());
    if (added) {
      sums.emplace_back(levels, 0.0);
      counts.emplace_back(levels, 0);
    }
    sums[at->second][own[factor]] += data.values[i];
    ++counts[at->second][own[factor]];
  }
  for (std::size_t b = 0; b < sums.size(); ++b) {
    for (std::size_t l = 0; l < levels; ++l) {
      if (counts[b][l] == 0) {
        throw std::invalid_argument("a block of Friedman's test lacks a level");
      }
      sums[b][l] /= static_cast<double>(counts[b][l]);
    }
  }
  return friedman(sums);
}

}  // namespace sga::lab::analysis
