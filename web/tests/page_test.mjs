// The real page in headless Chromium, opened from file:// and used through its handles (#image-file,
// #files, #messages, ...) as a user or a script would: what it shows and what it downloads must
// be what the native programs print and make from the same inputs, and no request may leave it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { Browser } from "./chromium.mjs";
import { WorkFolder, cpmText, firstDifference, patternBytes, systemFile, DIRECTORY_OFFSET,
         SOURCE_DIR } from "./native.mjs";

const PAGE = process.env.ODI_PAGE || join(SOURCE_DIR, "build", "web", "odi-tools.html");
const PAGE_URL = pathToFileURL(PAGE).href;

let browser;
let page;
let work;
let download;

before(async () => {
  ({ browser, page } = await Browser.launch());
  work = new WorkFolder();
  mkdirSync(work.file("downloads"));
  download = await page.allowDownloads(work.file("downloads"));
});

after(async () => {
  await browser?.close();
  work?.remove();
});

// A fresh page, ready for work.
async function load() {
  await page.navigate(PAGE_URL);
  await page.until("document.documentElement.dataset.ready === 'true'");
  page.requests.length = 0;
}

// The messages of the last action (one element a line), once it has said something.
async function messages() {
  await page.until("document.querySelector('#messages').children.length > 0");
  return page.evaluate("[...document.querySelectorAll('#messages > *')].map((line) => line.textContent)");
}

async function pick(selector, paths) {
  await page.evaluate("document.querySelector('#messages').replaceChildren()");
  await page.setFiles(selector, paths);
  return messages();
}

// The table read back as dskls -l lines, with each row's data-name.
async function table() {
  return page.evaluate(`[...document.querySelectorAll("#files tbody tr")].map((tr) => ({
    name: tr.dataset.name,
    line: tr.querySelector(".size").textContent.padStart(7) + " " +
          tr.querySelector(".blocks").textContent.padStart(3) + " " +
          tr.querySelector(".attributes").textContent + " " + tr.querySelector("a.get").textContent,
  }))`);
}

async function shown() {
  const rows = await table();
  return {
    names: rows.map((row) => row.name),
    listing: rows.map((row) => row.line).concat([await page.evaluate("document.querySelector('#summary').textContent")]),
    check: await page.evaluate("[...document.querySelectorAll('#check > *')].map((line) => line.textContent)"),
  };
}

// What the native programs show of the image `name` in the work folder.
function nativeShown(name) {
  const listing = work.run("dskls", ["-l", name]).out;
  return {
    names: listing.slice(0, -1).map((line) => line.slice(16)),
    listing,
    check: work.run("dskcheck", [name]).out.map((line) => line.replace(name, "disk.odi")),
  };
}

async function downloaded(action) {
  const { path, name } = await download(action);
  return { name, bytes: new Uint8Array(readFileSync(path)) };
}

const click = (selector) => () => page.click(selector);

async function downloadImage() {
  return (await downloaded(click("#download-image"))).bytes;
}

function assertSameBytes(actual, expected, what) {
  const difference = firstDifference(actual, expected);
  assert.equal(difference, null, `${what}: differs at ${difference}`);
}

// A native image: made and filled by the programs, one file moved to user area 3 and one made
// read-only in its directory, so the table shows both.
function nativeImage() {
  work.write("system.bin", systemFile());
  work.write("a.txt", patternBytes(5000, 1));
  work.write("b.bin", patternBytes(40000, 2));
  work.write("c.txt", cpmText());
  work.write("d.com", patternBytes(129, 4));
  work.run("dsk_init", ["disk.odi", "system.bin"]);
  for (const name of ["a.txt", "b.bin", "c.txt", "d.com"]) work.run("dskput", [name, "disk.odi"]);
  const bytes = work.read("disk.odi");
  const entry = (index) => DIRECTORY_OFFSET + 32 * index;
  bytes[entry(4)] = 3;               // c.txt's entry: user area 3
  bytes[entry(5) + 9] |= 0x80;       // d.com: read-only
  work.write("disk.odi", bytes);
  return bytes;
}

