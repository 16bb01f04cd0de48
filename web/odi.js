// The family's jobs for a script: a session over the wasm (web_session.cpp) that hands bytes in
// and takes bytes and texts out. No page in here: the page and the Node tests both use it.
"use strict";

const JOB_DONE = 0;
const JOB_FAILED = 1;
const JOB_ASKS = 2;

const SYSTEM_AREA_SIZE = 20480;
const IMAGE_SIZE = 819200;

// The most the page takes as an image: what an image in memory may grow to.
const MEMORY_IMAGE_LIMIT = 64 * 1024 * 1024;

class OdiSession {
  constructor(core) {
    this.core = core;
    this.handle = core._odi_session_new();
  }

  // Runs one export with `bytes` as its input and the strings as its arguments.
  call(name, bytes, ...args) {
    const core = this.core;
    if (bytes) {
      const at = core._odi_input(this.handle, bytes.length);
      core.HEAPU8.set(bytes, at);
    }
    const held = [];
    const values = args.map((arg) => {
      if (typeof arg !== "string") return arg;
      const size = core.lengthBytesUTF8(arg) + 1;
      const at = core._malloc(size);
      core.stringToUTF8(arg, at, size);
      held.push(at);
      return at;
    });
    try {
      return core["_" + name](this.handle, ...values);
    } finally {
      held.forEach((at) => core._free(at));
    }
  }

  // The job's lines, without their newlines.
  lines() {
    const text = this.core.UTF8ToString(this.core._odi_text(this.handle));
    return text === "" ? [] : text.replace(/\n$/, "").split("\n");
  }

  hasImage() {
    return this.core._odi_has_image(this.handle) !== 0;
  }

  // A copy of the image's bytes.
  image() {
    const at = this.core._odi_image(this.handle);
    return this.core.HEAPU8.slice(at, at + this.core._odi_image_size(this.handle));
  }

  // Each job returns { ok, lines } (make also `asks`): lines are the program's own texts.
  open(name, bytes) {
    const status = this.call("odi_open", bytes, name);
    return { ok: status === JOB_DONE, lines: this.lines() };
  }

  make(imageName, systemName, systemBytes, confirmed) {
    const status = this.call("odi_make", systemBytes, imageName, systemName, confirmed ? 1 : 0);
    return { ok: status === JOB_DONE, asks: status === JOB_ASKS, lines: this.lines() };
  }

  put(hostName, bytes) {
    const status = this.call("odi_put", bytes, hostName);
    return { ok: status === JOB_DONE, lines: this.lines() };
  }

  // `chosen`: the catalog indices of the files to erase.
  remove(chosen) {
    const flags = new Uint8Array(128);
    chosen.forEach((index) => (flags[index] = 1));
    const status = this.call("odi_remove", flags);
    return { ok: status === JOB_DONE, lines: this.lines() };
  }

  // dskls -l: { files: [{ index, name, size, blocks, attributes, line, hostName }], summary,
  // lines, all }. `index` is the file's in the catalog, which get and remove take; `all` is
  // every file of the catalog, fragments (which the listing leaves out) too, as { index, hostName }.
  list() {
    this.call("odi_list", null);
    const lines = this.lines();
    const summary = lines.pop();
    this.call("odi_host_names", null);
    const all = this.lines().map((hostName, index) => ({ index, hostName }));
    const listed = all.filter(({ index }) => this.core._odi_listed(this.handle, index) !== 0);
    const files = lines.map((line, at) => {
      const [, size, blocks, attributes, name] = /^ *(\d+) +(\d+) (\S{3}) (.*)$/.exec(line);
      return { index: listed[at].index, name, size: Number(size), blocks: Number(blocks),
               attributes, line, hostName: listed[at].hostName };
    });
    return { files, summary, lines: lines.concat([summary]), all };
  }

  // dskcheck: { problems, lines } (the verdict last).
  check() {
    const problems = this.call("odi_check", null);
    return { problems, clean: problems === 0, lines: this.lines() };
  }

  // dskget -c (-t with `text`) of the catalog's file `index`: { ok, bytes, lines }.
  get(index, text) {
    const status = this.call("odi_get", null, index, text ? 1 : 0);
    if (status !== JOB_DONE) return { ok: false, lines: this.lines() };
    const at = this.core._odi_output(this.handle);
    const bytes = this.core.HEAPU8.slice(at, at + this.core._odi_output_size(this.handle));
    return { ok: true, bytes, lines: [] };
  }
}

if (typeof module === "object" && module.exports) {
  module.exports = { OdiSession, MEMORY_IMAGE_LIMIT, SYSTEM_AREA_SIZE, IMAGE_SIZE };
}
