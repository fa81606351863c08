// Pages of `sga-lab report` in the installed headless Chromium: they load from disk without a
// console error or a network request, every table holds what the subcommands' files hold, every
// number of a conclusion is its row's, the tables sort, the pictures switch size, and text from
// the files (a directory named with markup) stays text.
//
//   node report.test.mjs --lab PATH/sga-lab --work DIR [--chromium PATH]
//
// Screenshots (narrow, wide, grey) are left in DIR.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { checker, openPage, startBrowser, stopBrowser } from "./browser.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const lab = option("--lab");
const work = path.resolve(option("--work", "report-test"));
const browserPath = option("--chromium", process.env.SGA_CHROMIUM || "/usr/bin/chromium");
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

function sgaLab(...args) {
  execFileSync(lab, args, { stdio: ["ignore", "ignore", "inherit"] });
}

// RFC 4180 records, as the analyses write them.
function parseCsv(text) {
  const records = [];
  let record = [];
  let field = "";
  let quoted = false;
  for (let k = 0; k < text.length; ++k) {
    const c = text[k];
    if (quoted) {
      if (c !== '"') field += c;
      else if (text[k + 1] === '"') { field += '"'; ++k; } else quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === ",") { record.push(field); field = ""; }
    else if (c === "\n") { record.push(field); records.push(record); record = []; field = ""; }
    else field += c;
  }
  if (field !== "" || record.length) { record.push(field); records.push(record); }
  return records;
}

// A full-factorial study in a directory whose name is markup, so that the page must escape it.
const name = "study <img src=x onerror=alert(1)> & \"quotes\"";
const study = path.join(work, name);
sgaLab("run", "--out", study, "--pop", "20,50", "--evals", "2000", "--pmut", "1,2,10",
       "--crossover", "uniform,two-point", "--seeds", "1:10", "--quiet");
// First the page beside the study, before any analysis file exists: every table is embedded.
const outside = path.join(work, "outside.html");
sgaLab("report", study, "--out", outside);
// Then the subcommands' own files, and the page in the directory, which links them.
sgaLab("summary", study, "--quiet");
for (const factor of ["PopSize", "Crossover", "Pmut"]) {
  sgaLab("compare", study, "--factor", factor, "--quiet");
}
sgaLab("rank", study, "--quiet");
sgaLab("anytime", study, "--quiet");
sgaLab("effects", study, "--quiet");
sgaLab("report", study);
const inside = path.join(study, "report.html");
// A tuning, which ends with its ablation from the default to the elite.
const tuning = path.join(work, "tuning");
sgaLab("tune", "--out", tuning, "--max-runs", "200", "--evals", "500", "--test-runs", "20",
       "--quiet");
sgaLab("report", tuning);
// Three tunings of a study.
const tunings = path.join(work, "tunings");
sgaLab("tune", "--out", tunings, "--repeat", "3", "--max-runs", "200", "--evals", "500",
       "--test-runs", "20", "--quiet");
sgaLab("report", tunings);
const tuningFiles = ["race.csv", "configurations.csv", "elites.csv", "test.csv", "ablation.csv"];
const again = path.join(work, "again.html");
fs.copyFileSync(inside, again);
sgaLab("report", study);

const failures = [];
const check = checker(failures);

async function open(browser, file, viewport = { width: 1400, height: 1000 }) {
  return openPage(browser, file, viewport, () => window.sgaReport && window.sgaReport.ready);
}

function expectQuiet(opened) {
  assert.deepEqual(opened.problems, [], "console errors");
  assert.deepEqual(opened.requests.filter((u) => u !== opened.url), [], "network requests");
}

const expectedFiles = ["summary.csv", "compare-PopSize.csv", "compare-Crossover.csv",
                       "compare-Pmut.csv", "rank.csv",
                       "targets.csv", "budgets.csv", "ecdf.csv", "effects.csv"];

// Every table of the page against the file of its name in `dir`, cell by cell.
async function expectTablesEqualFiles(page, dir = study, files = expectedFiles) {
  const tables = await page.$$eval("table.data", (nodes) => nodes.map((table) => ({
    file: table.dataset.file,
    rows: [...table.rows].map((row) => [...row.cells].map((cell) => cell.textContent)),
  })));
  assert.deepEqual(tables.map((t) => t.file).sort(), [...files].sort());
  for (const table of tables) {
    const csv = parseCsv(fs.readFileSync(path.join(dir, table.file), "utf8"));
    assert.deepEqual(table.rows, csv, table.file);
  }
}

