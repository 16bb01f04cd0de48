// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: JSON
// messages ending in a NUL byte on file descriptors 3 and 4), so the tests and the benchmark
// need no library and no network port. A fresh profile each time, no network of its own.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function chromiumPath() {
  const given = process.env.ODI_CHROMIUM;
  if (given) return given;
  for (const path of ["/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"]) {
    if (existsSync(path)) return path;
  }
  throw new Error("no Chromium found: set ODI_CHROMIUM or install chromium");
}

export class Browser {
  static async launch() {
    const profile = mkdtempSync(join(tmpdir(), "odi-chromium-"));
    // A page that gets many files one after another would be asked about it after the tenth.
    mkdirSync(join(profile, "Default"));
    writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({
      profile: { default_content_setting_values: { automatic_downloads: 1 } } }));
    const args = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-extensions", "--disable-features=Translate,MediaRouter",
      `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    const child = spawn(chromiumPath(), args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    const browser = new Browser(child, profile);
    const page = await browser.firstPage();
    return { browser, page };
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.next = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.stderr = "";
    child.stderr.on("data", (data) => (this.stderr = (this.stderr + data).slice(-4000)));
    let buffered = "";
    child.stdio[4].on("data", (data) => {
      buffered += data.toString("utf8");
      let end;
      while ((end = buffered.indexOf("\0")) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        this.receive(message);
      }
    });
    this.exited = new Promise((resolve) => child.on("exit", resolve));
    child.on("exit", () => {
      for (const { reject, method } of this.pending.values()) {
        reject(new Error(`Chromium ended before answering ${method}: ${this.stderr}`));
      }
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  // Resolves with the first event `method` (of `sessionId`) that `accept` takes.
  waitFor(method, sessionId, accept = () => true, timeout = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error(`no ${method} within ${timeout} ms`));
      }, timeout);
      const listener = (message) => {
        if (message.method === method && message.sessionId === sessionId && accept(message.params)) {
          clearTimeout(timer);
          this.listeners.delete(listener);
          resolve(message.params);
        }
      };
      this.listeners.add(listener);
    });
  }

  on(listener) {
    this.listeners.add(listener);
  }

  async firstPage() {
    let targets = [];
    for (let tries = 0; tries < 100; tries++) {
      ({ targetInfos: targets } = await this.send("Target.getTargets"));
      if (targets.some((target) => target.type === "page")) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const target = targets.find((candidate) => candidate.type === "page");
    const { sessionId } = await this.send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
    const page = new Page(this, sessionId);
    await page.send("Page.enable");
    await page.send("Runtime.enable");
    await page.send("Network.enable");
    await page.send("Log.enable");
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send("Browser.close"), this.exited]);
    } catch {
      // already gone
    }
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.profile, { recursive: true, force: true });
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.requests = [];
    this.problems = [];
    this.dialogs = [];
    browser.on((message) => {
      if (message.sessionId !== sessionId) return;
      // A dialog (the question before leaving a changed image) is noted and accepted.
      if (message.method === "Page.javascriptDialogOpening") {
        this.dialogs.push(message.params.type);
        this.send("Page.handleJavaScriptDialog", { accept: true }).catch(() => {});
      }
      if (message.method === "Network.requestWillBeSent") this.requests.push(message.params.request.url);
      if (message.method === "Runtime.exceptionThrown") {
        this.problems.push(`exception: ${message.params.exceptionDetails.exception?.description ?? message.params.exceptionDetails.text}`);
      }
      if (message.method === "Runtime.consoleAPICalled" && ["error", "warning"].includes(message.params.type)) {
        this.problems.push(`console.${message.params.type}: ${message.params.args.map((arg) => arg.value ?? arg.description).join(" ")}`);
      }
      if (message.method === "Log.entryAdded" && ["error", "warning"].includes(message.params.entry.level)) {
        this.problems.push(`log: ${message.params.entry.text}`);
      }
    });
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  // Loads `url` and waits for its load event.
  async navigate(url) {
    const loaded = this.browser.waitFor("Page.loadEventFired", this.sessionId);
    await this.send("Page.navigate", { url });
    await loaded;
  }

  // The value of an expression (awaited when it is a promise), run as a user's gesture.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression, awaitPromise: true, returnByValue: true, userGesture: true });
    if (exceptionDetails) {
      throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  }

  // Clicks the element as a user does, with the mouse at its middle: a real gesture, which
  // Chromium asks for before a page may start one more download.
  async click(selector) {
    const box = await this.evaluate(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      element.scrollIntoView({ block: "center" });
      const { x, y, width, height } = element.getBoundingClientRect();
      return { x: x + width / 2, y: y + height / 2 };
    })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
    }
  }

  // Presses a key as a user does, on whatever has the focus: "Enter", or a letter.
  async press(key) {
    const letter = key.length === 1;
    const code = letter ? `Key${key.toUpperCase()}` : key;
    const keyCode = letter ? key.toUpperCase().charCodeAt(0) : { Enter: 13, Tab: 9, " ": 32 }[key];
    await this.send("Input.dispatchKeyEvent", { type: letter ? "keyDown" : "rawKeyDown", key, code,
      windowsVirtualKeyCode: keyCode, ...(letter ? { text: key } : {}) });
    if (key === "Enter") await this.send("Input.dispatchKeyEvent", { type: "char", key, text: "\r" });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
  }

  // Picks host files in a file input, as the user would in the picker.
  async setFiles(selector, paths) {
    const { result } = await this.send("Runtime.evaluate", { expression: `document.querySelector(${JSON.stringify(selector)})` });
    if (!result.objectId) throw new Error(`no element ${selector}`);
    await this.send("DOM.setFileInputFiles", { files: paths, objectId: result.objectId });
  }

  // Waits until the expression is true.
  async until(expression, timeout = 20000) {
    const end = Date.now() + timeout;
    for (;;) {
      if (await this.evaluate(`Boolean(${expression})`)) return;
      if (Date.now() > end) throw new Error(`not true within ${timeout} ms: ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // Downloads land in `folder`, each under its own id; returns a function that runs `action`
  // and resolves with the path and suggested name of the download it starts.
  async allowDownloads(folder) {
    await this.browser.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: folder, eventsEnabled: true });
    // Every download's end, noted as it comes: it may come in the same read as its start.
    const ended = new Map();
    this.browser.on((message) => {
      if (message.method === "Browser.downloadProgress" && message.params.state !== "inProgress") {
        ended.set(message.params.guid, message.params.state);
      }
    });
    return async (action) => {
      const began = this.browser.waitFor("Browser.downloadWillBegin", undefined);
      await action();
      const { guid, suggestedFilename } = await began;
      const end = Date.now() + 20000;
      while (!ended.has(guid)) {
        if (Date.now() > end) throw new Error(`download of ${suggestedFilename} did not end`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      const state = ended.get(guid);
      if (state !== "completed") throw new Error(`download of ${suggestedFilename}: ${state}`);
      return { path: join(folder, guid), name: suggestedFilename };
    };
  }
}

export function listFolder(folder) {
  return readdirSync(folder);
}
