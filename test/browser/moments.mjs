// The moments the lesson's pages show (docs/lesson/*.md): which trace, which generation, step
// and individual, and which panels the text refers to. renderMoments draws each to a PNG and
// checks first that those panels are on the page and hold what they draw; docs/lesson/
// make-pictures writes them into docs/lesson, the browser test into the build tree.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { pathToFileURL } from "node:url";

// Traces by name: the options of sga-lab trace.
export const TRACES = {
  default: [],
  pmut1: ["--pmut", "1"],
  cliff: ["--seed", "21", "--generations", "0:20"],
  takeover: ["--pcross", "0", "--pmut", "0", "--tournament", "2", "--evals", "2000"],
  drift: ["--pcross", "0", "--pmut", "0", "--tournament", "1", "--evals", "20000"],
  sheet: ["--pop", "4", "--generations", "0:2", "--seed", "2"],
};

const LANDSCAPE = ["#t0-landscape circle.pt", "#t0-landscape .strip rect.bin"];
const INDIVIDUAL = ["#t0-genes .cells.offspring .gene", "#t0-tournaments .tournament li"];

// Each moment: the page (one trace, two, or the sheet), the keys pressed after it opened, the
// slot picked, what is shot (the viewport or one element) and the panels that must be there.
export const MOMENTS = [
  { name: "generation-0", traces: ["default"], keys: [],
    panels: [...LANDSCAPE, "#t0-landscape .counts text"] },
  { name: "generation-1", traces: ["default"], keys: ["ArrowRight"], slot: 4,
    panels: [...LANDSCAPE, ...INDIVIDUAL, "#t0-landscape circle.parent",
             "#t0-landscape line.descent"] },
  { name: "step-crossover", traces: ["default"], keys: [".", ".", "."],
    panels: [...LANDSCAPE, "#t0-steps .step-next", "#t0-genes .cells.unmutated .gene",
             "#t0-landscape circle.ghost", "#t0-landscape circle.parent"] },
  { name: "generation-10", traces: ["default"], keys: Array(10).fill("ArrowRight"), slot: 42,
    panels: [...LANDSCAPE, ...INDIVIDUAL, "#t0-landscape circle.parent"] },
  { name: "selection-10", traces: ["default"], keys: Array(10).fill("ArrowRight"),
    shot: "#t0-selection", panels: ["#t0-selection rect.bar", "#t0-selection polyline"] },
  { name: "generation-100", traces: ["default"], keys: ["End"],
    panels: [...LANDSCAPE, ...INDIVIDUAL] },
  { name: "gene-frequency", traces: ["default"], keys: ["End"], shot: "#t0-genes-map",
    panels: ["#t0-genes-map rect[data-gene]"] },
  { name: "diversity", traces: ["default"], keys: ["End"], shot: "#t0-diversity",
    panels: ["#t0-diversity polyline"] },
  { name: "two-runs", traces: ["default", "pmut1"], keys: Array(30).fill("ArrowRight"),
    panels: ["#overlay polyline", "#t1-landscape circle.pt"] },
  { name: "takeover-genes", traces: ["takeover"], keys: ["End"], shot: "#t0-genes-map",
    panels: ["#t0-genes-map rect[data-gene]"] },
  { name: "drift-genes", traces: ["drift"], keys: ["End"], shot: "#t0-genes-map",
    panels: ["#t0-genes-map rect[data-gene]"] },
  { name: "cliff", traces: ["cliff"], keys: Array(7).fill("ArrowRight").concat(["+"]),
    shot: "#t0-zoom", panels: ["#t0-zoom circle.pt", "#t0-landscape circle.pt"] },
  { name: "sheet", sheet: "sheet", viewport: { width: 1000, height: 1150 },
    panels: ["#worksheet td.work", "#answers td.work"] },
];

// Figures are shot whole: the plot with its caption.
async function target(page, selector) {
  return page.$(selector + " >> xpath=ancestor::figure[1]") || page.$(selector);
}

/// Writes the traces and pages into `work`, then every moment as `out/NAME.png`; returns the
/// files written. Throws when a panel a moment names is missing, hidden or empty, or when a
/// page logs an error or asks for anything but itself.
export async function renderMoments(browser, lab, work, out) {
  const sgaLab = (...args) => execFileSync(lab, args, { stdio: ["ignore", "ignore", "inherit"] });
  const traceFile = (name) => path.join(work, "moment-" + name + ".jsonl");
  for (const [name, options] of Object.entries(TRACES)) {
    sgaLab("trace", "--out", traceFile(name), ...options);
  }
  const written = [];
  for (const moment of MOMENTS) {
    const file = path.join(work, "moment-" + moment.name + ".html");
    if (moment.sheet) {
      sgaLab("view", "--sheet", traceFile(moment.sheet), "--out", file);
    } else {
      sgaLab("view", ...moment.traces.map(traceFile), "--out", file);
    }
    // Figures shot alone are drawn in one column, as wide as a page of text.
    const viewport = moment.viewport || (moment.shot ? { width: 720, height: 1000 }
                                                     : { width: 1280, height: 800 });
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    const url = pathToFileURL(file).href;
    page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("request", (request) => { if (request.url() !== url) problems.push(request.url()); });
    page.setDefaultTimeout(120000);
    await page.goto(url, { waitUntil: "load" });
    if (!moment.sheet) {
      await page.waitForFunction(() => window.sgaView && window.sgaView.timings.firstDraw);
    }
    for (const key of moment.keys || []) await page.keyboard.press(key);
    if (moment.slot !== undefined) {
      await page.fill("#t0-slot", String(moment.slot));
      await page.press("#t0-slot", "Enter");
      await page.evaluate(() => document.activeElement.blur());
    }
    for (const selector of moment.panels) {
      const shown = await page.$$eval(selector, (nodes) => nodes.filter((n) => {
        const r = n.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(n).visibility !== "hidden" &&
               n.style.display !== "none";
      }).length);
      assert.ok(shown > 0, moment.name + ": nothing shown for " + selector);
    }
    const png = path.join(out, moment.name + ".png");
    if (moment.shot) {
      await (await target(page, moment.shot)).screenshot({ path: png });
    } else {
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: png });
    }
    assert.deepEqual(problems, [], moment.name);
    written.push(png);
    await context.close();
  }
  return written;
}
