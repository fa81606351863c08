#!/usr/bin/python3
"""The Python half of bench/tune-study: the Optuna and random-search tunings, and the analysis.

  tune_study.py search SAMPLER SEED TRIALS FIRST_SEED LAB EVALS OPTIMUM OUT_JSON
      One tuning with Optuna's TPE sampler (tpe) or its random sampler (random): TRIALS trials,
      each the mean regret of 10 runs on fresh seeds FIRST_SEED + 10 * trial .. + 9.
  tune_study.py analyse OUT
      Reads the study directory OUT written by bench/tune-study and writes results.md,
      heldout.csv, pairs.csv, grid.csv and the figures' data and gnuplot script.
  tune_study.py budgets OUT...
      Prints one table of analysed studies side by side (each at its own budget).

Regrets are counted in units of 1e-10, the precision of the printed fitness, so that every sum
is exact.
"""

import csv
import json
import math
import os
import subprocess
import sys
import tempfile

PARAMETERS = ["PopSize", "Crossover", "Pcross", "Pmut", "Tournament"]
SEEDS_PER_TRIAL = 10
STUCK = 10**8  # a run whose regret is 0.01 or more ended on another peak
TUNERS = ["tune", "irace", "optuna", "random"]


def units(decimal_text):
    """A fitness or regret printed with 10 decimals, as an exact count of 1e-10."""
    whole, _, fraction = decimal_text.partition(".")
    if len(fraction) != 10:
        raise ValueError("not a 10-decimal number: " + decimal_text)
    sign = -1 if whole.startswith("-") else 1
    return sign * (abs(int(whole)) * 10**10 + int(fraction))


def regret_units(final_csv, optimum):
    """{config: [regret units of each run]} from a final.csv of sga-lab run."""
    best = units(optimum)
    regrets = {}
    with open(final_csv, newline="") as f:
        for row in csv.DictReader(f):
            regrets.setdefault(int(row["config"]), []).append(best - units(row["fbest"]))
    return regrets


def run_args(values):
    return [
        "--pop", str(values[0]), "--crossover", str(values[1]), "--pcross", str(values[2]),
        "--pmut", str(values[3]), "--tournament", str(values[4]),
    ]


def search(sampler_name, seed, trials, first_seed, lab, evals, optimum, out_json):
    import optuna

    optuna.logging.set_verbosity(optuna.logging.WARNING)
    if sampler_name == "tpe":
        sampler = optuna.samplers.TPESampler(seed=seed)
    elif sampler_name == "random":
        sampler = optuna.samplers.RandomSampler(seed=seed)
    else:
        raise SystemExit("tune_study.py: unknown sampler " + sampler_name)
    scratch = tempfile.mkdtemp(prefix="tune-study-trial.")
    runs = 0

    def objective(trial):
        nonlocal runs
        values = [
            trial.suggest_int("PopSize", 10, 1000),
            trial.suggest_categorical("Crossover", ["uniform", "two-point"]),
            trial.suggest_int("Pcross", 0, 100),
            trial.suggest_int("Pmut", 0, 100),
            trial.suggest_int("Tournament", 1, 50),
        ]
        start = first_seed + SEEDS_PER_TRIAL * trial.number
        out = os.path.join(scratch, str(trial.number))
        subprocess.run(
            [lab, "run", "--out", out, "--record", "final", "--quiet", "--jobs", "1",
             "--evals", str(evals), "--seeds", f"{start}:{start + SEEDS_PER_TRIAL - 1}"]
            + run_args(values),
            check=True, stdout=subprocess.DEVNULL)
        costs = regret_units(os.path.join(out, "final.csv"), optimum)[1]
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        os.rmdir(out)
        runs += len(costs)
        return sum(costs) / len(costs) / 1e10

    study = optuna.create_study(direction="minimize", sampler=sampler)
    study.optimize(objective, n_trials=trials)
    os.rmdir(scratch)
    best = study.best_trial
    with open(out_json, "w") as f:
        json.dump({"values": [best.params[p] for p in PARAMETERS], "training_mean": best.value,
                   "runs": runs}, f)


