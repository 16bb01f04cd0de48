// Makes odi-tools.html: the page's template with its style and one script (the wasm's bytes in
// base64, the wasm's loader, then the page's own parts) written into it, and a Content-Security-Policy
// that lets that script and that style run and nothing else: no request leaves the page.
// Usage: node build_page.mjs SOURCE_DIR CORE_JS CORE_WASM VERSION OUTPUT
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { join } from "node:path";

const [sourceDir, coreJs, coreWasm, version, output] = process.argv.slice(2);
const read = (path) => readFileSync(path, "utf8");
const LIMIT = 200 * 1024;

const style = read(join(sourceDir, "page.css"));
const wasm = `const ODI_CORE_WASM = "${readFileSync(coreWasm).toString("base64")}";`;
const script = [wasm, read(coreJs), ...["odi.js", "zip.js", "page.js"].map((part) => read(join(sourceDir, part)))]
  .join("\n")
  // A "</script" inside the script would end it early.
  .replace(/<\/(script)/gi, "<\\/$1");
const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
const policy = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  "img-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const page = read(join(sourceDir, "page.html"))
  .replaceAll("@VERSION@", version)
  .replace("@CSP@", policy)
  .replace("@STYLE@", () => style)
  .replace("@SCRIPT@", () => script);
const size = Buffer.byteLength(page, "utf8");
if (size > LIMIT) {
  console.error(`odi-tools.html: ${size} bytes, more than ${LIMIT}`);
  process.exit(1);
}
writeFileSync(`${output}.new`, page);
renameSync(`${output}.new`, output);
