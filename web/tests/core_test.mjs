// The wasm's jobs against the native programs on the same inputs: after every step the image's
// bytes, and every text and file the step gives, must be the programs' own.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { before, describe, test } from "node:test";

import { WorkFolder, cpmText, firstDifference, loadCore, patternBytes, systemFile,
         IMAGE_SIZE, DIRECTORY_OFFSET } from "./native.mjs";

let newSession;
before(async () => {
  newSession = await loadCore();
});

const IMAGE = "disk.odi";

// One image twice: a file the native programs work on, and a session of the wasm.
class Twin {
  constructor() {
    this.work = new WorkFolder();
    this.session = newSession();
  }

  sameImage(step) {
    const difference = firstDifference(this.session.image(), this.work.read(IMAGE));
    assert.equal(difference, null, `after ${step}: the images differ at ${difference}`);
  }

  make(system, name = "system.bin", { answer } = {}) {
    this.work.write(name, system);
    const native = this.work.run("dsk_init", [IMAGE, name], answer ?? "");
    let result = this.session.make(IMAGE, name, system, false);
    if (result.asks) {
      assert.deepEqual(result.lines, native.out.slice(0, 1), "the question");
      if (answer !== "y") return { native, result };
      result = this.session.make(IMAGE, name, system, true);
      assert.deepEqual(result.lines, native.out.slice(1), `dsk_init ${name} after the question`);
    } else {
      assert.deepEqual(result.lines, native.out, `dsk_init ${name}`);
    }
    assert.equal(result.ok, native.status === 0);
    if (result.ok) this.sameImage(`dsk_init ${name}`);
    return { native, result };
  }

  open(bytes) {
    this.work.write(IMAGE, bytes);
    return this.session.open(IMAGE, bytes);
  }

  put(name, bytes) {
    const before = this.session.image();
    this.work.write(name, bytes);
    const native = this.work.run("dskput", [name, IMAGE]);
    const result = this.session.put(name, bytes);
    assert.deepEqual(result.lines, native.out, `dskput ${name}`);
    assert.equal(result.ok, native.status === 0, `dskput ${name}: status ${native.status}`);
    this.sameImage(`dskput ${name}`);
    if (!result.ok) {
      assert.equal(firstDifference(this.session.image(), before), null, `a failed put of ${name} changed the image`);
    }
    return result;
  }

  list() {
    const native = this.work.run("dskls", ["-l", IMAGE]);
    const listing = this.session.list();
    assert.deepEqual(listing.lines, native.out, "dskls -l");
    return listing;
  }

  check() {
    const native = this.work.run("dskcheck", [IMAGE]);
    const check = this.session.check();
    assert.deepEqual(check.lines, native.out, "dskcheck");
    assert.equal(check.clean, native.status === 0);
    return check;
  }

