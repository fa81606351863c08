// Draws the lesson's moments (moments.mjs) into a directory, docs/lesson by default.
//
//   node pictures.mjs --lab PATH/sga-lab --out DIR [--chromium PATH]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startBrowser, stopBrowser } from "./browser.mjs";
import { renderMoments } from "./moments.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const lab = path.resolve(option("--lab"));
const out = path.resolve(option("--out"));
const browserPath = option("--chromium", process.env.SGA_CHROMIUM || "/usr/bin/chromium");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "sga-lesson-pictures-"));
const { child, endpoint } = await startBrowser(browserPath, work);
let browser;
try {
  browser = await chromium.connectOverCDP(endpoint);
  for (const file of await renderMoments(browser, lab, work, out)) console.log(file);
} finally {
  if (browser) await browser.close().catch(() => {});
  await stopBrowser(child);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
