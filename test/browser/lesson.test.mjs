// The lesson's experiments (sga-lab lesson NAME --json) against their formulas, within the
// tolerances the lesson pages state, and their measurements against the same quantities
// computed here from sga-lab run and sga-lab trace output.
//
//   node lesson.test.mjs --lab PATH/sga-lab --work DIR
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const lab = option("--lab");
const work = path.resolve(option("--work", "lesson-test"));
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

function sgaLab(...args) {
  return execFileSync(lab, args, { encoding: "utf8", maxBuffer: 1 << 30 });
}

function lesson(name, ...args) {
  return JSON.parse(sgaLab("lesson", name, "--json", ...args));
}

function trace(...args) {
  const file = path.join(work, "trace.jsonl");
  sgaLab("trace", "--out", file, ...args);
  const lines = fs.readFileSync(file, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  return lines.slice(1);
}

const failures = [];
function check(name, body) {
  try {
    body();
    console.log("ok - " + name);
  } catch (error) {
    failures.push(name);
    console.log("not ok - " + name + "\n" + (error.stack || error));
  }
}

const valueOf = (chromosome) => parseInt(chromosome, 2);
const popcount = (v) => { let c = 0; for (; v; v &= v - 1) ++c; return c; };

check("takeover: within half a generation of (ln n + ln ln n)/ln s, as run measures it", () => {
  const result = lesson("takeover");
  assert.deepEqual(result.rows.map((r) => r.tournament), [2, 3, 5]);
  const dir = path.join(work, "takeover");
  sgaLab("run", "--out", dir, "--pop", "100", "--evals", "5000", "--pcross", "0", "--pmut", "0",
         "--tournament", "2,3,5", "--seeds", "1:1000", "--jobs", "2");
  const lines = fs.readFileSync(path.join(dir, "runs.csv"), "utf8").trim().split("\n");
  const header = lines[0].split(",");
  const at = (name) => header.indexOf(name);
  const first = new Map();
  for (const line of lines.slice(1)) {
    const cells = line.split(",");
    const key = cells[at("Tournament")] + ":" + cells[at("Seed")];
    if (!first.has(key) && cells[at("favg")] === cells[at("fbest")]) {
      first.set(key, Number(cells[at("evaluations")]) / 100);
    }
  }
  for (const row of result.rows) {
    const n = 100;
    const formula = (Math.log(n) + Math.log(Math.log(n))) / Math.log(row.tournament);
    assert.ok(Math.abs(row.formula - formula) < 1e-12);
    assert.equal(row.reached, 1000);
    assert.ok(Math.abs(row.mean - formula) <= 0.5,
              "s = " + row.tournament + ": " + row.mean + " against " + formula);
    const generations = [...first].filter(([k]) => k.startsWith(row.tournament + ":"))
                                  .map(([, g]) => g);
    assert.equal(generations.length, 1000);
    const mean = generations.reduce((a, b) => a + b, 0) / 1000;
    assert.ok(Math.abs(mean - row.mean) < 1e-9, "run gives " + mean + ", lesson " + row.mean);
  }
});

// Heterozygosity of one generation: mean over genes of 2 p (1 - p).
function heterozygosity(gen) {
  const n = gen.population.length;
  let h = 0;
  for (let j = 0; j < 24; ++j) {
    const ones = gen.population.filter((i) => i.chromosome[j] === "1").length;
    h += 2 * (ones / n) * (1 - ones / n);
  }
  return h / 24;
}

check("drift: heterozygosity within 0.03 of (1 - 1/N)^t, fitted N within 10 %", () => {
  const result = lesson("drift");
  assert.equal(result.rows.length, 101);
  for (const row of result.rows) {
    const formula = Math.pow(1 - 1 / 100, row.generation);
    assert.ok(Math.abs(row.formula - formula) < 1e-12);
    assert.ok(Math.abs(row.ratio - formula) <= 0.03,
              "t = " + row.generation + ": " + row.ratio + " against " + formula);
  }
  assert.ok(Math.abs(result.effective_size - 100) <= 10, "N fitted: " + result.effective_size);
  // Gene by gene at generation 100, each over the 200 runs: within 0.08.
  assert.equal(result.per_gene.length, 24);
  result.per_gene.forEach((ratio, j) => {
    assert.ok(Math.abs(ratio - Math.pow(0.99, 100)) <= 0.08, "gene " + j + ": " + ratio);
  });
  // The same heterozygosity from the traces of the first three runs.
  const few = lesson("drift", "--seeds", "1:3", "--generations", "30");
  const sums = new Array(31).fill(0);
  for (const seed of [1, 2, 3]) {
    const gens = trace("--pop", "100", "--evals", "3000", "--tournament", "1", "--pcross", "0",
                       "--pmut", "0", "--seed", String(seed));
    gens.forEach((gen, t) => { sums[t] += heterozygosity(gen); });
  }
  few.rows.forEach((row, t) => {
    assert.ok(Math.abs(row.heterozygosity - sums[t] / 3) < 1e-12, "t = " + t);
  });
});

// The schema theorem's bound for one generation of a trace, as the lesson states it.
function schemaBound(gen, schema, p, pc, pm, disruption) {
  const n = gen.population.length;
  const order = gen.population.map((_, i) => i)
    .sort((a, b) => gen.population[b].fitness - gen.population[a].fitness);
  const chance = new Array(n).fill(0);
  for (let k = 0; k < n;) {
    let m = 1;
    while (k + m < n && gen.population[order[k + m]].fitness ===
                        gen.population[order[k]].fitness) ++m;
    const share = (Math.pow((n - k) / n, p.Tournament) - Math.pow((n - k - m) / n, p.Tournament)) / m;
    for (let q = k; q < k + m; ++q) chance[order[q]] = share;
    k += m;
  }
  const inside = (c) => [...schema].every((s, i) => s === "*" || s === c[i]);
  let members = 0;
  let selected = 0;
  gen.population.forEach((individual, i) => {
    if (inside(individual.chromosome)) { ++members; selected += chance[i]; }
  });
  const o = [...schema].filter((s) => s !== "*").length;
  const elite = inside(gen.population[gen.best].chromosome) ? 1 : 0;
  return { members, inside,
           bound: elite + (n - 1) * selected * (1 - pc * disruption) * Math.pow(1 - pm, o) };
}

// The two crossovers' disruption by brute force over their draws.
function disruptionOf(schema, crossover) {
  const defined = [...schema].map((s, i) => (s === "*" ? -1 : 23 - i)).filter((j) => j >= 0);
  if (crossover === "uniform") {
    // An offspring holds the schema of the parent it is counted from when every defined gene
    // came from that parent, or from the other one: two of the 2^o outcomes of its coins.
    return 1 - 2 / 2 ** defined.length;
  }
  // Two-point: every pair of draws (0 to 32767) for the cut points, the second redrawn while
  // equal, so the pairs with a second cut equal to the first are left out and the rest
  // weighted by 1 / (draws that differ).
  const draws = new Array(24).fill(0);
  for (let d = 0; d < 32768; ++d) draws[d % 24] += 1;
  let split = 0;
  for (let c1 = 0; c1 < 24; ++c1) {
    for (let c2 = 0; c2 < 24; ++c2) {
      if (c1 === c2) continue;
      const a = Math.min(c1, c2);
      const b = Math.max(c1, c2);
      const inside = defined.filter((j) => j >= a && j < b).length;
      if (inside > 0 && inside < defined.length) {
        split += draws[c1] / 32768 * draws[c2] / (32768 - draws[c1]);
      }
    }
  }
  return split;
}

check("schema: the bound holds in expectation, counted as the traces give it", () => {
  const result = lesson("schema");
  let below = 0;
  for (const run of result.runs) {
    for (const row of run.rows) {
      assert.ok(row.observations > 100, row.schema);
      // In expectation: the mean count is not below the mean bound by more than 3 se.
      assert.ok(row.observed - row.bound >= -3 * row.difference_error,
                run.crossover + " " + row.schema + ": " + row.observed + " < " + row.bound);
      const d = disruptionOf(row.schema, run.crossover);
      assert.ok(Math.abs(row.disruption - d) < 1e-12, row.schema + ": D " + row.disruption +
                " against " + d);
      below += row.share_below;
    }
  }
  assert.ok(below > 0, "not in every generation: some fall below the bound");
  // The counts and bounds of two runs, from their traces.
  const few = lesson("schema", "--seeds", "1:2");
  for (const [r, crossover] of [[0, "uniform"], [1, "two-point"]]) {
    const observed = new Array(4).fill(0);
    const bounds = new Array(4).fill(0);
    const counts = new Array(4).fill(0);
    for (const seed of [1, 2]) {
      const gens = trace("--crossover", crossover, "--seed", String(seed));
      const p = { Tournament: 3 };
      few.runs[r].rows.forEach((row, h) => {
        for (let t = 0; t + 1 < gens.length; ++t) {
          const b = schemaBound(gens[t], row.schema, p, few.pc, few.pm, row.disruption);
          if (b.members === 0 || b.members === 100) continue;
          observed[h] += gens[t + 1].population.filter((i) => b.inside(i.chromosome)).length;
          bounds[h] += b.bound;
          ++counts[h];
        }
      });
    }
    few.runs[r].rows.forEach((row, h) => {
      assert.equal(row.observations, counts[h], crossover + " " + row.schema);
      if (counts[h] === 0) return;
      assert.ok(Math.abs(row.observed - observed[h] / counts[h]) < 1e-9,
                crossover + " " + row.schema + ": " + row.observed + " against " +
                observed[h] / counts[h]);
      assert.ok(Math.abs(row.bound - bounds[h] / counts[h]) < 1e-9);
    });
  }
});

check("the cliff: neighbours 24 genes apart at x = 25, and a population split across it", () => {
  const c = lesson("cliff");
  assert.equal(c.below, 2 ** 23 - 1);
  assert.equal(c.above, 2 ** 23);
  assert.equal(c.hamming, popcount(c.below ^ c.above));
  assert.equal(c.hamming, 24);
  assert.ok(c.x_below < 25 && c.x_above > 25 && c.x_above - c.x_below < 1e-5);
  assert.ok(Math.abs(c.f25 - 10) < 1e-8, "f(25) = " + c.f25);
  const gens = trace("--seed", String(c.seed), "--generations", String(c.generation));
  const xs = gens[0].population.map((i) => i.x);
  assert.equal(xs.filter((x) => x >= 23.5 && x < 25).length, c.left);
  assert.equal(xs.filter((x) => x >= 25 && x <= 25.5).length, c.right);
  assert.ok(c.left >= 5 && c.right >= 5, "split " + c.left + " / " + c.right);
  assert.ok(c.across > c.within + 5, c.across + " against " + c.within);
  const left = gens[0].population.filter((i) => i.x >= 23.5 && i.x < 25).map((i) => valueOf(i.chromosome));
  const right = gens[0].population.filter((i) => i.x >= 25 && i.x <= 25.5).map((i) => valueOf(i.chromosome));
  let across = 0;
  for (const a of left) for (const b of right) across += popcount(a ^ b);
  assert.ok(Math.abs(across / (left.length * right.length) - c.across) < 1e-9);
});

check("a name, seeds or size it does not know is refused", () => {
  for (const args of [["nothing"], ["drift", "--seeds", "9:1"], ["takeover", "--seeds", "x"],
                      ["schema", "--pop", "1"]]) {
    const result = spawnSync(lab, ["lesson", ...args], { encoding: "utf8" });
    assert.notEqual(result.status, 0, args.join(" "));
    assert.equal(result.stdout, "", args.join(" "));
    assert.match(result.stderr, /sga-lab|error/i, args.join(" "));
  }
});

if (failures.length) {
  console.log(failures.length + " failed: " + failures.join("; "));
  process.exit(1);
}