// Every number a conclusion quotes against its row of the file in `dir`; the rows seen.
async function expectConclusionsAreRows(page, dir) {
  const sentences = await page.$$eval("ul.conclusions li", (nodes) => nodes.map((li) => ({
    file: li.dataset.file, row: Number(li.dataset.row), text: li.textContent,
    values: [...li.querySelectorAll("data")].map((d) => ({
      column: d.dataset.column, value: d.getAttribute("value"), shown: d.textContent })),
  })));
  assert.ok(sentences.length > 0);
  const rowsSeen = new Set();
  for (const sentence of sentences) {
    const csv = parseCsv(fs.readFileSync(path.join(dir, sentence.file), "utf8"));
    const row = csv[sentence.row];
    assert.ok(row, sentence.text);
    rowsSeen.add(sentence.file + ":" + sentence.row);
    assert.ok(sentence.values.length >= 3, sentence.text);
    for (const value of sentence.values) {
      const column = csv[0].indexOf(value.column);
      assert.ok(column >= 0, value.column);
      assert.equal(value.value, row[column], sentence.text + " / " + value.column);
      if (value.column.endsWith("Crossover")) {
        assert.equal(value.shown, { 0: "uniform", 1: "two-point" }[value.value] || value.value);
      } else if (value.value !== "" && !Number.isNaN(Number(value.value))) {
        // The cell rounded at the last digit shown.
        const [mantissa, exponent] = value.shown.split("e");
        const decimals = (mantissa.split(".")[1] || "").length;
        const unit = Math.pow(10, -decimals + Number(exponent || 0));
        assert.ok(Math.abs(Number(value.shown) - Number(value.value)) <= unit / 2 * (1 + 1e-9),
                  sentence.text + ": " + value.shown + " for " + value.value);
      }
    }
  }
  return rowsSeen;
}

