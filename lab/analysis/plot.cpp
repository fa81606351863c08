#include "lab/analysis/plot.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "lab/analysis/statistics.hpp"

namespace fs = std::filesystem;

namespace {

/// Colours that stay apart for most kinds of colour vision; dash types vary beyond them.
const char* const COLOURS[] = {"#1b9e77", "#d95f02", "#7570b3", "#e7298a",
                               "#66a61e", "#e6ab02", "#a6761d", "#666666"};
constexpr std::size_t COLOUR_COUNT = std::size(COLOURS);

/// Regret is drawn on a log scale; zero regret sits at this floor, labelled 0.
constexpr double REGRET_FLOOR = 1e-11;

/// A gnuplot double-quoted string.
std::string quote(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return quoted + "\"";
}

std::string number(double value, const char* format = "%.12g") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

/// The line style of configuration `index`: colour and dash type.
std::string lineStyle(std::size_t index) {
  return "lc rgb " + quote(COLOURS[index % COLOUR_COUNT]) + " dt " +
         std::to_string(index / COLOUR_COUNT + 1);
}

/// Quartiles of fbest and of the regret over the runs at one evaluation count.
struct ConvergenceRow {
  std::int64_t evaluations = 0;
  double fbest[3] = {};   ///< lower quartile, median, upper quartile
  double regret[3] = {};  ///< the same for optimum - fbest, at least REGRET_FLOOR
};

/// The quartiles at every evaluation count any run reported; a run counts with its last value
/// at or before that count.
std::vector<ConvergenceRow> convergence(const Configuration& configuration, Decimal optimum) {
  std::vector<std::int64_t> counts;
  for (const Run& run : configuration.runs) {
    for (const Point& point : run.improvements) {
      counts.push_back(point.evaluations);
    }
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::vector<std::size_t> next(configuration.runs.size(), 0);
  std::vector<ConvergenceRow> rows;
  for (const std::int64_t count : counts) {
    std::vector<double> values;
    std::vector<double> regrets;
    for (std::size_t r = 0; r < configuration.runs.size(); ++r) {
      const std::vector<Point>& progress = configuration.runs[r].improvements;
      while (next[r] + 1 < progress.size() && progress[next[r] + 1].evaluations <= count) {
        ++next[r];
      }
      const Decimal fbest = progress[next[r]].fbest;
      values.push_back(toDouble(fbest));
      regrets.push_back(std::max(REGRET_FLOOR, toDouble(optimum - fbest)));
    }
    ConvergenceRow row;
    row.evaluations = count;
    for (int q = 0; q < 3; ++q) {
      row.fbest[q] = quantile(values, 0.25 * (q + 1));
      row.regret[q] = quantile(regrets, 0.25 * (q + 1));
    }
    rows.push_back(row);
  }
  return rows;
}

std::string convergenceData(const std::vector<ConvergenceRow>& rows) {
  std::ostringstream data;
  for (const ConvergenceRow& row : rows) {
    data << row.evaluations;
    for (const double value : row.fbest) {
      data << ' ' << number(value);
    }
    for (const double value : row.regret) {
      data << ' ' << number(value);
    }
    data << '\n';
  }
  return data.str();
}

/// Steps of the empirical distribution of evaluations to the first hit, over all runs (so it
/// ends at the success rate), from 0 to `last`.
std::string ecdfData(const Configuration& configuration, Decimal target, std::int64_t last) {
  std::vector<std::int64_t> hits;
  for (const Run& run : configuration.runs) {
    if (run.final.fbest >= target) {
      if (const std::optional<std::int64_t> hit = firstHit(run, target)) {
        hits.push_back(*hit);
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  const double runs = static_cast<double>(configuration.runs.size());
  std::ostringstream data;
  data << "0 0\n";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    data << hits[i] << ' ' << number(static_cast<double>(i + 1) / runs) << '\n';
  }
  data << last << ' ' << number(static_cast<double>(hits.size()) / runs) << '\n';
  return data.str();
}

std::string seedsText(const Experiment& experiment) {
  std::size_t fewest = experiment.configurations.front().runs.size();
  std::size_t most = fewest;
  for (const Configuration& configuration : experiment.configurations) {
    fewest = std::min(fewest, configuration.runs.size());
    most = std::max(most, configuration.runs.size());
  }
  return fewest == most ? std::to_string(most) + (most == 1 ? " seed" : " seeds")
                        : std::to_string(fewest) + " to " + std::to_string(most) + " seeds";
}

}  // namespace

std::string plotScript(const Experiment& experiment, Decimal optimum, const Target& target,
                       bool png) {
  const std::vector<std::string> labels = configurationLabels(experiment);
  const std::size_t count = experiment.configurations.size();
  const std::string extension = png ? ".png" : ".svg";
  const std::string shared = sharedParametersText(experiment);
  const std::string subtitle =
      seedsText(experiment) + " per configuration" + (shared.empty() ? "" : "; " + shared);

  std::vector<std::vector<ConvergenceRow>> curves;
  std::int64_t last = 0;
  Decimal lowestFinal = optimum;
  std::vector<std::size_t> successes;
  for (const Configuration& configuration : experiment.configurations) {
    curves.push_back(convergence(configuration, optimum));
    std::size_t hits = 0;
    for (const Run& run : configuration.runs) {
      last = std::max(last, run.final.evaluations);
      lowestFinal = std::min(lowestFinal, run.final.fbest);
      hits += run.final.fbest >= target.value ? 1 : 0;
    }
    successes.push_back(hits);
  }
  // The fitness panel starts at the lowest lower quartile after the first generation: the
  // initial population lies at the ends of the interval, far below everything after it.
  const double high = toDouble(optimum);
  double low = toDouble(lowestFinal);
  for (const std::vector<ConvergenceRow>& rows : curves) {
    low = std::min(low, rows[std::min<std::size_t>(1, rows.size() - 1)].fbest[0]);
  }

  // Layout. With few configurations the legend sits inside each plot; with more it gets a
  // column of its own on the right. Box plots are named under the boxes, or by configuration
  // id (then also in every legend) when the names would not fit.
  const bool legendOutside = count > 4;
  std::size_t longest = 0;  // a legend entry: id, label and the hit count after it
  for (std::size_t i = 0; i < count; ++i) {
    longest = std::max(longest, std::to_string(experiment.configurations[i].id).size() +
                                    labels[i].size() + 12);
  }
  const int legendWidth = legendOutside ? static_cast<int>(longest) * 10 + 150 : 0;
  const int width = 1200 + legendWidth;
  const double left = 0.12;
  const double right = 1.0 - (legendOutside ? legendWidth : 36) / static_cast<double>(width);
  std::size_t longestPart = 0;
  for (const std::string& label : labels) {
    for (std::size_t from = 0; from <= label.size();) {
      const std::size_t to = std::min(label.find(", ", from), label.size());
      longestPart = std::max(longestPart, to - from);
      from = to + 2;
    }
  }
  const double boxWidth = (right - left) * width / static_cast<double>(count);
  const bool shortTics =
      static_cast<double>(std::max<std::size_t>(longestPart, 20)) * 8.0 > boxWidth * 0.95;
  std::vector<std::string> names = labels;
  for (std::size_t i = 0; i < count && shortTics; ++i) {
    if (names[i].rfind("config ", 0) != 0) {
      names[i] = std::to_string(experiment.configurations[i].id) + ": " + names[i];
    }
  }
  auto key = [&](const char* inside) {
    return legendOutside ? "set key at screen " + number(right + 0.01) +
                               ", screen 0.90 left top Left reverse opaque box\n"
                         : std::string("set key ") + inside + " opaque box\n";
  };
  const double bandOpacity = std::clamp(0.4 / static_cast<double>(count), 0.05, 0.2);
  const std::string margins = "margins " + number(left) + "," + number(right);

  std::ostringstream s;
  s << "# Made by sga-lab plot; run `gnuplot plots.gp` in this directory to draw again.\n";
  if (png) {
    s << "set terminal pngcairo size " << width << ",850 font \"DejaVu Sans,12\" linewidth 1.5\n";
  } else {
    s << "set terminal svg size " << width
      << ",850 dynamic font \"DejaVu Sans,12\" linewidth 1.5 "
         "background \"white\"\n";
  }
  s << "set termoption noenhanced\n"
    << "set encoding utf8\n"
    << "OPTIMUM = " << formatDecimal(optimum) << "\n"
    << "set grid lc rgb \"#dddddd\"\n"
    << "set border lc rgb \"#444444\"\n\n";

  for (std::size_t i = 0; i < count; ++i) {
    const Configuration& configuration = experiment.configurations[i];
    s << "$convergence" << i << " << EOD\n" << convergenceData(curves[i]) << "EOD\n";
    s << "$final" << i << " << EOD\n";
    for (const Run& run : configuration.runs) {
      s << formatDecimal(run.final.fbest) << ' '
        << number(std::max(REGRET_FLOOR, toDouble(optimum - run.final.fbest))) << '\n';
    }
    s << "EOD\n";
    s << "$hits" << i << " << EOD\n" << ecdfData(configuration, target.value, last) << "EOD\n";
  }

  const std::string optimumLine =
      "OPTIMUM with lines lw 1.5 lc rgb \"black\" dt 2 title sprintf(\"optimum %.10f\", "
      "OPTIMUM)";
  // A log axis for regrets up to `largest`, zero drawn at REGRET_FLOOR and labelled 0.
  auto regretAxis = [](double largest) {
    return "set logscale y\nset format y \"%.0e\"\nset ytics add (\"0\" " + number(REGRET_FLOOR) +
           ")\nset yrange [" + number(REGRET_FLOOR * 0.4) + ":" +
           number(std::max(largest * 3.0, 1e-9)) + "]\n";
  };
  // Enough decimals on a fitness axis to tell its tics apart.
  auto fitnessFormat = [](double range) {
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(range))) + 1, 3, 10);
    return "set format y \"%." + std::to_string(decimals) + "f\"\n";
  };
  double largestRegret = REGRET_FLOOR;
  for (const std::vector<ConvergenceRow>& rows : curves) {
    for (const ConvergenceRow& row : rows) {
      largestRegret = std::max(largestRegret, row.regret[2]);
    }
  }
  const double largestFinalRegret = std::max(REGRET_FLOOR, toDouble(optimum - lowestFinal));
  // Quartile band (filled, with its edges drawn thin) and median line of configuration i,
  // from columns `column` (lower quartile), +1 (median) and +2 (upper quartile).
  auto band = [&](std::size_t i, int column, bool titled) {
    const std::string data = "$convergence" + std::to_string(i);
    const std::string colour = quote(COLOURS[i % COLOUR_COUNT]);
    const std::string c = std::to_string(column);
    s << "  " << data << " using 1:" << c << ":" << column + 2 << " with filledcurves fc rgb "
      << colour << " fs transparent solid " << number(bandOpacity) << " noborder notitle, \\\n"
      << "  " << data << " using 1:" << c << " with lines lw 0.5 " << lineStyle(i)
      << " notitle, \\\n"
      << "  " << data << " using 1:" << column + 2 << " with lines lw 0.5 " << lineStyle(i)
      << " notitle, \\\n"
      << "  " << data << " using 1:" << column + 1 << " with lines lw 2.5 " << lineStyle(i)
      << (titled ? " title " + quote(names[i]) : std::string(" notitle"));
  };