describe("the page in Chromium, from file://", () => {
  test("opens an image the native programs made and shows their listing and check", async () => {
    nativeImage();
    await load();
    const said = await pick("#image-file", [work.file("disk.odi")]);
    assert.deepEqual(said, ["disk.odi: opened."]);
    const expected = nativeShown("disk.odi");
    assert.deepEqual(await shown(), expected);
    assert.ok(expected.names.includes("3:C.TXT") && expected.listing.some((line) => line.includes(" r-- ")));
    // Each row's checkbox and link are named for a screen reader.
    assert.equal(await page.evaluate(`[...document.querySelectorAll("#files tbody tr")].every((tr) =>
      tr.querySelector("input[type=checkbox]").getAttribute("aria-label") === "Select " + tr.dataset.name)`), true);
  });

  test("adds files (picked and dropped), removes one, and downloads what the native programs make", async () => {
    const opened = nativeImage();
    await load();
    await pick("#image-file", [work.file("disk.odi")]);
    work.write("new.txt", cpmText());
    work.write("a.txt", patternBytes(700, 9));   // replaces A.TXT
    work.write("big.dat", patternBytes(60000, 5));
    const said = await pick("#add-files", [work.file("new.txt"), work.file("a.txt"), work.file("big.dat")]);
    assert.deepEqual(said, ["new.txt: put on disk.odi.", "a.txt: put on disk.odi.", "big.dat: put on disk.odi."]);
    // A drop of a file that is no image adds it.
    await page.evaluate(`(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array([104, 105, 13, 10])], "dropped.txt"));
      document.querySelector("#messages").replaceChildren();
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    })()`);
    assert.deepEqual(await messages(), ["dropped.txt: put on disk.odi."]);
    work.write("dropped.txt", new Uint8Array([104, 105, 13, 10]));
    await page.evaluate(`document.querySelector('#files tr[data-name="B.BIN"] input[type=checkbox]').click()`);
    await page.evaluate("document.querySelector('#messages').replaceChildren()");
    await click("#remove")();
    assert.deepEqual(await messages(), ["B.BIN: removed from disk.odi."]);

    work.write("native.odi", opened);
    for (const name of ["new.txt", "a.txt", "big.dat", "dropped.txt"]) work.run("dskput", [name, "native.odi"]);
    work.run("dskrm", ["native.odi", "b.bin"]);
    const expected = nativeShown("native.odi");
    assert.deepEqual(await shown(), expected);
    assert.match(await page.evaluate("document.querySelector('#image-state').textContent"), /changed/);
    assertSameBytes(await downloadImage(), work.read("native.odi"), "the downloaded image");
    assert.doesNotMatch(await page.evaluate("document.querySelector('#image-state').textContent"), /changed since/);

    // Every file, as it is and as text, against dskget -c and dskget -c -t. Headless Chromium
    // lets a page start ten downloads, so each form gets a fresh page, the image opened again.
    for (const text of [false, true]) {
      await load();
      await pick("#image-file", [work.file("native.odi")]);
      await page.evaluate(`document.querySelector('#text-form').checked = ${text}`);
      for (const name of expected.names) {
        // The link works from the keyboard too: focused, then Enter.
        const link = `#files tr[data-name="${name}"] a.get`;
        const got = await downloaded(name === "A.TXT"
          ? async () => { await page.evaluate(`document.querySelector('${link}').focus()`); await page.press("Enter"); }
          : click(link));
        const native = work.run("dskget", text ? ["-c", "-t", "native.odi", name] : ["-c", "native.odi", name]);
        assertSameBytes(got.bytes, native.stdout, `${name}${text ? " as text" : ""}`);
      }
    }
    // All as one zip, read by Python's zipfile (which checks every CRC) against dskget's copies.
    await load();
    await pick("#image-file", [work.file("native.odi")]);
    const zip = await downloaded(click("#get-all"));
    assert.equal(zip.name, "native.zip");
    work.write("all.zip", zip.bytes);
    mkdirSync(work.file("unzipped"));
    const unzip = spawnSync("python3", ["-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n" +
      "assert z.testzip() is None\nz.extractall(sys.argv[2])\nprint('\\n'.join(z.namelist()))",
      work.file("all.zip"), work.file("unzipped")], { encoding: "utf8" });
    assert.equal(unzip.status, 0, unzip.stderr);
    mkdirSync(work.file("got"));
    const got = work.run("dskget", ["-v", "-C", "got", "native.odi"]).out.map((path) => path.slice(4));
    assert.deepEqual(unzip.stdout.trim().split("\n"), got);
    for (const name of got) assertSameBytes(work.read(join("unzipped", name)), work.read(join("got", name)), `${name} in the zip`);
  });

  test("a full disk, a bad name and a damaged image show their messages and change nothing", async () => {
    work.write("system.bin", systemFile());
    work.write("huge.bin", patternBytes(780000, 1));
    work.run("dsk_init", ["full.odi", "system.bin"]);
    work.run("dskput", ["huge.bin", "full.odi"]);
    const full = work.read("full.odi");
    await load();
    await pick("#image-file", [work.file("full.odi")]);
    const before = await shown();

    work.write("more.bin", patternBytes(20000, 2));
    work.write("what?.txt", patternBytes(10, 3));
    work.write("fits.txt", patternBytes(3000, 4));
    work.write("giant.bin", patternBytes(2000000, 6));  // more than any image holds
    const names = ["more.bin", "what?.txt", "fits.txt", "giant.bin"];
    const said = await pick("#add-files", names.map((name) => work.file(name)));
    const nativeSaid = names.flatMap((name) => work.run("dskput", [name, "full.odi"]).out);
    assert.deepEqual(said.filter((line) => !line.endsWith("put on full.odi.")), nativeSaid);
    assert.ok(said.includes("Disk full !") && said.includes("what?.txt bad file name !"), said.join("; "));
    assertSameBytes(await downloadImage(), work.read("full.odi"), "the image after the failed puts");
    assert.deepEqual((await shown()).listing.length, before.listing.length + 1);

    // A file whose block lies outside the data blocks: the check says so, getting it fails with
    // dskget's words and downloads nothing, and the image stays as it was.
    const damaged = full.slice();
    damaged[DIRECTORY_OFFSET + 16] = 400 & 0xff;
    damaged[DIRECTORY_OFFSET + 17] = 400 >> 8;
    work.write("damaged.odi", damaged);
    await pick("#image-file", [work.file("damaged.odi")]);
    const nativeCheck = work.run("dskcheck", ["damaged.odi"]).out;
    assert.deepEqual((await shown()).check, nativeCheck);
    assert.ok(nativeCheck.length > 1);
    await page.evaluate("document.querySelector('#messages').replaceChildren()");
    await click('#files tr[data-name="HUGE.BIN"] a.get')();
    const nativeGet = work.run("dskget", ["-c", "damaged.odi", "HUGE.BIN"]).err.map((line) => line.replace(/^dskget: /, ""));
    assert.deepEqual(await messages(), nativeGet);
    // Get all passes over it with the same words, as dskget does, and gives the rest.
    await page.evaluate("document.querySelector('#messages').replaceChildren()");
    const zip = await downloaded(click("#get-all"));
    assert.deepEqual((await messages()).slice(0, -1), nativeGet);
    assert.equal(zip.bytes.length, 22, "an empty zip: its end record alone");
    assertSameBytes(await downloadImage(), damaged, "the damaged image");

    // An image too short to hold its directory is not opened; the page keeps the one it had.
    work.write("short.odi", patternBytes(1000, 5));
    const shortSaid = await pick("#image-file", [work.file("short.odi")]);
    assert.deepEqual(shortSaid, work.run("dskls", ["short.odi"]).err.map((line) => line.replace(/^dskls: /, "")));
    assertSameBytes(await downloadImage(), damaged, "the image after a failed open");
  });

  test("makes a new image from a system file; one that is no system asks first", async () => {
    await load();
    work.write("short.sys", patternBytes(300, 1));
    assert.deepEqual(await pick("#system-file", [work.file("short.sys")]), work.run("dsk_init", ["x.odi", "short.sys"]).out);
    assert.equal(await page.evaluate("document.querySelectorAll('#files tbody tr').length"), 0);

    work.write("system.bin", systemFile());
    assert.deepEqual(await pick("#system-file", [work.file("system.bin")]), ["formatting...", "Writting system", "Done."]);
    work.run("dsk_init", ["made.odi", "system.bin"]);
    assertSameBytes(await downloadImage(), work.read("made.odi"), "the new image");

    work.write("game.bin", systemFile(0x21));
    const question = work.run("dsk_init", ["no.odi", "game.bin"], "n").out[0];
    // No by its button, then yes by the key Y, as dsk_init takes it.
    for (const answer of [click("#confirm-no"), () => page.press("y")]) {
      await page.setFiles("#system-file", [work.file("game.bin")]);
      await page.until("document.querySelector('#confirm').open");
      assert.equal(await page.evaluate("document.querySelector('#confirm-text').textContent"), question);
      await answer();
      await page.until("!document.querySelector('#confirm').open");
    }
    assert.deepEqual(await messages(), [question, "formatting...", "Writting system", "Done."]);
    work.run("dsk_init", ["yes.odi", "game.bin"], "y");
    assertSameBytes(await downloadImage(), work.read("yes.odi"), "the image made after yes");
  });

  test("closing the page with changes not downloaded asks first", async () => {
    await load();
    work.write("system.bin", systemFile());
    await pick("#system-file", [work.file("system.bin")]);
    page.dialogs.length = 0;
    await page.navigate("about:blank");
    assert.deepEqual(page.dialogs, ["beforeunload"]);
    await load();
    await pick("#system-file", [work.file("system.bin")]);
    await downloadImage();
    page.dialogs.length = 0;
    await page.navigate("about:blank");
    assert.deepEqual(page.dialogs, []);
  });

  test("no request leaves the page, and nothing breaks its policy", async () => {
    await load();
    work.write("system.bin", systemFile());
    await pick("#system-file", [work.file("system.bin")]);
    assert.deepEqual(page.requests.filter((url) => !url.startsWith("blob:")), []);
    assert.deepEqual(page.problems, []);
    const policy = await page.evaluate("document.querySelector('meta[http-equiv=Content-Security-Policy]').content");
    assert.match(policy, /default-src 'none'/);
    // Every control has a name a screen reader reads.
    assert.deepEqual(await page.evaluate(`[...document.querySelectorAll("input, button")].filter((control) =>
      !control.labels?.length && !control.getAttribute("aria-label") && !control.textContent.trim()).map((control) => control.id)`), []);
  });
});
