// Debian's Chromium driven by playwright-core: no browser is downloaded.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { PASSPHRASE } from "./server.mjs";

function chromiumPath() {
  if (process.env.TOVIK_CHROMIUM) return process.env.TOVIK_CHROMIUM;
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

// Playwright gives no time limit to creating or closing a context or a page,
// nor to closing the browser: each has this long here, then the call fails
// loudly, naming itself (a browser that will not close is killed first).
const BROWSER_CALL_LIMIT_MS = 30_000;

async function withinLimit(what, call, onExpiry = async () => {}) {
  const failure = `${what} did not return within ${BROWSER_CALL_LIMIT_MS / 1000} s`;
  let timer;
  let expired = false;
  const expiry = new Promise((_resolve, fail) => {
    timer = setTimeout(() => {
      expired = true;
      process.stderr.write(`\n!!! ${failure}\n`);
      onExpiry()
        .catch(() => {})
        .then(() => fail(new Error(failure)));
    }, BROWSER_CALL_LIMIT_MS);
  });
  try {
    const result = await Promise.race([call, expiry]);
    // A call that returned only once its browser was killed still failed.
    if (expired) throw new Error(failure);
    return result;
  } finally {
    clearTimeout(timer);
  }
}

// The processes of one browser: Chromium itself, started by this process as
// the leader of a process group of its own, and its crash handlers, which
// leave that group but name the browser's own config folder. Each holds the
// browser's output pipes, and browser.close waits for all of them to end.
function browserProcesses(configFolder) {
  const leaders = [];
  const handlers = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === process.pid && stat.includes("(chromium")) leaders.push(Number(entry));
      else if (readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(configFolder)) handlers.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return { leaders, handlers };
}

async function killBrowser(configFolder, closing) {
  const { leaders, handlers } = browserProcesses(configFolder);
  process.stderr.write(`!!! killing Chromium: process groups ${leaders.join(", ") || "none"}, crash handlers ${handlers.join(", ") || "none"}\n`);
  for (const [pid, signal] of [...leaders.map((pid) => [-pid, "SIGKILL"]), ...handlers.map((pid) => [pid, "SIGKILL"])]) {
    try {
      process.kill(pid, signal);
    } catch {
      // already gone
    }
  }
  await Promise.race([closing.catch(() => {}), new Promise((done) => setTimeout(done, 5000))]);
}

function limitPage(page) {
  const close = page.close.bind(page);
  page.close = (options) => withinLimit("page.close", close(options));
  return page;
}

function limitContext(context) {
  const close = context.close.bind(context);
  const newPage = context.newPage.bind(context);
  context.close = (options) => withinLimit("browserContext.close", close(options));
  context.newPage = () => withinLimit("browserContext.newPage", newPage()).then(limitPage);
  return context;
}

function limitBrowser(browser, configFolder) {
  const close = browser.close.bind(browser);
  const newContext = browser.newContext.bind(browser);
  browser.close = async (options) => {
    const closing = close(options);
    try {
      await withinLimit("browser.close", closing, () => killBrowser(configFolder, closing));
    } finally {
      rmSync(configFolder, { recursive: true, force: true });
    }
  };
  browser.newContext = (options) => withinLimit("browser.newContext", newContext(options)).then(limitContext);
  return browser;
}

export async function launchBrowser() {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // A config folder of the browser's own: its crash handlers keep their
  // database there, not in one shared by every browser on the machine.
  const configFolder = mkdtempSync(join(tmpdir(), "tovik-e2e-chromium-"));
  const env = { ...process.env, XDG_CONFIG_HOME: configFolder };
  return limitBrowser(await chromium.launch({ executablePath: chromiumPath(), headless: true, args, env }), configFolder);
}

// Logs in through the passphrase form; the context keeps the session cookie.
// The form's answer sends the browser to the dashboard at the address the form
// already has, so waiting for that address waits for nothing: wait for the
// dashboard's own load. Every caller closes the page next, and a page.close
// sent while that navigation was still loading has been seen never to return.
export async function logIn(page, baseURL) {
  await page.goto(`${baseURL}/`);
  await page.fill('input[name="passphrase"]', PASSPHRASE);
  const loaded = page.waitForEvent("load");
  await page.click('button[type="submit"], input[type="submit"]');
  await loaded;
  await page.waitForURL(`${baseURL}/`);
}

// Console errors of a page, collected from the moment it is watched.
export function watchConsole(page) {
  const errors = [];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    // A failed load names no address in its text: add the one it came from.
    const { url } = message.location();
    errors.push(url && !message.text().includes(url) ? `${message.text()} (${url})` : message.text());
  });
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  return errors;
}
