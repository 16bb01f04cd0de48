// The README's picture of the page: headless Chromium opens odi-tools.html from disk, makes a
// new image from a placeholder system area, adds a few files through the page's own controls
// and takes the page as it then is.
// Usage: node web/screenshot.mjs PAGE OUTPUT.png
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { Browser } from "./tests/chromium.mjs";

const [page, output] = process.argv.slice(2);
const examples = join(dirname(dirname(fileURLToPath(import.meta.url))), "examples");
const work = mkdtempSync(join(tmpdir(), "odi-screenshot-"));
const file = (name, bytes) => {
  writeFileSync(join(work, name), bytes);
  return join(work, name);
};
const system = new Uint8Array(20480);
system[0] = 0xc3;
const text = (size) => Buffer.from("ORION disk image tools. ".repeat(Math.ceil(size / 24)).slice(0, size));

const { browser, page: tab } = await Browser.launch();
try {
  await tab.send("Emulation.setDeviceMetricsOverride", { width: 760, height: 900, deviceScaleFactor: 1, mobile: false });
  await tab.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value: "light" }] });
  await tab.navigate(pathToFileURL(page).href);
  await tab.until("document.documentElement.dataset.ready === 'true'");
  await tab.setFiles("#system-file", [file("system.bin", system)]);
  await tab.until("document.querySelector('#summary').textContent");
  await tab.setFiles("#add-files", [join(examples, "hello.txt"), file("readme.txt", text(5000)),
    file("game.com", text(23000)), file("basic.bas", text(1700)), file("notes.doc", text(40960))]);
  await tab.until("document.querySelectorAll('#files tbody tr').length === 5");
  await tab.evaluate(`document.querySelector('#files tr[data-name="NOTES.DOC"] input').checked = true`);
  const height = await tab.evaluate("Math.ceil(document.querySelector('#messages-section').getBoundingClientRect().bottom) + 8");
  const { data } = await tab.send("Page.captureScreenshot", { format: "png", clip: { x: 0, y: 0, width: 760, height, scale: 1 }, captureBeyondViewport: true });
  writeFileSync(output, Buffer.from(data, "base64"));
  console.log(`${output}: ${readFileSync(output).length} bytes`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