const { child, endpoint, profile } = await startBrowser(browserPath, work);
let browser;
try {
  browser = await chromium.connectOverCDP(endpoint);

  await check("the same directory gives the same page", async () => {
    assert.ok(fs.readFileSync(inside).equals(fs.readFileSync(again)));
  });

  await check("the page beside the study: quiet, its tables the files, all embedded", async () => {
    const opened = await open(browser, outside);
    const { page } = opened;
    await expectTablesEqualFiles(page);
    const links = await page.$$eval("#files a.file", (nodes) => nodes.map((a) => ({
      text: a.textContent, href: a.getAttribute("href"), download: a.getAttribute("download"),
    })));
    for (const file of expectedFiles) {
      const link = links.find((l) => l.text === file);
      assert.ok(link && link.download === file && link.href.startsWith("data:text/csv"), file);
      const embedded = decodeURIComponent(link.href.slice(link.href.indexOf(",") + 1));
      assert.equal(embedded, fs.readFileSync(path.join(study, file), "utf8"), file);
    }
    const finalLink = links.find((l) => l.text === "final.csv");
    assert.equal(decodeURIComponent(finalLink.href), name + "/final.csv");
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("the page in the study: quiet, text escaped, files linked by name", async () => {
    const opened = await open(browser, inside);
    const { page } = opened;
    assert.equal(await page.title(), "Study " + name);
    assert.equal(await page.$$eval("img", (nodes) => nodes.length), 0);
    assert.equal(await page.$eval("h1", (h) => h.textContent), "Study " + name);
    await expectTablesEqualFiles(page);
    const links = await page.$$eval("#files a.file", (nodes) => nodes.map((a) => ({
      text: a.textContent, href: a.getAttribute("href"), download: a.getAttribute("download"),
    })));
    for (const file of ["final.csv", "runs.csv", "manifest.json", ...expectedFiles]) {
      const link = links.find((l) => l.text === file);
      assert.ok(link, file);
      assert.equal(link.href, file, file);
      assert.equal(link.download, null, file);
    }
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("every number of a conclusion is its row's", async () => {
    const opened = await open(browser, inside);
    const rowsSeen = await expectConclusionsAreRows(opened.page, study);
    // One sentence per test of the comparisons and per configuration of the ranking.
    for (const file of ["compare-PopSize.csv", "compare-Crossover.csv", "compare-Pmut.csv",
                        "rank.csv"]) {
      const rows = parseCsv(fs.readFileSync(path.join(study, file), "utf8")).length - 1;
      for (let r = 1; r <= rows; ++r) assert.ok(rowsSeen.has(file + ":" + r), file + " row " + r);
    }
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a tuning's page: quiet, its tables and conclusions the tuning's files", async () => {
    const opened = await open(browser, path.join(tuning, "report.html"));
    await expectTablesEqualFiles(opened.page, tuning, tuningFiles);
    const rowsSeen = await expectConclusionsAreRows(opened.page, tuning);
    const elites = parseCsv(fs.readFileSync(path.join(tuning, "test.csv"), "utf8"));
    for (let r = 1; r < elites.length; ++r) {
      assert.equal(rowsSeen.has("test.csv:" + r), elites[r][0] !== "default", "test.csv row " + r);
    }
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("a study of tunings: quiet, its tables and conclusions its files", async () => {
    const opened = await open(browser, path.join(tunings, "report.html"));
    await expectTablesEqualFiles(opened.page, tunings, ["repetitions.csv", "elites-summary.csv",
                                                        "test-summary.csv", "ablation-summary.csv"]);
    const rowsSeen = await expectConclusionsAreRows(opened.page, tunings);
    for (let r = 1; r <= 3; ++r) assert.ok(rowsSeen.has("repetitions.csv:" + r), "repetition " + r);
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("tables sort by a column, both ways", async () => {
    const opened = await open(browser, inside);
    const { page } = opened;
    const column = async (id, header) => page.$eval("#" + id, (table, name) => {
      const k = [...table.tHead.rows[0].cells].findIndex((c) => c.textContent === name);
      return [...table.tBodies[0].rows].map((row) => row.cells[k].textContent);
    }, header);
    const button = (id, header) => page.locator("#" + id + " thead th button", { hasText: header })
      .filter({ hasText: new RegExp("^" + header + "$") });
    await button("table-summary-csv", "fbest_median").click();
    const up = (await column("table-summary-csv", "fbest_median")).map(Number);
    assert.deepEqual(up, [...up].sort((a, b) => a - b));
    await button("table-summary-csv", "fbest_median").click();
    const down = (await column("table-summary-csv", "fbest_median")).map(Number);
    assert.deepEqual(down, [...up].reverse());
    // ERT holds inf, which sorts above every number.
    await button("table-summary-csv", "ert").click();
    const ert = await column("table-summary-csv", "ert");
    assert.equal(ert[ert.length - 1], "inf");
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("pictures switch between their sizes; hidden columns show on demand", async () => {
    const opened = await open(browser, inside);
    const { page } = opened;
    const widths = async () => page.$$eval("figure.picture", (figures) => figures.map((f) =>
      [...f.querySelectorAll("svg")].map((svg) => svg.getBoundingClientRect().width)));
    const names = await page.$$eval("figure.picture", (figures) => figures.map((f) => f.id));
    for (const picture of ["convergence", "final-regret", "hits-ecdf", "anytime", "fixed-budget",
                           "sweep", "heatmap", "critical-difference", "effects"]) {
      assert.ok(names.includes("picture-" + picture), picture);
    }
    const small = await widths();
    for (const [one, two] of small) assert.ok(one > 300 && two === 0, "one column: " + one + ", " + two);
    await page.check("input[name=picture-size][value='1']");
    const large = await widths();
    for (const [one, two] of large) assert.ok(one === 0 && two > 600, "two columns: " + one + ", " + two);
    const hidden = await page.$eval("#table-summary-csv td.same", (td) => getComputedStyle(td).display);
    assert.equal(hidden, "none");
    await page.check("input.all-columns[data-table='table-summary-csv']");
    assert.equal(await page.$eval("#table-summary-csv td.same", (td) => getComputedStyle(td).display),
                 "table-cell");
    expectQuiet(opened);
    await opened.context.close();
  });

  await check("screenshots: narrow, wide and grey, and a tuning's narrow", async () => {
    for (const [shot, width, grey, file] of [["narrow", 420, false, inside],
                                             ["wide", 1400, false, inside],
                                             ["grey", 1000, true, inside],
                                             ["tuning-narrow", 420, false,
                                              path.join(tuning, "report.html")]]) {
      const opened = await open(browser, file, { width, height: 900 });
      if (grey) await opened.page.addStyleTag({ content: "html { filter: grayscale(1); }" });
      await opened.page.screenshot({ path: path.join(work, shot + ".png"), fullPage: true });
      // Nothing wider than the window but the tables, which scroll in their own box.
      const overflow = await opened.page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(overflow <= width, shot + ": the page is " + overflow + " px wide");
      expectQuiet(opened);
      await opened.context.close();
    }
  });
} finally {
  if (browser) await browser.close().catch(() => {});
  await stopBrowser(child);
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.log("note: could not remove " + profile + ": " + error.message);
  }
}

if (failures.length) {
  console.log(failures.length + " failed: " + failures.join("; "));
  process.exit(1);
}