  // dskget -c (and -t) of every listed file, and the host names dskget gives them all.
  getAll() {
    const listing = this.session.list();
    for (const { name, index } of listing.files) {
      for (const text of [false, true]) {
        const native = this.work.run("dskget", text ? ["-c", "-t", IMAGE, name] : ["-c", IMAGE, name]);
        const got = this.session.get(index, text);
        if (native.status === 0) {
          assert.ok(got.ok, `get ${name}: ${got.lines}`);
          assert.equal(firstDifference(got.bytes, native.stdout), null, `dskget -c${text ? " -t" : ""} ${name}`);
        } else {
          assert.ok(!got.ok, `get ${name} succeeds where dskget fails: ${native.err}`);
          assert.deepEqual(got.lines, native.err.map((line) => line.replace(/^dskget: /, "")), `dskget ${name}`);
        }
      }
    }
    // The names dskget gives the files it copies (-v prints each path), fragments passed over.
    mkdirSync(this.work.file("got"), { recursive: true });
    const native = this.work.run("dskget", ["-v", "-f", "-C", "got", IMAGE]);
    const copied = native.out.map((path) => path.replace(/^got\//, ""));
    const readable = listing.all.filter(({ index }) => this.session.get(index, false).ok);
    assert.deepEqual(readable.map((file) => file.hostName), copied, "dskget's host names");
  }

  remove(names) {
    const listing = this.session.list();
    const indices = names.map((name) => listing.files.find((file) => file.name === name).index);
    const native = this.work.run("dskrm", [IMAGE, ...names]);
    const result = this.session.remove(indices);
    assert.equal(result.ok, native.status === 0, `dskrm ${names}: ${native.err}`);
    this.sameImage(`dskrm ${names.join(" ")}`);
  }

  done() {
    this.work.remove();
  }
}

// Puts, lists, checks, gets and removes on one image, a step at a time.
function session(steps) {
  return () => {
    const twin = new Twin();
    try {
      twin.make(systemFile());
      steps(twin);
    } finally {
      twin.done();
    }
  };
}

describe("the wasm's jobs do what the native programs do", () => {
  test("dsk_init: a system file, a short one, one that is no system (answered no and yes)", () => {
    const twin = new Twin();
    try {
      twin.make(systemFile(), "system.bin");
      twin.make(systemFile().slice(0, 100), "short.bin");
      twin.make(new Uint8Array(0), "empty.bin");
      twin.make(systemFile(0x00), "nosys.bin", { answer: "n" });
      twin.make(systemFile(0x31), "nosys.bin", { answer: "y" });
      // A longer file gives its first 20,480 bytes.
      twin.make(patternBytes(30000, 3).map((byte, index) => (index === 0 ? 0xc3 : byte)), "long.bin");
      twin.list();
      twin.check();
    } finally {
      twin.done();
    }
  });

  test("dskput: sizes at every record, block and entry edge, and the names dskput makes", session((twin) => {
    const files = [
      ["empty.bin", 0], ["one", 1], ["rec127.dat", 127], ["rec128.dat", 128], ["rec129.dat", 129],
      ["blk2047.dat", 2047], ["blk2048.dat", 2048], ["blk2049.dat", 2049],
      ["closing.ent", 16384 - 2047], ["entry.full", 16384], ["entry.over", 16385],
      ["longfilename.text", 40000], ["a.b.c.txt", 300], [".profile", 10], ["MiXeD.CaSe", 5],
      ["trailing.", 7], ["dir/inside.txt", 9],
    ];
    files.forEach(([name, size], index) => {
      const base = name.includes("/") ? name.split("/").pop() : name;
      if (name.includes("/")) mkdirSync(twin.work.file(name.split("/")[0]), { recursive: true });
      twin.put(name.includes("/") ? name : base, patternBytes(size, index + 1));
    });
    twin.put("text.txt", cpmText());
    twin.list();
    twin.check();
    twin.getAll();
  }));

  test("dskput of a name again replaces the file", session((twin) => {
    twin.put("readme.txt", patternBytes(5000, 1));
    twin.put("other.bin", patternBytes(3000, 2));
    twin.put("README.TXT", patternBytes(100, 3));
    twin.list();
    twin.check();
    twin.getAll();
  }));

  test("dskput: a full disk, a full directory and bad names fail, changing nothing", session((twin) => {
    twin.put("big.bin", patternBytes(780000, 1));
    twin.put("more.bin", patternBytes(20000, 2));
    twin.put("fits.bin", patternBytes(10000, 3));
    for (const name of ["a*b.txt", "what?.txt", "tab\t.txt"]) twin.put(name, patternBytes(10, 4));
    twin.list();
    twin.check();
  }));

  test("dskput: the 128th entry is the last", session((twin) => {
    for (let n = 0; n < 129; n++) twin.put(`f${n}.txt`, patternBytes(1 + n, n));
    twin.list();
    twin.check();
  }));

  test("dskrm: one file, several, every one", session((twin) => {
    ["a.txt", "b.txt", "c.txt", "d.txt", "e.txt"].forEach((name, index) => twin.put(name, patternBytes(3000 * (index + 1), index)));
    twin.remove(["B.TXT"]);
    twin.list();
    twin.remove(["A.TXT", "E.TXT"]);
    twin.check();
    twin.put("f.txt", patternBytes(9000, 9));
    twin.remove(["C.TXT", "D.TXT", "F.TXT"]);
    twin.list();
    twin.check();
  }));

  test("a read-only copy is not replaced", () => {
    const twin = new Twin();
    try {
      twin.make(systemFile());
      twin.put("keep.txt", patternBytes(3000, 1));
      const bytes = twin.session.image();
      bytes[DIRECTORY_OFFSET + 9] |= 0x80;  // the read-only bit of its extension
      assert.ok(twin.open(bytes).ok);
      twin.put("keep.txt", patternBytes(100, 2));
      twin.list();
    } finally {
      twin.done();
    }
  });

  test("a random session of puts and removes, the same as the programs' at every step", session((twin) => {
    let seed = 12345;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const names = ["a.txt", "b.bin", "c.com", "d", "e.dat", "f.txt", "longname.ext", "g.b"];
    for (let step = 0; step < 60; step++) {
      const listing = twin.session.list();
      if (listing.files.length > 0 && random(4) === 0) {
        const chosen = listing.files.filter(() => random(3) === 0).map((file) => file.name);
        if (chosen.length > 0) twin.remove([...new Set(chosen)]);
      } else {
        const size = random(5) === 0 ? random(200000) : random(40000);
        twin.put(names[random(names.length)], patternBytes(size, step));
      }
      twin.list();
      twin.check();
    }
    twin.getAll();
  }));
});

// An image made and filled by the native programs, then changed by hand in its directory.
function damaged(change) {
  const work = new WorkFolder({ "system.bin": systemFile(), "a.txt": patternBytes(5000, 1),
                                "b.bin": patternBytes(20000, 2), "c.txt": cpmText() });
  work.run("dsk_init", [IMAGE, "system.bin"]);
  for (const name of ["a.txt", "b.bin", "c.txt"]) work.run("dskput", [name, IMAGE]);
  const bytes = work.read(IMAGE);
  work.remove();
  const entry = (index) => DIRECTORY_OFFSET + 32 * index;
  return change(bytes, entry);
}

describe("damaged images read as the native programs read them", () => {
  const cases = {
    "a block outside the data blocks": (bytes, entry) => { bytes[entry(0) + 16] = 400 & 0xff; bytes[entry(0) + 17] = 400 >> 8; return bytes; },
    "a block listed twice": (bytes, entry) => { bytes[entry(1) + 16] = bytes[entry(0) + 16]; return bytes; },
    "a status no entry has": (bytes, entry) => { bytes[entry(5)] = 0x40; return bytes; },
    "a lower-case name and a dot in one": (bytes, entry) => { bytes[entry(0) + 1] = 0x61; bytes[entry(2) + 3] = 0x2e; return bytes; },
    "too many records": (bytes, entry) => { bytes[entry(2) + 15] = 0x90; return bytes; },
    "an image cut inside its files": (bytes) => bytes.slice(0, 30000),
    "an image longer than a disk": (bytes) => { const longer = new Uint8Array(IMAGE_SIZE + 100); longer.set(bytes); return longer; },
  };
  for (const [name, change] of Object.entries(cases)) {
    test(name, () => {
      const twin = new Twin();
      try {
        const opened = twin.open(damaged(change));
        assert.ok(opened.ok, opened.lines.join("; "));
        twin.list();
        twin.check();
        twin.getAll();
      } finally {
        twin.done();
      }
    });
  }

  test("an image shorter than its directory is not opened, and the image before stays", () => {
    const twin = new Twin();
    try {
      twin.make(systemFile());
      twin.put("keep.txt", patternBytes(100, 1));
      const before = twin.session.image();
      for (const length of [0, 1000, 24575]) {
        twin.work.write("short.odi", new Uint8Array(length));
        const native = twin.work.run("dskls", ["-l", "short.odi"]);
        const opened = twin.session.open("short.odi", new Uint8Array(length));
        assert.ok(!opened.ok);
        assert.deepEqual(opened.lines, native.err.map((line) => line.replace(/^dskls: /, "")));
      }
      assert.equal(firstDifference(twin.session.image(), before), null);
      twin.list();
    } finally {
      twin.done();
    }
  });
});
