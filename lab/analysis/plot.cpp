#include "lab/analysis/plot.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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

std::string number(double value, const char* format = "%.10g") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

/// The line style of configuration `index`: colour and dash type.
std::string lineStyle(std::size_t index) {
  return "lc rgb " + quote(COLOURS[index % COLOUR_COUNT]) + " dt " +
         std::to_string(index / COLOUR_COUNT + 1);
}

/// Median and quartiles of fbest over the runs at every evaluation count any run reported;
/// a run counts with its last value at or before that count.
std::string convergenceData(const Configuration& configuration, Decimal optimum) {
  std::vector<std::int64_t> counts;
  for (const Run& run : configuration.runs) {
    for (const Point& point : run.progress) {
      counts.push_back(point.evaluations);
    }
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::vector<std::size_t> next(configuration.runs.size(), 0);
  std::ostringstream data;
  for (const std::int64_t count : counts) {
    std::vector<double> values;
    std::vector<double> regrets;
    for (std::size_t r = 0; r < configuration.runs.size(); ++r) {
      const std::vector<Point>& progress = configuration.runs[r].progress;
      while (next[r] + 1 < progress.size() && progress[next[r] + 1].evaluations <= count) {
        ++next[r];
      }
      const Decimal fbest = progress[next[r]].fbest;
      values.push_back(toDouble(fbest));
      regrets.push_back(std::max(REGRET_FLOOR, toDouble(optimum - fbest)));
    }
    data << count << ' ' << number(quantile(values, 0.25)) << ' ' << number(quantile(values, 0.5))
         << ' ' << number(quantile(values, 0.75)) << ' ' << number(quantile(regrets, 0.25)) << ' '
         << number(quantile(regrets, 0.5)) << ' ' << number(quantile(regrets, 0.75)) << '\n';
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
  return fewest == most ? std::to_string(most) + " seeds"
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

  std::int64_t last = 0;
  Decimal lowest = optimum;
  for (const Configuration& configuration : experiment.configurations) {
    for (const Run& run : configuration.runs) {
      last = std::max(last, run.final.evaluations);
      lowest = std::min(lowest, run.final.fbest);
      // The first generation's values bound the fitness panel from below: the initial
      // population lies at the ends of the interval, far below everything after it.
      if (run.progress.size() > 1) {
        lowest = std::min(lowest, run.progress[1].fbest);
      }
    }
  }

  std::ostringstream s;
  s << "# Made by sga-lab plot; run `gnuplot plots.gp` in this directory to draw again.\n";
  if (png) {
    s << "set terminal pngcairo size 1200,800 font \"DejaVu Sans,12\" linewidth 1.5\n";
  } else {
    s << "set terminal svg size 1200,800 dynamic font \"DejaVu Sans,12\" linewidth 1.5 "
         "background \"white\"\n";
  }
  s << "set termoption noenhanced\n"
    << "set encoding utf8\n"
    << "OPTIMUM = " << formatDecimal(optimum) << "\n"
    << "TARGET = " << formatDecimal(target.value) << "\n"
    << "set grid lc rgb \"#dddddd\"\n"
    << "set border lc rgb \"#444444\"\n"
    << "set style fill transparent solid 0.18 noborder\n\n";

  for (std::size_t i = 0; i < count; ++i) {
    const Configuration& configuration = experiment.configurations[i];
    s << "$convergence" << i << " << EOD\n" << convergenceData(configuration, optimum) << "EOD\n";
    s << "$final" << i << " << EOD\n";
    for (const Run& run : configuration.runs) {
      s << formatDecimal(run.final.fbest) << '\n';
    }
    s << "EOD\n";
    s << "$hits" << i << " << EOD\n" << ecdfData(configuration, target.value, last) << "EOD\n";
  }

  // Convergence: fitness on top, regret on a log scale below.
  const double low = toDouble(lowest);
  const double high = toDouble(optimum);
  const double margin = (high - low) * 0.05 + 1e-9;
  s << "\nset output \"convergence" << extension << "\"\n"
    << "set multiplot layout 2,1 title "
    << quote("Convergence: median best fitness over the seeds, band = interquartile range\n" +
             subtitle)
    << "\n"
    << "set lmargin 14\nset rmargin 4\n"
    << "set key bottom right opaque box\n"
    << "set xlabel \"evaluations\"\n"
    << "set ylabel \"best fitness (fbest)\"\n"
    << "set xrange [0:" << last << "]\n"
    << "set yrange [" << number(low - margin) << ":" << number(high + margin) << "]\n"
    << "set format y \"%.4f\"\n"
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    s << "  $convergence" << i << " using 1:2:4 with filledcurves fc rgb "
      << quote(COLOURS[i % COLOUR_COUNT]) << " notitle, \\\n"
      << "  $convergence" << i << " using 1:3 with lines lw 2 " << lineStyle(i) << " title "
      << quote(labels[i]) << ", \\\n";
  }
  s << "  OPTIMUM with lines lw 1.5 lc rgb \"black\" dt 2 title sprintf(\"optimum %.10f\", "
       "OPTIMUM)\n";
  s << "set ylabel \"regret (optimum - fbest)\"\n"
    << "set logscale y\n"
    << "set yrange [" << number(REGRET_FLOOR * 0.5) << ":*]\n"
    << "set format y \"%.0e\"\n"
    << "set ytics add (\"0\" " << number(REGRET_FLOOR) << ")\n"
    << "set key top right opaque box\n"
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    s << "  $convergence" << i << " using 1:5:7 with filledcurves fc rgb "
      << quote(COLOURS[i % COLOUR_COUNT]) << " notitle, \\\n"
      << "  $convergence" << i << " using 1:6 with lines lw 2 " << lineStyle(i) << " title "
      << quote(labels[i]) << (i + 1 < count ? ", \\\n" : "\n");
  }
  s << "unset multiplot\nunset logscale y\nunset ytics\nset ytics\nset lmargin\nset rmargin\n";

  // Final best fitness as box plots, one per configuration.
  const double finalMargin = (high - toDouble(lowest)) * 0.08 + 1e-9;
  s << "\nset output \"final-fbest" << extension << "\"\n"
    << "set title " << quote("Final best fitness per configuration\n" + subtitle) << "\n"
    << "set xlabel \"configuration\"\n"
    << "set ylabel \"final best fitness (fbest)\"\n"
    << "set format y \"%.4f\"\n"
    << "set xrange [0.4:" << count << ".6]\n"
    << "set yrange [" << number(toDouble(lowest) - finalMargin) << ":" << number(high + finalMargin)
    << "]\n"
    << "set style fill solid 0.35 border -1\n"
    << "set style boxplot outliers pointtype 7\n"
    << "set boxwidth 0.5\n"
    << "set key top right opaque box\n"
    << "set xtics (";
  for (std::size_t i = 0; i < count; ++i) {
    // One parameter per line under the box.
    std::string tic;
    for (std::size_t c = 0; c < labels[i].size(); ++c) {
      const bool separator = labels[i][c] == ',' && c + 1 < labels[i].size() &&
                             labels[i][c + 1] == ' ';
      tic += separator ? '\n' : labels[i][c];
      c += separator ? 1 : 0;
    }
    s << (i == 0 ? "" : ", ") << quote(tic) << ' ' << i + 1;
  }
  s << ")\nplot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    s << "  $final" << i << " using (" << i + 1 << "):1 with boxplot lc rgb "
      << quote(COLOURS[i % COLOUR_COUNT]) << " title " << quote(labels[i]) << ", \\\n";
  }
  s << "  OPTIMUM with lines lw 1.5 lc rgb \"black\" dt 2 title sprintf(\"optimum %.10f\", "
       "OPTIMUM)\n";
  s << "unset xtics\nset xtics\nset style fill transparent solid 0.18 noborder\n";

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
    << "set key top left opaque box\n"
    << "plot \\\n";
  for (std::size_t i = 0; i < count; ++i) {
    s << "  $hits" << i << " using 1:2 with steps lw 2 " << lineStyle(i) << " title "
      << quote(labels[i]) << (i + 1 < count ? ", \\\n" : "\n");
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