# The analysis.


def a12(xs, ys):
    """Vargha and Delaney's A12: the chance that a value of xs is below one of ys (ties half)."""
    wins = sum((x < y) + 0.5 * (x == y) for x in xs for y in ys)
    return wins / (len(xs) * len(ys))


def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def fmt(value, digits=4):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "NA"
    return f"{value:.{digits}g}"


def config_key(values):
    return ",".join(str(v) for v in values)


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def read_time(path):
    """Wall, user and system seconds as /usr/bin/time -f '%e %U %S' wrote them."""
    with open(path) as f:
        wall, user, system = f.read().split()[-3:]
    return float(wall), float(user) + float(system)


def analyse(out):
    from scipy import stats
    from statsmodels.stats.weightstats import ttost_ind

    env = read_env(os.path.join(out, "study.env"))
    optimum = env["optimum"]
    tunings = int(env["tunings"])
    held_out = int(env["held_out"])

    # The held-out mean of every configuration that was run on the held-out seeds.
    held = {}
    with open(os.path.join(out, "held", "configurations.txt")) as f:
        for line in f:
            name, key = line.split()
            regrets = regret_units(os.path.join(out, "held", name, "final.csv"), optimum)[1]
            if len(regrets) != held_out:
                raise SystemExit(f"tune_study.py: {name} has {len(regrets)} held-out runs")
            held[key] = (sum(regrets) / len(regrets) / 1e10,
                         sum(r == 0 for r in regrets) / len(regrets),
                         sum(r >= STUCK for r in regrets) / len(regrets))
    default_key = env["default"]
    default_mean = held[default_key][0]

    # The ground truth: every grid configuration's mean on the same seeds.
    grid = []
    grid_dir = os.path.join(out, "grid")
    with open(os.path.join(grid_dir, "final.csv"), newline="") as f:
        best = units(optimum)
        sums, counts, values = {}, {}, {}
        for row in csv.DictReader(f):
            c = int(row["config"])
            sums[c] = sums.get(c, 0) + best - units(row["fbest"])
            counts[c] = counts.get(c, 0) + 1
            if c not in values:
                crossover = "uniform" if row["Crossover"] == "0" else "two-point"
                values[c] = [int(row["PopSize"]), crossover, int(row["Pcross"]),
                             int(row["Pmut"]), int(row["Tournament"])]
    for c in sorted(sums):
        if counts[c] != held_out:
            raise SystemExit(f"tune_study.py: grid configuration {c} has {counts[c]} runs")
        grid.append((sums[c] / counts[c] / 1e10, config_key(values[c])))
    grid.sort()
    grid_means = [m for m, _ in grid]

    def place(mean):
        """Rank among the grid (1 + configurations strictly better) and percentile (the share
        of the grid it beats, ties half)."""
        better = sum(m < mean for m in grid_means)
        ties = sum(m == mean for m in grid_means)
        worse = len(grid_means) - better - ties
        return better + 1, 100.0 * (worse + 0.5 * ties) / len(grid_means)

    # Each tuning's elite, its budget used and its time.
    rows = []
    with open(os.path.join(out, "elites.txt")) as f:
        for line in f:
            tuner, r, key, runs, *training = line.split()
            wall, cpu = read_time(os.path.join(out, "times", f"{tuner}-{r}"))
            mean, success, stuck = held[key]
            rank, percentile = place(mean)
            rows.append({"tuner": tuner, "tuning": int(r), "elite": key, "runs": int(runs),
                         "wall": wall, "cpu": cpu, "heldout_mean": mean, "success": success,
                         "stuck": stuck,
                         "training_mean": float(training[0]) if training else math.nan,
                         "grid_rank": rank, "grid_percentile": percentile})
    by = {t: [row for row in rows if row["tuner"] == t] for t in TUNERS}
    for t in TUNERS:
        if len(by[t]) != tunings:
            raise SystemExit(f"tune_study.py: {len(by[t])} tunings of {t}, not {tunings}")

    with open(os.path.join(out, "heldout.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["tuner", "tuning", *PARAMETERS, "runs", "wall_s", "cpu_s", "heldout_mean",
                    "success_rate", "stuck_rate", "training_mean", "grid_rank",
                    "grid_percentile"])
        for row in rows:
            w.writerow([row["tuner"], row["tuning"], *row["elite"].split(","), row["runs"],
                        row["wall"], row["cpu"], repr(row["heldout_mean"]), row["success"],
                        row["stuck"], repr(row["training_mean"]), row["grid_rank"], row["grid_percentile"]])
    with open(os.path.join(out, "grid.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["rank", *PARAMETERS, "heldout_mean"])
        for i, (m, key) in enumerate(grid):
            w.writerow([i + 1, *key.split(","), repr(m)])

    margin = 0.05 * default_mean
    pairs = []
    for i, a in enumerate(TUNERS):
        for b in TUNERS[i + 1:]:
            xa = [row["heldout_mean"] for row in by[a]]
            xb = [row["heldout_mean"] for row in by[b]]
            mw = stats.mannwhitneyu(xa, xb, alternative="two-sided")
            tost_p = ttost_ind(xa, xb, -margin, margin, usevar="unequal")[0]
            pairs.append({"a": a, "b": b, "mw_p": mw.pvalue, "a12": a12(xa, xb), "tost_p": tost_p,
                          "mean_diff": sum(xa) / len(xa) - sum(xb) / len(xb)})
    with open(os.path.join(out, "pairs.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["a", "b", "mean_difference", "mann_whitney_p", "a12", "tost_p", "margin"])
        for p in pairs:
            w.writerow([p["a"], p["b"], repr(p["mean_diff"]), repr(p["mw_p"]), repr(p["a12"]),
                        repr(p["tost_p"]), repr(margin)])

    overlap = held_out_overlap(out, env)
    write_figures(out, by, grid_means, default_mean)
    write_results(out, env, by, pairs, grid, held, default_mean, margin, place, overlap)


def held_out_overlap(out, env):
    """How many held-out seeds tune's and irace's training seeds share with the held-out range
    (both draw theirs from 1 .. 2^31 - 1; Optuna's and random search's lie below it)."""
    first = int(env["held_first"])
    last = first + int(env["held_out"]) - 1
    found = {"tune": set(), "irace": set()}
    for r in range(1, int(env["tunings"]) + 1):
        with open(os.path.join(out, "tunings", f"tune-{r}", "journal.csv"), newline="") as f:
            for row in csv.DictReader(f):
                seed = int(row["Seed"])
                if first <= seed <= last:
                    found["tune"].add(seed)
        # irace draws its instances from this list, at most as many as the budget.
        with open(os.path.join(out, "tunings", f"irace-{r}", "instances.txt")) as f:
            for line in f:
                seed = int(line)
                if first <= seed <= last:
                    found["irace"].add(seed)
    return {k: len(v) for k, v in found.items()}


def write_results(out, env, by, pairs, grid, held, default_mean, margin, place, overlap):
    lines = []
    add = lines.append
    add(f"Scale: {env['tunings']} tunings of each tuner, budget {env['budget']} runs at Evals "
        f"{env['evals']}, {env['held_out']} held-out seeds ({env['held_first']} on), ground "
        f"truth grid of {len(grid)} configurations on the same seeds; default "
        f"{env['default']}, held-out mean regret {fmt(default_mean)}.")
    add("")
    add("| tuner | runs used (median, min–max) | held-out mean regret: median | min | max "
        "| elite's mean on its training seeds (median) | held-out runs at regret ≥ 0.01 "
        "(median) | success rate (median) | grid percentile: median | min | wall s (median) "
        "| processor s (median) |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for t in TUNERS:
        rs = by[t]
        means = [r["heldout_mean"] for r in rs]
        runs = [r["runs"] for r in rs]
        add(f"| {t} | {median(runs):g} ({min(runs)}–{max(runs)}) | {fmt(median(means))} "
            f"| {fmt(min(means))} | {fmt(max(means))} "
            f"| {fmt(median([r['training_mean'] for r in rs]))} "
            f"| {fmt(median([r['stuck'] for r in rs]))} "
            f"| {fmt(median([r['success'] for r in rs]))} "
            f"| {median([r['grid_percentile'] for r in rs]):.2f} "
            f"| {min(r['grid_percentile'] for r in rs):.2f} "
            f"| {median([r['wall'] for r in rs]):.2f} | {median([r['cpu'] for r in rs]):.2f} |")
    add("")
    add("Wall time of tune against irace (median of the per-tuning ratios, tuning r of each on "
        "the same seed and training seeds): "
        + fmt(median([a["wall"] / b["wall"] for a, b in zip(by["tune"], by["irace"])]), 3)
        + "; processor time: "
        + fmt(median([a["cpu"] / b["cpu"] for a, b in zip(by["tune"], by["irace"])]), 3) + ".")
    add("")
    add(f"Pairwise, over the {env['tunings']} held-out means of each (Mann–Whitney two-sided; "
        "A12 = chance that the first's elite has the lower held-out mean; TOST with Welch's t, "
        f"margin ±{fmt(margin)} = 5 % of the default's held-out mean):")
    add("")
    add("| a | b | mean(a) − mean(b) | Mann–Whitney p | A12 | TOST p | equivalent at 0.05 |")
    add("|---|---|---|---|---|---|---|")
    for p in pairs:
        add(f"| {p['a']} | {p['b']} | {fmt(p['mean_diff'])} | {fmt(p['mw_p'])} "
            f"| {p['a12']:.3f} | {fmt(p['tost_p'])} | {'yes' if p['tost_p'] < 0.05 else 'no'} |")
    add("")
    add("Ground truth, best grid configurations (mean regret on the held-out seeds):")
    add("")
    add("| rank | PopSize,Crossover,Pcross,Pmut,Tournament | mean regret |")
    add("|---|---|---|")
    for i, (m, key) in enumerate(grid[:5]):
        add(f"| {i + 1} | {key} | {fmt(m)} |")
    rank, percentile = place(default_mean)
    add(f"| … | default {env['default']}: rank {rank}, percentile {percentile:.2f} "
        f"| {fmt(default_mean)} |")
    add(f"| {len(grid)} | {grid[-1][1]} | {fmt(grid[-1][0])} |")
    add("")
    add(f"Held-out seeds that were also training seeds: {overlap['tune']} of tune's, "
        f"{overlap['irace']} in irace's instance lists (of {env['held_out']}).")
    add("")
    add("Held-out elites per tuner (each tuning's elite, by held-out mean):")
    add("")
    for t in TUNERS:
        rs = sorted(by[t], key=lambda r: r["heldout_mean"])
        add(f"- {t}: " + "; ".join(f"{r['elite']} {fmt(r['heldout_mean'], 3)}" for r in rs))
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_figures(out, by, grid_means, default_mean):
    """Data files and a gnuplot script for two figures: the held-out mean regret of every
    tuning's elite per tuner, and the grid's sorted means with each tuner's elites placed."""
    floor = 1e-11  # a mean of zero is drawn at the floor of the log scale
    with open(os.path.join(out, "fig-heldout.dat"), "w") as f:
        for i, t in enumerate(TUNERS):
            rs = sorted(by[t], key=lambda r: r["tuning"])
            for j, r in enumerate(rs):
                offset = (j - (len(rs) - 1) / 2) / max(len(rs), 1) * 0.5
                f.write(f"{i + 1 + offset} {max(r['heldout_mean'], floor)!r} {r['grid_rank']}\n")
            f.write("\n\n")
    with open(os.path.join(out, "fig-grid.dat"), "w") as f:
        for i, m in enumerate(grid_means):
            f.write(f"{i + 1} {max(m, floor)!r}\n")
    with open(os.path.join(out, "fig-elites.dat"), "w") as f:
        for t in TUNERS:
            for r in by[t]:
                f.write(f"{r['grid_rank']} {max(r['heldout_mean'], floor)!r}\n")
            f.write("\n\n")
    with open(os.path.join(out, "figures.gp"), "w") as f:
        f.write(f"""# gnuplot -e "size='7in,4in'" figures.gp  (from the study directory)
if (!exists("size")) size = "7in,4in"
set terminal pngcairo size 7*150, 4*150 font "sans,20" noenhanced
set termoption dashed
set logscale y
set format y "%.0e"
set grid ytics lc rgb "#dddddd"
set key outside bottom center horizontal
best = {max(grid_means[0], floor)!r}
default = {max(default_mean, floor)!r}
set output "tuning-heldout.png"
set title "Held-out mean regret of each tuning's elite"
set ylabel "mean regret, held-out seeds"
set xtics ("tune" 1, "irace" 2, "optuna (TPE)" 3, "random" 4)
set xrange [0.5:4.5]
plot for [i=0:3] "fig-heldout.dat" index i using 1:2 with points pt 7 ps 1.2 lc i+1 notitle, \\
     best with lines dt 2 lc rgb "black" title "best of the grid", \\
     default with lines dt 3 lc rgb "gray40" title "default"
set output "tuning-grid.png"
set title "The ground truth: 800 grid configurations ranked, elites placed"
set xlabel "rank among the grid (an elite: 1 + grid configurations better)"
set xtics 0, 100, 800
set xrange [0:810]
set key inside top left vertical Left reverse samplen 2
plot "fig-grid.dat" using 1:2 with lines lw 2 lc rgb "gray50" title "grid", \\
     "fig-elites.dat" index 0 using 1:2 with points pt 7 ps 1.2 lc 1 title "tune", \\
     "fig-elites.dat" index 1 using 1:2 with points pt 5 ps 1.2 lc 2 title "irace", \\
     "fig-elites.dat" index 2 using 1:2 with points pt 9 ps 1.4 lc 3 title "optuna (TPE)", \\
     "fig-elites.dat" index 3 using 1:2 with points pt 13 ps 1.4 lc 4 title "random"
""")


def budgets(outs):
    """The medians of each tuner and tune's pairs, one row per study and tuner."""
    print("| budget | tuner | held-out mean regret (median) | grid percentile (median) "
          "| wall s (median) | against tune: Mann–Whitney p | A12 (tune lower) | TOST p |")
    print("|---|---|---|---|---|---|---|---|")
    for out in outs:
        env = read_env(os.path.join(out, "study.env"))
        with open(os.path.join(out, "heldout.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        with open(os.path.join(out, "pairs.csv"), newline="") as f:
            pairs = {p["b"]: p for p in csv.DictReader(f) if p["a"] == "tune"}
        for t in TUNERS:
            rs = [r for r in rows if r["tuner"] == t]
            pair = pairs.get(t)
            tests = ("| | | " if pair is None else
                     f"| {fmt(float(pair['mann_whitney_p']), 2)} | {float(pair['a12']):.3f} "
                     f"| {fmt(float(pair['tost_p']), 2)} ")
            print(f"| {env['budget']} | {t} | {fmt(median([float(r['heldout_mean']) for r in rs]))} "
                  f"| {median([float(r['grid_percentile']) for r in rs]):.1f} "
                  f"| {median([float(r['wall_s']) for r in rs]):.2f} {tests}|")


def main(argv):
    if len(argv) == 10 and argv[1] == "search":
        search(argv[2], int(argv[3]), int(argv[4]), int(argv[5]), argv[6], int(argv[7]), argv[8],
               argv[9])
    elif len(argv) == 3 and argv[1] == "analyse":
        analyse(argv[2])
    elif len(argv) >= 3 and argv[1] == "budgets":
        budgets(argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