  // Convergence: fitness on top, regret on a log scale below.
  const double margin = (high - low) * 0.04 + 1e-9;
  s << "\nset output \"convergence" << extension << "\"\n"
    << "set multiplot layout 2,1 " << margins << ",0.08,0.90 spacing 0,0.09 title "
    << quote(
           "Convergence: median best fitness over the seeds (thick), interquartile band "
           "(thin edges)\n" +
           subtitle)
    << "\n"
    << key("bottom right") << "set xlabel \"evaluations\"\n"
    << "set ylabel \"best fitness (fbest)\"\n"
    << "set xrange [0:" << last << "]\n"
    << "set yrange [" << number(low - margin, "%.15g") << ":" << number(high + margin, "%.15g")
    << "]\n"
    << fitnessFormat(high - low + 2 * margin) << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    band(i, 2, true);
    s << ", \\\n";
  }
  s << "  " << optimumLine << "\n"
    << "set ylabel \"regret (optimum - fbest), log scale\"\n"
    << regretAxis(largestRegret) << "unset key\n"
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    band(i, 5, true);
    s << (i + 1 < count ? ", \\\n" : "\n");
  }
  s << "unset multiplot\nunset logscale y\nset ytics autofreq\n";

  // Final best fitness as box plots with every run as a dot, and the regret below.
  const double finalMargin = (high - toDouble(lowestFinal)) * 0.06 + 1e-9;
  s << "\nset output \"final-fbest" << extension << "\"\n"
    << "set multiplot layout 2,1 " << margins << ",0.17,0.90 spacing 0,0.04 title "
    << quote(
           "Final best fitness per configuration: box = quartiles, whiskers to 1.5 IQR, "
           "dots = runs\n" +
           subtitle)
    << "\n"
    << "set xlabel \"\"\n"
    << "set ylabel \"final best fitness (fbest)\"\n"
    << fitnessFormat(high - toDouble(lowestFinal) + 2 * finalMargin) << "set xrange [0.4:" << count
    << ".6]\n"
    << "set yrange [" << number(toDouble(lowestFinal) - finalMargin, "%.15g") << ":"
    << number(high + finalMargin, "%.15g") << "]\n"
    << "set style fill solid 0.30 border -1\n"
    << "set style boxplot nooutliers\n"
    << "set boxwidth 0.45\n"
    << "set jitter spread 0.6\n"
    << key("bottom left");
  // Tics without labels on top, and below one parameter per line and the hit count.
  std::string bare;
  std::string named;
  for (std::size_t i = 0; i < count; ++i) {
    std::string tic = shortTics ? std::to_string(experiment.configurations[i].id) : std::string();
    for (std::size_t c = 0; c < labels[i].size() && !shortTics; ++c) {
      const bool separator =
          labels[i][c] == ',' && c + 1 < labels[i].size() && labels[i][c + 1] == ' ';
      tic += separator ? '\n' : labels[i][c];
      c += separator ? 1 : 0;
    }
    tic += "\n(" + std::to_string(successes[i]) + "/" +
           std::to_string(experiment.configurations[i].runs.size()) +
           (shortTics ? " hit)" : " hit the target)");
    bare += (i == 0 ? "\"\" " : ", \"\" ") + std::to_string(i + 1);
    named += (i == 0 ? "" : ", ") + quote(tic) + " " + std::to_string(i + 1);
  }
  s << "set xtics (" << bare << ")\n";
  auto boxes = [&](int column, bool titled) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string data = "$final" + std::to_string(i);
      const std::string colour = quote(COLOURS[i % COLOUR_COUNT]);
      s << "  " << data << " using (" << i + 1 << "):" << column << " with boxplot lc rgb "
        << colour << (titled ? " title " + quote(names[i]) : std::string(" notitle")) << ", \\\n"
        << "  " << data << " using (" << i + 1 << "):" << column
        << " with points pt 7 ps 0.45 lc rgb \"#60000000\" notitle"
        << (titled || i + 1 < count ? ", \\\n" : "\n");
    }
  };
  s << "plot \\\n";
  boxes(1, true);
  s << "  " << optimumLine << "\n"
    << "set xtics (" << named << ")\n"
    << "unset key\n"
    << "set ylabel \"final regret (optimum - fbest), log scale\"\n"
    << regretAxis(largestFinalRegret) << "plot \\\n";
  boxes(2, false);
  s << "unset multiplot\nunset logscale y\nset ytics autofreq\nset xtics autofreq\n"
    << "unset jitter\n";

  // Empirical distribution of the evaluations to the first hit.
  s << "\nset output \"hits-ecdf" << extension << "\"\n"
    << "set title "
    << quote("Runs that reached fbest >= " + formatDecimal(target.value) + " (" + target.rule +
             "), by evaluations spent\n" + subtitle)
    << "\n"
    << "set xlabel \"evaluations\"\n"
    << "set ylabel \"share of runs that reached the target\"\n"
    << "set format y \"%.1f\"\n"
    << "set xrange [0:" << last << "]\n"
    << "set yrange [0:1.05]\n"
    << key("top left")
    << (legendOutside ? "set lmargin at screen " + number(left) + "\nset rmargin at screen " +
                            number(right) + "\n"
                      : std::string())
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    s << "  $hits" << i << " using 1:2 with steps lw 2.5 " << lineStyle(i) << " title "
      << quote(names[i] + " (" + std::to_string(successes[i]) + "/" +
               std::to_string(experiment.configurations[i].runs.size()) + ")")
      << (i + 1 < count ? ", \\\n" : "\n");
  }
  s << "unset output\n";
  return s.str();
}

fs::path findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? fs::path(program) : fs::path();
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / program;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

int runGnuplot(const fs::path& gnuplot, const fs::path& script, const fs::path& directory) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    return 127;
  }
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    execl(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
