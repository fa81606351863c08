// Pages of `sga-lab view` in the installed headless Chromium: they load from disk without a
// console error or a network request, step with the keyboard, and show what the trace holds.
//
//   node view.test.mjs --lab PATH/sga-lab --work DIR [--chromium PATH]
//
// Screenshots and the measured timings are left in DIR.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { checker, openPage, startBrowser, stopBrowser } from "./browser.mjs";
import { renderMoments } from "./moments.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const lab = option("--lab");
const lessonDir = path.join(path.dirname(new URL(import.meta.url).pathname), "../../docs/lesson");
const work = path.resolve(option("--work", "browser-test"));
const browserPath = option("--chromium", process.env.SGA_CHROMIUM || "/usr/bin/chromium");
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

function sgaLab(...args) {
  execFileSync(lab, args, { stdio: ["ignore", "ignore", "inherit"] });
}

function readTrace(file) {
  const lines = fs.readFileSync(file, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  return { header: lines[0], gens: lines.slice(1) };
}

// Traces: the default run; a small two-point run with single-draw tournaments; both on one
// page; and a large run for the timings.
const defaultTrace = path.join(work, "default.jsonl");
const twoPointTrace = path.join(work, "two-point.jsonl");
const largeTrace = path.join(work, "large.jsonl");
const partTrace = path.join(work, "part.jsonl");
sgaLab("trace", "--out", defaultTrace);
sgaLab("trace", "--out", twoPointTrace, "--pop", "21", "--evals", "400", "--crossover",
       "two-point", "--tournament", "1", "--pcross", "90", "--seed", "7");
sgaLab("trace", "--out", largeTrace, "--pop", "1000", "--evals", "200000");
sgaLab("trace", "--out", partTrace, "--generations", "40:42");
const longTrace = path.join(work, "long.jsonl");
sgaLab("trace", "--out", longTrace, "--pop", "4", "--evals", "4000");
const sheetTrace = path.join(work, "sheet.jsonl");
sgaLab("trace", "--out", sheetTrace, "--pop", "4", "--generations", "0:2", "--seed", "2");
const sheetTwoPoint = path.join(work, "sheet-two-point.jsonl");
sgaLab("trace", "--out", sheetTwoPoint, "--pop", "5", "--generations", "0:3", "--seed", "3",
       "--crossover", "two-point", "--pcross", "90", "--pmut", "10");
const pages = {
  default: path.join(work, "default.html"),
  two: path.join(work, "two.html"),
  large: path.join(work, "large.html"),
  part: path.join(work, "part.html"),
  long: path.join(work, "long.html"),
};
sgaLab("view", longTrace, "--out", pages.long);
sgaLab("view", defaultTrace, "--out", pages.default);
sgaLab("view", defaultTrace, twoPointTrace, "--out", pages.two);
sgaLab("view", largeTrace, "--out", pages.large);
sgaLab("view", partTrace, "--out", pages.part);
const sheets = { uniform: path.join(work, "sheet.html"), twoPoint: path.join(work, "sheet-two-point.html") };
sgaLab("view", "--sheet", sheetTrace, "--out", sheets.uniform);
sgaLab("view", "--sheet", sheetTwoPoint, "--out", sheets.twoPoint);
const traces = {
  default: readTrace(defaultTrace),
  twoPoint: readTrace(twoPointTrace),
  large: readTrace(largeTrace),
  part: readTrace(partTrace),
  long: readTrace(longTrace),
};

const failures = [];
const check = checker(failures);

// Opens `file` in a fresh page once the replay has drawn its first frame.
async function open(browser, file, viewport = { width: 1400, height: 1000 }) {
  return openPage(browser, file, viewport,
                  () => window.sgaView && window.sgaView.timings.firstDraw !== null);
}

function expectQuiet(opened) {
  assert.deepEqual(opened.problems, [], "console errors");
  assert.deepEqual(opened.requests.filter((u) => u !== opened.url), [], "network requests");
}

async function shownGeneration(page, id = "t0") {
  return page.$eval("#" + id + "-status", (node) => ({
    generation: Number(node.dataset.generation),
    fbest: node.dataset.fbest,
    favg: node.dataset.favg,
    text: node.textContent,
  }));
}

// The circles of a point plot with the plot's mapping from data to drawing units.
async function pointsOf(page, svgId) {
  return page.$eval("#" + svgId, (svg) => {
    const d = svg.dataset;
    const map = {};
    for (const key of ["x0", "x1", "y0", "y1", "left", "top", "width", "height"]) {
      map[key] = Number(d[key]);
    }
    const points = [...svg.querySelectorAll("circle.pt")].map((c) => ({
      slot: Number(c.dataset.slot), cx: Number(c.getAttribute("cx")),
      cy: Number(c.getAttribute("cy")), hidden: c.style.display === "none",
    }));
    return { map, points };
  });
}

function expectPointsAt(drawn, gen, mustShowAll) {
  const { map, points } = drawn;
  assert.equal(points.length, gen.population.length, "one point per individual");
  const slots = new Set(points.map((p) => p.slot));
  assert.equal(slots.size, gen.population.length, "every slot drawn once");
  for (const p of points) {
    const individual = gen.population[p.slot];
    const x = map.left + (individual.x - map.x0) / (map.x1 - map.x0) * map.width;
    const y = map.top + (map.y1 - individual.fitness) / (map.y1 - map.y0) * map.height;
    if (p.hidden) {
      assert.ok(!mustShowAll && (individual.x < map.x0 || individual.x > map.x1),
                "slot " + p.slot + " hidden though inside");
      continue;
    }
    assert.ok(Math.abs(p.cx - x) <= 0.006, "slot " + p.slot + " x: " + p.cx + " vs " + x);
    assert.ok(Math.abs(p.cy - y) <= 0.006, "slot " + p.slot + " y: " + p.cy + " vs " + y);
  }
}

async function expectGeneration(page, trace, g) {
  const gen = trace.gens[g - trace.header.written[0]];
  const shown = await shownGeneration(page);
  assert.equal(shown.generation, g);
  assert.equal(shown.fbest, gen.fbest.toFixed(10));
  assert.equal(shown.favg, gen.favg.toFixed(10));
  assert.ok(shown.text.includes("fbest " + gen.fbest.toFixed(10)), shown.text);
  expectPointsAt(await pointsOf(page, "t0-landscape"), gen, true);
  expectPointsAt(await pointsOf(page, "t0-zoom"), gen, false);
  assert.equal(await page.$eval("#shown", (n) => n.textContent),
               "Generation " + g + " of " + trace.header.written[1]);
}

async function shoot(page, name, fullPage = true) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(work, name + ".png"), fullPage });
}

