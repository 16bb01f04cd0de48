// What both web tests share: the native programs (built by the default preset, or the build
// ODI_NATIVE_DIR names) run on files in a work folder, the wasm's loader, and the fixtures.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const WEB_DIR = dirname(dirname(fileURLToPath(import.meta.url)));
export const SOURCE_DIR = dirname(WEB_DIR);
const NATIVE_DIR = process.env.ODI_NATIVE_DIR || join(SOURCE_DIR, "build", "default");
const require = createRequire(import.meta.url);

export const IMAGE_SIZE = 819200;
export const SYSTEM_AREA_SIZE = 20480;
export const DIRECTORY_OFFSET = SYSTEM_AREA_SIZE;

export function nativeProgram(name) {
  const path = join(NATIVE_DIR, name);
  if (!existsSync(path)) {
    throw new Error(`${path} is not built: build the native programs first (cmake --workflow --preset default)`);
  }
  return path;
}

// A folder of the test's own; `files` maps names to contents.
export class WorkFolder {
  constructor(files = {}) {
    this.path = mkdtempSync(join(tmpdir(), "odi-web-test-"));
    for (const [name, bytes] of Object.entries(files)) this.write(name, bytes);
  }
  file(name) {
    return join(this.path, name);
  }
  write(name, bytes) {
    writeFileSync(this.file(name), bytes);
    return this.file(name);
  }
  read(name) {
    return new Uint8Array(readFileSync(this.file(name)));
  }
  // Runs a native program in the folder: { status, stdout (bytes), out (text lines), err }.
  // The banner of dsk_init and dskput (two lines) is left out of `out`.
  run(program, args, input = "") {
    const result = spawnSync(nativeProgram(program), args, { cwd: this.path, input, maxBuffer: 1 << 26 });
    const text = result.stdout.toString("utf8");
    let out = text === "" ? [] : text.replace(/\n$/, "").split("\n");
    if (program === "dsk_init" || program === "dskput") out = out.slice(2);
    // A terminal's bell after "Disk full !": the page shows the words alone.
    out = out.map((line) => line.replace(/\x07$/, ""));
    const errText = result.stderr.toString("utf8");
    const err = errText === "" ? [] : errText.replace(/\n$/, "").split("\n");
    return { status: result.status, stdout: new Uint8Array(result.stdout), out, err };
  }
  remove() {
    rmSync(this.path, { recursive: true, force: true });
  }
}

// The wasm with the jobs, as the page runs it: a fresh session on each call.
export async function loadCore() {
  const coreJs = process.env.ODI_CORE_JS || join(SOURCE_DIR, "build", "web", "web", "odi-core.js");
  const wasm = process.env.ODI_CORE_WASM || coreJs.replace(/\.js$/, ".wasm");
  const createOdiCore = require(coreJs);
  const { OdiSession } = require(join(WEB_DIR, "odi.js"));
  const core = await createOdiCore({ wasmBinary: readFileSync(wasm) });
  return () => new OdiSession(core);
}

// Bytes that show where they came from: `size` bytes of a sequence seeded by `seed`.
export function patternBytes(size, seed) {
  const bytes = new Uint8Array(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

// A system file: the jump first, as a system's is.
export function systemFile(first = 0xc3) {
  const bytes = patternBytes(SYSTEM_AREA_SIZE, 7);
  bytes[0] = first;
  return bytes;
}

// CP/M text: CR LF line ends, a lone CR and LF, then the end-of-file mark and bytes after it.
export function cpmText() {
  return new Uint8Array(Buffer.from("first line\r\nsecond\rthird\nlast line\r\n\x1aafter the mark\r\n", "latin1"));
}

// Where two byte arrays first differ, for a failed comparison to name: "offset N (in the
// directory, entry E)" or "offset N (block B)"; null when they are equal.
export function firstDifference(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i++) {
    if (a[i] !== b[i]) return `offset ${i}${where(i)}: ${a[i]} against ${b[i]}`;
  }
  if (a.length !== b.length) return `lengths ${a.length} against ${b.length}`;
  return null;
}

function where(offset) {
  if (offset < SYSTEM_AREA_SIZE) return " (system area)";
  if (offset < SYSTEM_AREA_SIZE + 4096) return ` (directory entry ${Math.floor((offset - SYSTEM_AREA_SIZE) / 32)})`;
  return ` (block ${Math.floor((offset - SYSTEM_AREA_SIZE) / 2048)})`;
}
