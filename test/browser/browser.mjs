// Headless Chromium for the browser tests and the lesson's pictures: started with its own
// profile under the work directory and stopped by its process id.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The browser, started here and stopped by its process id.
export function startBrowser(browserPath, work) {
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  const args = ["--headless=new", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update",
                "--hide-scrollbars", "--force-color-profile=srgb", "about:blank"];
  if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
  const child = spawn(browserPath, args, { stdio: ["ignore", "ignore", "pipe"] });
  return new Promise((resolve, reject) => {
    let seen = "";
    const timeout = setTimeout(() => reject(new Error("chromium did not start:\n" + seen)),
                               60000);
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error("chromium ended with " + code + ":\n" + seen)));
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      const match = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timeout);
        child.removeAllListeners("exit");
        resolve({ child, endpoint: match[1], profile });
      }
    });
  });
}

export async function stopBrowser(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  process.kill(child.pid, "SIGTERM");
  const late = setTimeout(() => process.kill(child.pid, "SIGKILL"), 10000);
  await ended;
  clearTimeout(late);
}

// Runs the named checks one after another, printing "ok" or "not ok" for each; `failures`
// collects the names of those that threw.
export function checker(failures) {
  return async function check(name, body) {
    try {
      await body();
      console.log("ok - " + name);
    } catch (error) {
      failures.push(name);
      console.log("not ok - " + name + "\n" + (error.stack || error));
    }
  };
}

// Opens `file` in a fresh page, recording console errors, page errors, dialogs and every
// request, and waits until `ready` (run in the page) is true.
export async function openPage(browser, file, viewport, ready) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  const url = pathToFileURL(file).href;
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(message.type() + ": " + message.text());
    }
  });
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("request", (request) => requests.push(request.url()));
  page.on("dialog", (dialog) => {
    problems.push("dialog: " + dialog.message());
    dialog.dismiss();
  });
  // Generous limits: the machine may be busy with other tests.
  page.setDefaultTimeout(120000);
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(ready);
  return { context, page, problems, requests, url };
}
