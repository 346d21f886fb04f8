// Debian's Chromium driven by playwright-core: no browser is downloaded.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";
import { PASSPHRASE } from "./server.mjs";

function chromiumPath() {
  if (process.env.TOVIK_CHROMIUM) return process.env.TOVIK_CHROMIUM;
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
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
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// Logs in through the passphrase form; the context keeps the session cookie.
export async function logIn(page, baseURL) {
  await page.goto(`${baseURL}/`);
  await page.fill('input[name="passphrase"]', PASSPHRASE);
  await Promise.all([page.waitForURL(`${baseURL}/`), page.click('button[type="submit"], input[type="submit"]')]);
}

// Console errors of a page, collected from the moment it is watched.
export function watchConsole(page) {
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  return errors;
}