async function press(page, key, times = 1) {
  for (let i = 0; i < times; ++i) await page.keyboard.press(key);
}

// Genes as the page shows them in one row of the individual panel, gene 23 first.
async function rowGenes(page, rowClass) {
  return page.$$eval("#t0-genes .cells." + rowClass + " .gene", (cells) =>
    cells.map((c) => ({ text: c.textContent, gene: Number(c.dataset.gene),
                        mutated: c.classList.contains("mutated") })));
}

async function selectSlot(page, slot) {
  await page.fill("#t0-slot", String(slot));
  await page.press("#t0-slot", "Enter");
  await page.evaluate(() => document.activeElement.blur());
}

function pairOf(gen, slot) {
  for (const pair of gen.pairs) {
    const at = pair.slots.indexOf(slot);
    if (at >= 0) return { pair, at };
  }
  return null;
}

async function expectIndividual(page, trace, g, slot) {
  const gens = trace.gens;
  const index = g - trace.header.written[0];
  const gen = gens[index];
  const cells = await rowGenes(page, "offspring");
  assert.equal(cells.map((c) => c.text).join(""), gen.population[slot].chromosome);
  assert.deepEqual(cells.map((c) => c.gene), [...Array(24).keys()].reverse());
  const { pair, at } = pairOf(gen, slot);
  const mutated = cells.filter((c) => c.mutated).map((c) => c.gene).sort((a, b) => a - b);
  assert.deepEqual(mutated, pair.mutated[at]);
  const parent1 = await rowGenes(page, "parent1");
  const parent2 = await rowGenes(page, "parent2");
  assert.equal(parent1.map((c) => c.text).join(""), gens[index - 1].population[pair.parents[0]].chromosome);
  assert.equal(parent2.map((c) => c.text).join(""), gens[index - 1].population[pair.parents[1]].chromosome);
  const tournaments = await page.$$eval("#t0-tournaments .tournament", (boxes) =>
    boxes.map((b) => [...b.querySelectorAll("li")].map((li) => li.textContent)));
  assert.deepEqual(tournaments.map((t) => t.map((e) => Number(/^#(\d+)/.exec(e)[1]))),
                   pair.tournaments.map((t) => t.entrants));
}

// What the trace says the new panels must show, computed here from the trace's own lines.
function onesPerGene(gen) {
  const ones = new Array(24).fill(0);
  for (const individual of gen.population) {
    for (let j = 0; j < 24; ++j) ones[j] += individual.chromosome[23 - j] === "1" ? 1 : 0;
  }
  return ones;
}

function meanHammingDistance(gen) {
  const list = gen.population.map((i) => i.chromosome);
  let sum = 0;
  let pairs = 0;
  for (let a = 0; a < list.length; ++a) {
    for (let b = a + 1; b < list.length; ++b) {
      for (let j = 0; j < 24; ++j) sum += list[a][j] !== list[b][j] ? 1 : 0;
      ++pairs;
    }
  }
  return sum / pairs;
}

function timesChosen(gen, size) {
  const chosen = new Array(size).fill(0);
  for (const pair of gen.pairs) for (const parent of pair.parents) chosen[parent] += 1;
  return chosen;
}

// The landscape's counted points, strip, parent rings and the panels, against the trace.
async function expectPanels(page, trace, g, slot) {
  const index = g - trace.header.written[0];
  const gen = trace.gens[index];
  const previous = trace.gens[index - 1];
  const size = gen.population.length;
  const drawn = await page.$eval("#t0-landscape", (svg) => {
    const d = svg.dataset;
    const map = {};
    for (const key of ["x0", "x1", "y0", "y1", "left", "top", "width", "height"]) {
      map[key] = Number(d[key]);
    }
    const points = [...svg.querySelectorAll("circle.pt")].map((c) => ({
      slot: Number(c.dataset.slot), count: Number(c.dataset.count),
      cx: Number(c.getAttribute("cx")), cy: Number(c.getAttribute("cy")),
      hidden: c.style.display === "none", r: Number(c.getAttribute("r")) }));
    const labels = [...svg.querySelectorAll(".counts text")].map((t) => t.textContent);
    const bins = [...svg.querySelectorAll(".strip rect.bin")].map((r) => ({
      bin: Number(r.dataset.bin), count: Number(r.dataset.count) }));
    const parents = [...svg.querySelectorAll("circle.parent")].map((c) => ({
      slot: Number(c.dataset.slot), cx: Number(c.getAttribute("cx")),
      cy: Number(c.getAttribute("cy")) }));
    const order = [...svg.querySelectorAll("circle.chosen, circle.best, path.elite")]
      .map((n) => n.getAttribute("class"));
    return { map, points, labels, bins, parents, order };
  });
  // Every individual is counted once, on a point within one radius of its own.
  const counted = drawn.points.filter((p) => p.count > 0);
  assert.equal(counted.reduce((sum, p) => sum + p.count, 0), size, "counts add up to PopSize");
  for (const p of drawn.points.filter((q) => q.count === 0)) {
    assert.ok(counted.some((q) => Math.hypot(q.cx - p.cx, q.cy - p.cy) <= q.r + 1e-9),
              "slot " + p.slot + " is counted on no point near it");
  }
  const labelled = Math.max(2, Math.ceil(size / 100));
  assert.deepEqual(drawn.labels.sort(), counted.filter((p) => p.count >= labelled)
                                               .map((p) => "\u00D7" + p.count).sort());
  const bins = new Array(100).fill(0);
  for (const individual of gen.population) {
    bins[Math.min(99, Math.floor(individual.x / 50 * 100))] += 1;
  }
  assert.deepEqual(drawn.bins.map((b) => [b.bin, b.count]),
                   bins.map((c, b) => [b, c]).filter(([, c]) => c > 0), "strip");
  assert.equal(drawn.order[drawn.order.length - 1], "elite", "the elite's marker is on top");
  // The picked individual's parents, ringed where they stood in the generation before.
  if (slot !== 0 && previous) {
    const { pair } = pairOf(gen, slot);
    assert.deepEqual(drawn.parents.map((p) => p.slot), pair.parents);
    const m = drawn.map;
    pair.parents.forEach((parent, k) => {
      const individual = previous.population[parent];
      const x = m.left + (individual.x - m.x0) / (m.x1 - m.x0) * m.width;
      const y = m.top + (m.y1 - individual.fitness) / (m.y1 - m.y0) * m.height;
      assert.ok(Math.abs(drawn.parents[k].cx - x) <= 0.006 &&
                Math.abs(drawn.parents[k].cy - y) <= 0.006, "parent " + (k + 1) + " placed");
    });
    const entrants = await page.$$eval("#t0-tournaments .tournament li", (items) =>
      items.map((li) => li.textContent));
    const expected = pair.tournaments.flatMap((t) => t.entrants.map((e) =>
      "#" + e + " " + previous.population[e].fitness.toFixed(10)));
    assert.deepEqual(entrants, expected, "entrants with ten decimals");
  }
  // Gene frequency of every generation drawn, and the diversity of the one shown.
  const cells = await page.$$eval("#t0-genes-map rect[data-gene]", (rects) =>
    rects.map((r) => [Number(r.dataset.g), Number(r.dataset.gene), Number(r.dataset.ones)]));
  const columns = new Set(cells.map((c) => c[0]));
  assert.equal(cells.length, columns.size * 24);
  assert.ok(columns.has(g) || trace.gens.length > 400);
  const ones = new Map();
  for (const [cg, gene, count] of cells) {
    if (!ones.has(cg)) ones.set(cg, onesPerGene(trace.gens[cg - trace.header.written[0]]));
    assert.equal(count, ones.get(cg)[gene], "generation " + cg + " gene " + gene);
  }
  const diversity = Number(await page.$eval("#t0-diversity", (svg) => svg.dataset.shown));
  assert.ok(Math.abs(diversity - meanHammingDistance(gen)) < 1e-9, "diversity " + diversity);
  // How often each individual of the generation before became a parent.
  const bars = await page.$$eval("#t0-selection rect.bar", (rects) =>
    rects.map((r) => [Number(r.dataset.slot), Number(r.dataset.chosen)]));
  if (previous) {
    const chosen = timesChosen(gen, size);
    assert.deepEqual(bars.sort((a, b) => a[0] - b[0]),
                     chosen.map((c, i) => [i, c]).filter(([, c]) => c > 0), "times chosen");
  } else {
    assert.deepEqual(bars, []);
  }
  const status = await page.textContent("#t0-status");
  assert.ok(status.includes("offspring, as sga counts; " + (gen.evaluations + size) +
                            " with generation 0"), status);
}

// The answers of a hand-simulation sheet as the trace gives them: every cell a student fills
// in, keyed as the sheet keys it; the offspring before mutation are made here from the parents
// and the crossover, and must give the trace's offspring once the listed genes are flipped.
function sheetAnswers(trace) {
  const cells = {};
  const flip = (chromosome, genes) => [...chromosome].map((c, i) =>
    genes.includes(23 - i) ? (c === "1" ? "0" : "1") : c).join("");
  trace.gens.forEach((gen, index) => {
    const g = gen.generation;
    gen.population.forEach((individual, i) => {
      const key = "g" + g + ".s" + i;
      if (index > 0) cells[key + ".chromosome"] = individual.chromosome;
      cells[key + ".value"] = String(parseInt(individual.chromosome, 2));
      cells[key + ".x"] = individual.x.toFixed(6);
      cells[key + ".f"] = individual.fitness.toFixed(10);
    });
    cells["g" + g + ".fbest"] = gen.fbest.toFixed(10);
    cells["g" + g + ".favg"] = gen.favg.toFixed(10);
    cells["g" + g + ".best"] = String(gen.best);
    if (index === 0) return;
    const before = trace.gens[index - 1].population;
    cells["g" + g + ".elite"] = String(gen.elite.from);
    gen.pairs.forEach((pair, k) => {
      const key = "g" + g + ".p" + k;
      pair.tournaments.forEach((t, n) => { cells[key + ".t" + n + ".winner"] = String(t.winner); });
      const parents = pair.parents.map((p) => before[p].chromosome);
      parents.forEach((chromosome, q) => {
        cells[key + ".parent" + (q + 1)] = chromosome;
        cells[key + ".parent" + (q + 1) + ".slot"] = String(pair.parents[q]);
      });
      cells[key + ".crossed"] = pair.crossover === "none" ? "no" : "yes";
      pair.slots.forEach((slot, o) => {
        const made = [...Array(24).keys()].map((i) => {
          const gene = 23 - i;
          let from = o;  // 0: parent 1, 1: parent 2
          if (pair.crossover === "uniform") from = pair.from[o][i] === "1" ? 0 : 1;
          if (pair.crossover === "two-point" &&
              gene >= pair.segment[0] && gene < pair.segment[1]) from = 1 - o;
          return parents[from][i];
        }).join("");
        assert.equal(flip(made, pair.mutated[o]), gen.population[slot].chromosome,
                     key + " offspring " + (o + 1));
        cells[key + ".o" + (o + 1) + ".before"] = made;
        cells[key + ".o" + (o + 1) + ".after"] = gen.population[slot].chromosome;
      });
    });
  });
  return cells;
}

// The place of a node on the page, for the layout checks.
async function box(page, selector) {
  return page.$eval(selector, (node) => {
    const r = node.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom,
             visible: r.width > 0 && r.height > 0 && getComputedStyle(node).display !== "none" &&
                      getComputedStyle(node).visibility !== "hidden" };
  });
}

const { child, endpoint, profile } = await startBrowser(browserPath, work);
let browser;
const timings = {};
try {
  browser = await chromium.connectOverCDP(endpoint);

  await check("the default run's page steps with the keyboard and shows the trace", async () => {
    const opened = await open(browser, pages.default);
    const { page } = opened;
    const trace = traces.default;
    await expectGeneration(page, trace, 0);
    await shoot(page, "default-g0");
    await press(page, "ArrowRight");
    await expectGeneration(page, trace, 1);
    await shoot(page, "default-g1");
    await press(page, "ArrowRight", 9);
    await expectGeneration(page, trace, 10);
    await shoot(page, "default-g10");
    await press(page, "ArrowLeft", 3);
    await expectGeneration(page, trace, 7);
    await press(page, "End");
    await expectGeneration(page, trace, 100);
    await shoot(page, "default-g100");
    await press(page, "ArrowRight");
    await expectGeneration(page, trace, 100);
    await press(page, "Home");
    await expectGeneration(page, trace, 0);
    await press(page, "ArrowLeft");
    await expectGeneration(page, trace, 0);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a picked individual shows its genes, parents, mutations and tournaments",
              async () => {
    const opened = await open(browser, pages.default);
    const { page } = opened;
    const trace = traces.default;
    await press(page, "ArrowRight", 10);
    for (const slot of [1, 2, 37, 99]) {
      await selectSlot(page, slot);
      await expectIndividual(page, trace, 10, slot);
    }
    // The keyboard moves the pick; a click on a point picks that individual.
    await press(page, "]");
    assert.equal(await page.$eval("#t0-about", (n) => Number(n.dataset.slot)), 0);
    assert.equal((await rowGenes(page, "offspring")).map((c) => c.text).join(""),
                 trace.gens[10].population[0].chromosome);
    await page.$eval('#t0-landscape circle[data-slot="42"]', (c) =>
      c.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await expectIndividual(page, trace, 10, 42);
    await shoot(page, "default-g10-slot42");
    // In grey scale, for a look at the contrast.
    await page.addStyleTag({ content: "html { filter: grayscale(1); }" });
    await shoot(page, "default-g10-grey", false);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("the panels show the trace: counts, strip, parents, gene frequency, selection",
              async () => {
    const opened = await open(browser, pages.default);
    const { page } = opened;
    const trace = traces.default;
    await expectPanels(page, trace, 0, 0);
    for (const [g, slots] of [[1, [4, 0, 99]], [10, [37, 2]], [100, [51]]]) {
      await press(page, "End");
      await press(page, "Home");
      await press(page, "ArrowRight", g);
      for (const slot of slots) {
        await selectSlot(page, slot);
        await expectPanels(page, trace, g, slot);
      }
    }
    expectQuiet(opened);
    await opened.context.close();
    // A thousand generations: the gene map draws at most 400 columns, each still exact.
    const long = await open(browser, pages.long);
    await press(long.page, "End");
    await selectSlot(long.page, 1);
    await expectPanels(long.page, traces.long, 1000, 1);
    const columns = await long.page.$$eval("#t0-genes-map rect[data-gene=\"0\"]", (r) => r.length);
    assert.ok(columns <= 401 && columns >= 300, columns + " columns");
    expectQuiet(long);
    await long.context.close();
  });

  await check("the steps inside a generation follow the program's order", async () => {
    const opened = await open(browser, pages.default);
    const { page } = opened;
    const trace = traces.default;
    const gen = trace.gens[1];
    const steps = async () => page.$eval("#t0-steps", (node) => ({
      step: node.dataset.step, stage: node.dataset.stage, pair: node.dataset.pair,
      now: node.querySelector(".step-now").textContent,
      next: node.querySelector(".step-next").textContent }));
    const shownSlots = async () => page.$$eval("#t0-landscape circle.pt", (circles) =>
      circles.filter((c) => c.style.display !== "none").map((c) => Number(c.dataset.slot))
             .sort((a, b) => a - b));
    assert.ok((await steps()).next.includes("elitism into slot 0 of generation 1"));
    await press(page, ".");
    let now = await steps();
    assert.deepEqual([now.step, now.stage, now.pair], ["0", "elitism", "-1"]);
    assert.ok(now.now.includes("#" + gen.elite.from), now.now);
    assert.ok(now.next.includes("pair 1, selection"), now.next);
    assert.deepEqual(await shownSlots(), [0]);
    assert.equal((await shownGeneration(page)).generation, 1);
    const order = ["selection", "crossover", "mutation", "scoring"];
    for (let pair = 0; pair < 2; ++pair) {
      for (const [k, stage] of order.entries()) {
        await press(page, ".");
        now = await steps();
        assert.deepEqual([now.stage, now.pair], [stage, String(pair)]);
        assert.equal(now.step, String(1 + 4 * pair + k));
        const p = gen.pairs[pair];
        const rings = await page.$$eval("#t0-landscape circle.parent",
                                        (c) => c.map((n) => Number(n.dataset.slot)));
        assert.deepEqual(rings, p.parents);
        const made = pair * 2 + (stage === "scoring" ? 2 : 0);
        assert.deepEqual(await shownSlots(), [...Array(made + 1).keys()]);
        if (stage === "selection") assert.ok(now.now.includes("#" + p.parents[1]), now.now);
        if (stage === "crossover") {
          assert.ok(now.now.includes("gave " + p.crossover_draw), now.now);
          const before = await rowGenes(page, "unmutated");
          const shown = await page.$eval("#t0-about", (n) => Number(n.dataset.slot));
          const flipped = new Set(p.mutated[p.slots.indexOf(shown)]);
          const expected = [...gen.population[shown].chromosome].map((c, i) =>
            flipped.has(23 - i) ? (c === "1" ? "0" : "1") : c).join("");
          assert.equal(before.map((c) => c.text).join(""), expected);
        }
        if (stage === "mutation") {
          assert.ok(now.next.includes("pair " + (pair + 1) + ", scoring"), now.next);
        }
      }
    }
    await press(page, ",", 4);
    now = await steps();
    assert.deepEqual([now.step, now.stage], ["4", "scoring"]);
    // Through the last step to the whole generation, then into the next one.
    await press(page, ".", 4 * 50 + 1 - 4);
    now = await steps();
    assert.equal(now.step, "");
    assert.ok(now.now.includes("Generation 1 complete"), now.now);
    await press(page, ",");
    assert.equal((await steps()).step, String(4 * 50));
    await press(page, ".", 2);
    now = await steps();
    assert.deepEqual([now.step, now.stage], ["0", "elitism"]);
    assert.equal((await shownGeneration(page)).generation, 2);
    await shoot(page, "default-g2-step0");
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a projector, a large type and a phone: layout, no error, no request", async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1920, height: 1080 },
                            { width: 390, height: 844 }]) {
      const name = viewport.width + "x" + viewport.height;
      const opened = await open(browser, pages.default, viewport);
      const { page } = opened;
      await press(page, "ArrowRight", 10);
      await selectSlot(page, 37);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= viewport.width, name + ": the page is " + width + " wide");
      const curve = await box(page, "#t0-landscape");
      const genes = await box(page, "#t0-genes");
      const selection = await box(page, "#t0-tournaments");
      if (viewport.width >= 1280) {
        // Curve, chromosome and tournaments in one screen, in two columns.
        for (const [what, b] of [["curve", curve], ["genes", genes],
                                 ["tournaments", selection]]) {
          assert.ok(b.bottom <= viewport.height && b.right <= viewport.width,
                    name + ": " + what + " ends at " + b.right + ", " + b.bottom);
        }
        assert.ok(genes.left >= curve.right, name + ": the chromosome is beside the curve");
        assert.ok(!(await box(page, "#more")).visible);
      } else {
        // The secondary controls fold away; the gene rows say that they scroll.
        assert.ok(!(await box(page, "#more-controls")).visible);
        await page.click("#more");
        assert.ok((await box(page, "#more-controls")).visible);
        await page.click("#more");
        const rows = await page.$eval("#t0-genes", (n) => [n.scrollWidth, n.parentNode.clientWidth]);
        assert.ok(rows[0] > rows[1], name + ": the gene rows fit, nothing to scroll");
        assert.ok((await box(page, "#t0 .scroll-hint")).visible);
      }
      await shoot(page, "default-" + name, false);
      if (viewport.width === 1920) {
        await press(page, "l");
        assert.equal(await page.getAttribute("#large", "aria-pressed"), "true");
        const size = await page.$eval("#t0-about", (n) => parseFloat(getComputedStyle(n).fontSize));
        assert.ok(size >= 18, "large type: " + size + " px");
        await shoot(page, "default-" + name + "-large", false);
      }
      expectQuiet(opened);
      await opened.context.close();
      // The two-run page at the same size, stepped inside a generation.
      const two = await open(browser, pages.two, viewport);
      await press(two.page, "ArrowRight", 3);
      await press(two.page, ".", 6);
      const twoWidth = await two.page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(twoWidth <= viewport.width, name + ": the two-run page is " + twoWidth + " wide");
      await shoot(two.page, "two-" + name, false);
      expectQuiet(two);
      await two.context.close();
    }
  });

  await check("a hand-simulation sheet: blank cells to fill, and the trace's answers",
              async () => {
    for (const [name, file, traceFile] of [["uniform", sheets.uniform, sheetTrace],
                                           ["two-point", sheets.twoPoint, sheetTwoPoint]]) {
      const trace = readTrace(traceFile);
      const context = await browser.newContext({ viewport: { width: 1000, height: 1400 } });
      const page = await context.newPage();
      const requests = [];
      const problems = [];
      page.on("request", (request) => requests.push(request.url()));
      page.on("console", (message) => problems.push(message.text()));
      await page.goto(pathToFileURL(file).href, { waitUntil: "load" });
      const read = (section) => page.$$eval("#" + section + " [data-cell]", (cells) =>
        cells.map((c) => [c.dataset.cell, c.textContent]));
      const answers = await read("answers");
      const blanks = await read("worksheet");
      const expected = sheetAnswers(trace);
      assert.deepEqual(Object.fromEntries(answers), expected, name);
      assert.equal(answers.length, Object.keys(expected).length, name + ": a cell twice");
      assert.deepEqual(blanks, answers.map(([key]) => [key, ""]), name + ": the worksheet");
      // What the sheet gives: entrants, masks or cut points, flipped genes.
      const given = Object.fromEntries(await page.$$eval("#worksheet [data-given]", (cells) =>
        cells.map((c) => [c.dataset.given, c.textContent])));
      trace.gens.slice(1).forEach((gen) => gen.pairs.forEach((pair, k) => {
        const key = "g" + gen.generation + ".p" + k;
        pair.tournaments.forEach((t, n) => assert.equal(given[key + ".t" + n + ".entrants"],
                                                        "entrants " + t.entrants.join(", ")));
        if (pair.crossover === "uniform") assert.equal(given[key + ".mask2"], pair.from[1]);
        if (pair.crossover === "two-point") {
          assert.equal(given[key + ".segment"], pair.segment.join(" and "));
        }
        assert.equal(given[key + ".o1.flips"], pair.mutated[0].join(", ") || "none");
      }));
      await page.screenshot({ path: path.join(work, "sheet-" + name + ".png"), fullPage: true });
      await page.pdf({ path: path.join(work, "sheet-" + name + ".pdf"), format: "A4" });
      assert.deepEqual(problems, []);
      assert.deepEqual(requests.filter((u) => u !== pathToFileURL(file).href), []);
      await context.close();
    }
    // A run too large to do by hand is refused, and nothing is written.
    const refused = path.join(work, "refused.html");
    const result = spawnSync(lab, ["view", "--sheet", defaultTrace, "--out", refused],
                             { encoding: "utf8" });
    assert.equal(result.status, 2, result.stderr);
    assert.match(result.stderr, /at most PopSize 10/);
    assert.ok(!fs.existsSync(refused));
  });

  await check("the lesson's moments show the panels their text names", async () => {
    const out = path.join(work, "lesson-pictures");
    fs.mkdirSync(out, { recursive: true });
    const written = await renderMoments(browser, lab, work, out);
    assert.ok(written.length >= 10);
    for (const file of written) assert.ok(fs.statSync(file).size > 5000, file);
    // The lesson's sheet is the one the command makes now.
    const sheet = path.join(work, "lesson-sheet.html");
    sgaLab("view", "--sheet", path.join(lessonDir, "hand-simulation.jsonl"), "--out", sheet);
    assert.ok(fs.readFileSync(sheet).equals(
      fs.readFileSync(path.join(lessonDir, "hand-simulation.html"))), "docs/lesson sheet");
  });

  await check("space plays and pauses, also with a button focused", async () => {
    const opened = await open(browser, pages.default);
    const { page } = opened;
    await page.selectOption("#speed", "60");
    await page.focus("#forward");
    await press(page, " ");
    assert.equal(await page.getAttribute("#play", "aria-pressed"), "true");
    await page.waitForFunction(() => Number(document.querySelector("#t0-status")
                                            .dataset.generation) >= 5);
    await press(page, " ");
    assert.equal(await page.getAttribute("#play", "aria-pressed"), "false");
    const stopped = (await shownGeneration(page)).generation;
    await page.waitForTimeout(300);
    assert.equal((await shownGeneration(page)).generation, stopped);
    await page.click("#play");
    await page.waitForFunction(() => document.querySelector("#play")
                                       .getAttribute("aria-pressed") === "false");
    assert.equal((await shownGeneration(page)).generation, 100);
    // Every control is labelled.
    const unlabelled = await page.$$eval("button, input, select", (nodes) => nodes
      .filter((n) => !(n.labels && n.labels.length) && !n.textContent.trim())
      .map((n) => n.outerHTML));
    assert.deepEqual(unlabelled, []);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("two traces side by side, the two-point one with its cut points", async () => {
    const opened = await open(browser, pages.two);
    const { page } = opened;
    const trace = traces.twoPoint;
    const last = trace.header.written[1];
    const title = "Two runs of sga side by side, generation by generation";
    assert.equal(await page.title(), title);
    assert.equal(await page.textContent("h1"), title);
    // Both runs' curves on one plot, one point per generation each.
    const overlay = await page.$$eval("#overlay polyline", (lines) => lines.map((l) =>
      [l.dataset.run, l.dataset.kind, l.getAttribute("points").trim().split(" ").length]));
    assert.deepEqual(overlay, [["1", "fbest", 101], ["1", "favg", 101],
                               ["2", "fbest", last + 1], ["2", "favg", last + 1]]);
    await press(page, "ArrowRight", 3);
    const left = await shownGeneration(page, "t0");
    const right = await shownGeneration(page, "t1");
    assert.equal(left.generation, 3);
    assert.equal(right.generation, 3);
    assert.equal(right.fbest, trace.gens[3].fbest.toFixed(10));
    const drawn = await pointsOf(page, "t1-landscape");
    expectPointsAt(drawn, trace.gens[3], true);
    // A recombined individual shows the exchanged segment between its cut marks.
    const slot = trace.gens[3].pairs.find((p) => p.crossover === "two-point").slots[0];
    await page.fill("#t1-slot", String(slot));
    await page.press("#t1-slot", "Enter");
    await page.evaluate(() => document.activeElement.blur());
    const { pair } = pairOf(trace.gens[3], slot);
    const marks = await page.$$eval("#t1-genes .cells.offspring .gene", (cells) =>
      cells.filter((c) => c.classList.contains("cut-left") || c.classList.contains("cut-right"))
           .map((c) => Number(c.dataset.gene)));
    assert.deepEqual(marks.sort((a, b) => a - b), [pair.segment[0], pair.segment[1] - 1]);
    await shoot(page, "two-g3");
    await press(page, "End");
    assert.equal((await shownGeneration(page, "t1")).generation, last);
    assert.equal((await shownGeneration(page, "t0")).generation, 100);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a part of a run starts at its first generation, without the one before",
              async () => {
    const opened = await open(browser, pages.part);
    const { page } = opened;
    await expectGeneration(page, traces.part, 40);
    const slot = 7;
    await selectSlot(page, slot);
    const { pair, at } = pairOf(traces.part.gens[0], slot);
    assert.equal((await rowGenes(page, "offspring")).map((c) => c.text).join(""),
                 traces.part.gens[0].population[slot].chromosome);
    assert.equal((await rowGenes(page, "parent1")).length, 0);
    assert.ok((await page.textContent("#t0-made")).includes("(not in this trace)"));
    assert.equal(at, 0);
    assert.ok(pair);
    await press(page, "End");
    await expectGeneration(page, traces.part, 42);
    await press(page, "ArrowLeft");
    await expectGeneration(page, traces.part, 41);
    await selectSlot(page, slot);
    await expectIndividual(page, traces.part, 41, slot);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a PopSize 1000 trace of 200 generations opens and steps", async () => {
    const opened = await open(browser, pages.large);
    const { page } = opened;
    const firstDraw = await page.evaluate(() => window.sgaView.timings.firstDraw);
    const parse = await page.evaluate(() => window.sgaView.timings.parse);
    await expectGeneration(page, traces.large, 0);
    // Each step from the key press to the end of the frame that shows it, and the same for
    // a frame with nothing to do, for comparison.
    const frames = await page.evaluate(async () => {
      const painted = () => new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(resolve, 0)));
      const measure = async (action) => {
        const spent = [];
        for (let i = 0; i < 60; ++i) {
          await painted();
          const t0 = performance.now();
          action();
          await painted();
          spent.push(performance.now() - t0);
        }
        return spent;
      };
      const idle = await measure(() => {});
      const steps = await measure(() => document.dispatchEvent(
        new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
      return { idle, steps };
    });
    const renders = await page.evaluate(() => window.sgaView.timings.renders.slice(-60));
    await expectGeneration(page, traces.large, 60);
    await selectSlot(page, 501);
    await expectPanels(page, traces.large, 60, 501);
    await shoot(page, "large-g60", false);
    const sorted = (list) => [...list].sort((a, b) => a - b);
    const median = (list) => sorted(list)[Math.floor(list.length / 2)];
    timings.large = {
      page_bytes: fs.statSync(pages.large).size,
      first_draw_ms: Math.round(firstDraw),
      parse_ms: Math.round(parse),
      step_to_frame_ms: { median: +median(frames.steps).toFixed(1),
                          max: +Math.max(...frames.steps).toFixed(1) },
      idle_frame_ms: { median: +median(frames.idle).toFixed(1),
                       max: +Math.max(...frames.idle).toFixed(1) },
      step_script_ms: { median: +median(renders).toFixed(1), max: +Math.max(...renders).toFixed(1) },
    };
    expectQuiet(opened);
    await opened.context.close();
  });
} finally {
  if (browser) await browser.close().catch(() => {});
  await stopBrowser(child);
  // The browser's helper processes may still be writing into its profile for a moment after
  // it ended: retry, and never let a leftover profile in the build tree fail the test.
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.log("note: could not remove " + profile + ": " + error.message);
  }
}

fs.writeFileSync(path.join(work, "timings.json"), JSON.stringify(timings, null, 2) + "\n");
console.log("timings " + JSON.stringify(timings));
if (failures.length) {
  console.log(failures.length + " failed: " + failures.join("; "));
  process.exit(1);
}
