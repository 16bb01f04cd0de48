// The page: draws the session's image and hands the user's choices to its jobs. Nothing here
// changes an image: the jobs do, in the wasm, and only a job that succeeded changes it.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const ui = {
    imageFile: $("image-file"), systemFile: $("system-file"), imageName: $("image-name"),
    imageState: $("image-state"), downloadImage: $("download-image"), addFiles: $("add-files"),
    textForm: $("text-form"), files: $("files"), selectAll: $("select-all"),
    summary: $("summary"), remove: $("remove"), getAll: $("get-all"), check: $("check"),
    messages: $("messages"), confirm: $("confirm"), confirmText: $("confirm-text"),
    confirmYes: $("confirm-yes"), confirmNo: $("confirm-no"),
  };
  const state = { session: null, listing: null, changed: false, busy: Promise.resolve() };

  // ---- messages: one element a line; each action starts a fresh set ----

  function clearMessages() {
    ui.messages.replaceChildren();
  }

  function say(lines, kind) {
    for (const line of [].concat(lines)) {
      const p = document.createElement("p");
      p.textContent = line;
      p.className = kind;
      ui.messages.append(p);
    }
  }

  // ---- drawing the image ----

  function imageName() {
    return ui.imageName.value.trim() || "disk.odi";
  }

  function setChanged(changed) {
    state.changed = changed;
    const name = imageName();
    ui.imageState.classList.toggle("changed", changed);
    ui.imageState.textContent = changed
      ? `${name}: changed since it was opened or last downloaded.`
      : `${name}: as it was opened or last downloaded.`;
  }

  function cell(text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function render() {
    const session = state.session;
    const open = session.hasImage();
    const listing = open ? session.list() : { files: [], all: [], summary: "" };
    state.listing = listing;
    const rows = listing.files.map((file) => {
      const tr = document.createElement("tr");
      tr.dataset.name = file.name;
      tr.dataset.index = String(file.index);
      const select = document.createElement("input");
      select.type = "checkbox";
      select.className = "select";
      select.setAttribute("aria-label", `Select ${file.name}`);
      const pick = document.createElement("td");
      pick.append(select);
      const link = document.createElement("a");
      link.className = "get";
      link.href = "#";
      link.textContent = file.name;
      link.title = `Get ${file.name} as ${file.hostName}`;
      link.setAttribute("aria-label", `Get ${file.name}, ${file.size} bytes`);
      const name = cell("", "name");
      name.append(link);
      tr.append(pick, cell(String(file.size), "size number"), cell(String(file.blocks), "blocks number"),
                cell(file.attributes, "attributes"), name);
      return tr;
    });
    ui.files.tBodies[0].replaceChildren(...rows);
    ui.summary.textContent = listing.summary;
    ui.selectAll.checked = false;

    const checkLines = [];
    if (open) {
      const check = session.check();
      check.lines.forEach((line, index) => {
        const p = document.createElement("p");
        p.textContent = line;
        if (index === check.lines.length - 1) p.className = check.clean ? "verdict clean" : "verdict faulty";
        checkLines.push(p);
      });
    }
    ui.check.replaceChildren(...checkLines);
    for (const control of [ui.addFiles, ui.downloadImage, ui.getAll, ui.remove]) control.disabled = !open;
    ui.getAll.disabled = !open || listing.files.length === 0;
    ui.remove.disabled = !open || listing.files.length === 0;
  }

  // ---- downloads ----

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || "application/octet-stream" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // ---- the jobs, as the controls and scripts call them ----

  // Opens `bytes` as the image `name`; a failure keeps the image the page had.
  function openImage(name, bytes) {
    if (bytes.length > MEMORY_IMAGE_LIMIT) {
      say(`${name}: File too large`, "failure");
      return false;
    }
    const result = state.session.open(name, bytes);
    if (!result.ok) {
      say(result.lines, "failure");
      return false;
    }
    ui.imageName.value = name;
    setChanged(false);
    render();
    say(`${name}: opened.`, "note");
    return true;
  }

  // dsk_init: asks its question through `answer` (a function returning a promise of true/false).
  async function makeImage(systemName, bytes, answer = ask) {
    const name = imageName();
    let result = state.session.make(name, systemName, bytes, false);
    if (result.asks) {
      const yes = await answer(result.lines[0]);
      say(result.lines, "question");
      if (!yes) {
        say("No new image made.", "note");
        return false;
      }
      result = state.session.make(name, systemName, bytes, true);
    }
    say(result.lines, result.ok ? "program" : "failure");
    if (!result.ok) return false;
    setChanged(true);
    render();
    return true;
  }

  // dskput, a file at a time: each failure is shown and leaves the image as it was before it.
  function addFiles(files) {
    let put = 0;
    for (const file of files) {
      const result = state.session.put(file.name, file.bytes);
      if (result.ok) {
        put++;
        say(`${file.name}: put on ${imageName()}.`, "note");
      } else {
        say(result.lines, "failure");
      }
    }
    if (put > 0) setChanged(true);
    render();
    return put;
  }

  function chosenIndices() {
    return [...ui.files.tBodies[0].rows]
      .filter((tr) => tr.querySelector("input.select").checked)
      .map((tr) => Number(tr.dataset.index));
  }

  // dskrm: every chosen file or none.
  function removeFiles(indices) {
    if (indices.length === 0) {
      say("No file selected.", "note");
      return false;
    }
    const names = indices.map((index) => state.listing.files.find((file) => file.index === index).name);
    const result = state.session.remove(indices);
    if (!result.ok) {
      say(result.lines, "failure");
      return false;
    }
    setChanged(true);
    render();
    say(`${names.join(", ")}: removed from ${imageName()}.`, "note");
    return true;
  }

  // dskget -c: the file's bytes (as text with -t), or null after its message.
  function getFile(index) {
    const result = state.session.get(index, ui.textForm.checked);
    if (!result.ok) {
      say(result.lines, "failure");
      return null;
    }
    return result.bytes;
  }

  // dskget of every file: a file (or a fragment) that cannot be read back is told and passed over.
  function getAll() {
    const entries = [];
    for (const file of state.listing.all) {
      const bytes = getFile(file.index);
      if (bytes) entries.push({ name: file.hostName, bytes });
    }
    const zipName = imageName().replace(/\.odi$/i, "") + ".zip";
    download(zipName, makeZip(entries), "application/zip");
    say(`${zipName}: ${entries.length} of ${state.listing.files.length} files.`, "note");
  }

  function downloadImage() {
    download(imageName(), state.session.image());
    setChanged(false);
    say(`${imageName()}: downloaded.`, "note");
  }

  // ---- the question ----

  function ask(question) {
    return new Promise((resolve) => {
      ui.confirmText.textContent = question;
      const done = (yes) => {
        ui.confirm.removeEventListener("keydown", onKey);
        ui.confirm.removeEventListener("cancel", onCancel);
        ui.confirmYes.onclick = ui.confirmNo.onclick = null;
        ui.confirm.close();
        resolve(yes);
      };
      const onKey = (event) => {
        if (event.key === "y" || event.key === "Y") done(true);
        else if (event.key === "n" || event.key === "N") done(false);
      };
      const onCancel = (event) => {
        event.preventDefault();
        done(false);
      };
      ui.confirm.addEventListener("keydown", onKey);
      ui.confirm.addEventListener("cancel", onCancel);
      ui.confirmYes.onclick = () => done(true);
      ui.confirmNo.onclick = () => done(false);
      ui.confirm.showModal();
      ui.confirmNo.focus();
    });
  }

  // ---- the controls ----

  async function readFile(file) {
    return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
  }

  // A file to put: no disk holds more than an image's bytes, and a put stops at the first
  // piece that finds no free block, so the bytes past those are never read: "Disk full !" all
  // the same, without holding a huge file in memory.
  async function readSource(file) {
    return { name: file.name, bytes: new Uint8Array(await file.slice(0, IMAGE_SIZE + 1).arrayBuffer()) };
  }

  // One action at a time, in the order they came.
  function act(work) {
    state.busy = state.busy.then(async () => {
      clearMessages();
      try {
        await work();
      } catch (error) {
        say(`${error}`, "failure");
      }
    });
    return state.busy;
  }

  function takeFiles(input, work) {
    input.addEventListener("change", () => {
      const files = [...input.files];
      input.value = "";
      if (files.length > 0) act(() => work(files));
    });
  }

  function wire() {
    takeFiles(ui.imageFile, async ([file]) => {
      if (file.size > MEMORY_IMAGE_LIMIT) return say(`${file.name}: File too large`, "failure");
      const { name, bytes } = await readFile(file);
      openImage(name, bytes);
    });
    takeFiles(ui.systemFile, async ([file]) => {
      // dsk_init reads the system area and no more.
      const bytes = new Uint8Array(await file.slice(0, SYSTEM_AREA_SIZE).arrayBuffer());
      await makeImage(file.name, bytes);
    });
    takeFiles(ui.addFiles, async (files) => addFiles(await Promise.all(files.map(readSource))));
    ui.imageName.addEventListener("change", () => state.session.hasImage() && setChanged(state.changed));
    ui.downloadImage.addEventListener("click", () => act(downloadImage));
    ui.remove.addEventListener("click", () => act(() => removeFiles(chosenIndices())));
    ui.getAll.addEventListener("click", () => act(getAll));
    ui.selectAll.addEventListener("change", () => {
      for (const box of ui.files.querySelectorAll("tbody input.select")) box.checked = ui.selectAll.checked;
    });
    ui.files.addEventListener("click", (event) => {
      const link = event.target.closest("a.get");
      if (!link) return;
      event.preventDefault();
      const index = Number(link.closest("tr").dataset.index);
      act(() => {
        const file = state.listing.files.find((listed) => listed.index === index);
        const bytes = getFile(index);
        if (bytes) {
          download(file.hostName, bytes);
          say(`${file.name}: got as ${file.hostName} (${bytes.length} bytes).`, "note");
        }
      });
    });

    // Dropped files: an image (.odi) is opened, any other file is added to the open image.
    let depth = 0;
    document.addEventListener("dragenter", (event) => {
      event.preventDefault();
      if (++depth === 1) document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", () => {
      if (--depth <= 0) { depth = 0; document.body.classList.remove("dragging"); }
    });
    document.addEventListener("dragover", (event) => event.preventDefault());
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove("dragging");
      const files = [...(event.dataTransfer ? event.dataTransfer.files : [])];
      if (files.length === 0) return;
      act(async () => {
        const isImage = (file) => /\.odi$/i.test(file.name);
        const images = files.filter(isImage);
        const others = files.filter((file) => !isImage(file));
        if (images.length > 0) {
          if (images[0].size > MEMORY_IMAGE_LIMIT) say(`${images[0].name}: File too large`, "failure");
          else openImage(images[0].name, (await readFile(images[0])).bytes);
        }
        if (others.length > 0) {
          if (state.session.hasImage()) addFiles(await Promise.all(others.map(readSource)));
          else say("Open or make an image before adding files.", "failure");
        }
      });
    });

    // Closing the tab with changes not downloaded asks first.
    window.addEventListener("beforeunload", (event) => {
      if (!state.changed) return;
      event.preventDefault();
      event.returnValue = "";
    });
  }

  // The wasm is in the page (ODI_CORE_WASM, base64): the loader is handed its bytes.
  const wasmBinary = Uint8Array.from(atob(ODI_CORE_WASM), (c) => c.charCodeAt(0));
  createOdiCore({ wasmBinary }).then((core) => {
    state.session = new OdiSession(core);
    wire();
    render();
    for (const control of [ui.imageFile, ui.systemFile]) control.disabled = false;
    // What the controls call, for scripts and for timing the jobs inside the page.
    window.odiPage = { openImage, makeImage, addFiles, removeFiles, getFile, render,
                       session: state.session, get changed() { return state.changed; },
                       readyAt: performance.now() };
    document.documentElement.dataset.ready = "true";
    document.dispatchEvent(new Event("odi-ready"));
  }, (error) => {
    say(`The page's core did not start: ${error}`, "failure");
  });
})();
