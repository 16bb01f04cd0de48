// The page's side of `bench/run web`, in headless Chromium: its load until it is ready against
// an empty page's load, and its jobs for "new image, put the files, list, check", timed inside
// the page. Prints the medians (milliseconds) as JSON.
// Usage: node bench/web.mjs PAGE EMPTY_PAGE SYSTEM_FILE RUNS FILE...
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { pathToFileURL } from "node:url";

import { Browser } from "../web/tests/chromium.mjs";

const [page, emptyPage, systemFile, runsText, ...files] = process.argv.slice(2);
const runs = Number(runsText);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const { browser, page: tab } = await Browser.launch();
try {
  // Loads, taking turns: from the start of the navigation to the empty page's load event, and
  // to the moment the page is ready for work (its wasm started, its controls live).
  const pageLoads = [];
  const emptyLoads = [];
  for (let run = 0; run < runs; run++) {
    await tab.navigate(pathToFileURL(emptyPage).href);
    emptyLoads.push(await tab.evaluate(`new Promise((resolve) => {
      const done = () => resolve(performance.getEntriesByType("navigation")[0].loadEventEnd);
      if (performance.getEntriesByType("navigation")[0].loadEventEnd > 0) done(); else addEventListener("load", () => setTimeout(done));
    })`));
    await tab.navigate(pathToFileURL(page).href);
    await tab.until("document.documentElement.dataset.ready === 'true'");
    pageLoads.push(await tab.evaluate("window.odiPage.readyAt"));
  }

  // The jobs, each run on a new image, the bytes in hand before the clock starts.
  const inputs = files.map((file) => ({ name: basename(file), bytes: readFileSync(file).toString("base64") }));
  const system = readFileSync(systemFile).toString("base64");
  await tab.evaluate(`(() => {
    const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    window.benchFiles = ${JSON.stringify(inputs)}.map((file) => ({ name: file.name, bytes: decode(file.bytes) }));
    window.benchSystem = decode(${JSON.stringify(system)});
  })()`);
  const jobs = [];
  for (let run = 0; run < runs; run++) {
    jobs.push(await tab.evaluate(`(async () => {
      document.querySelector("#messages").replaceChildren();
      const start = performance.now();
      if (!(await odiPage.makeImage("system.bin", benchSystem))) throw new Error("no image made");
      if (odiPage.addFiles(benchFiles) !== benchFiles.length) throw new Error("not every file put");
      const took = performance.now() - start;
      const rows = document.querySelectorAll("#files tbody tr").length;
      const verdict = document.querySelector("#check").lastElementChild.textContent;
      if (rows !== benchFiles.length || !verdict.endsWith(": clean")) throw new Error(rows + " rows, " + verdict);
      return took;
    })()`));
  }
  console.log(JSON.stringify({ pageLoad: median(pageLoads), emptyLoad: median(emptyLoads), jobs: median(jobs) }));
} finally {
  await browser.close();
}
