#!/usr/bin/env node
// The VM list page with 1000 VMs in headless Chromium (Debian's, through the
// browser tests' helpers): a real `tovik serve` over a test-driver node file
// of 1000 domains. Prints
//   - draw: from the end of the GET /api/vms reply to the first frame with the
//     rows drawn (median and worst of several loads; target <= 300 ms),
//   - filter: from a key typed in the search box to the frame after the list
//     changed (median and worst over the keys; target <= 50 ms),
//   - rows: the table rows in the document after load and at the bottom of the
//     list (all 1000 VMs listed; only the window and its margin are drawn).
//
// usage: node bench/web/vm_list_bench.mjs [VMs=1000] [loads=5]
//   TOVIK_BINARY: the server (default build/tovik)
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
process.env.TOVIK_BINARY ??= join(root, "build/tovik");
const { launchBrowser, logIn } = await import(join(root, "web/e2e/support/browser.mjs"));
const { startServer } = await import(join(root, "web/e2e/support/server.mjs"));

const count = Number(process.argv[2] ?? 1000);
const loads = Number(process.argv[3] ?? 5);
const DRAW_TARGET_MS = 300;
const FILTER_TARGET_MS = 50;

// Domains "bench-0" … "bench-<count-1>", every third one shut off.
function writeNode(folder) {
  const domains = Array.from({ length: count }, (_, index) => {
    const state = index % 3 === 2 ? "<!-- shut off -->" : "";
    return `  <domain type='test'><name>bench-${index}</name>${state}<memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>`;
  });
  const path = join(folder, "node.xml");
  writeFileSync(path, `<node>\n${domains.join("\n")}\n</node>\n`);
  return path;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const worst = (values) => Math.max(...values);
const ms = (value) => value.toFixed(1);

// Notes, in the page, when the first VM row is in the document and the frame
// after it; the reply's end comes from the resource timing of GET /api/vms.
const WATCH_DRAW = () => {
  window.__drawn = new Promise((done) => {
    const seen = () => document.querySelector('[data-testid="vm-row"]');
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
    });
    observer.observe(document, { childList: true, subtree: true });
  });
};

const folder = mkdtempSync(join(tmpdir(), "tovik-vm-list-bench-"));
const server = await startServer({ uri: `test://${writeNode(folder)}` });
const browser = await launchBrowser();
let exitCode = 0;
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const login = await context.newPage();
  await logIn(login, server.url);
  await login.close();
  const page = await context.newPage();
  await page.addInitScript(WATCH_DRAW);

  const draws = [];
  let rowsAfterLoad = 0;
  for (let round = 0; round < loads + 1; round++) {
    await page.goto(`${server.url}/vms`);
    const drawnAt = await page.evaluate(() => window.__drawn);
    const replyEnd = await page.evaluate(() => {
      const reply = performance.getEntriesByType("resource").find((entry) => new URL(entry.name).pathname === "/api/vms");
      return reply ? reply.responseEnd : NaN;
    });
    rowsAfterLoad = await page.getByTestId("vm-row").count();
    if (round > 0) draws.push(drawnAt - replyEnd); // the first load warms the caches
  }
  const listed = await page.getByTestId("vm-counts").textContent();

  // Keys typed one at a time; each input event's time to the frame after the change.
  await page.evaluate(() => {
    window.__filterTimes = [];
    const box = document.querySelector('[aria-label="Search by name or UUID"]');
    box.addEventListener("input", (event) => {
      const typed = event.timeStamp;
      requestAnimationFrame(() =>
        setTimeout(() => window.__filterTimes.push({ ms: performance.now() - typed, rows: document.querySelectorAll('[data-testid="vm-row"]').length }), 0),
      );
    });
  });
  const search = page.getByLabel("Search by name or UUID");
  await search.click();
  const needle = "bench-7";
  for (const key of [...needle, ...Array(needle.length).fill("Backspace")]) {
    await page.keyboard.press(key);
    await page.waitForTimeout(120);
  }
  const filters = await page.evaluate(() => window.__filterTimes);
  const narrowest = Math.min(...filters.map((entry) => entry.rows));

  // The bottom of the list: the last VM is drawn, the first is not.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.locator('[data-testid="vm-row"][data-name="bench-999"]').waitFor({ timeout: 5000 });
  const rowsAtBottom = await page.getByTestId("vm-row").count();
  const firstStillDrawn = await page.locator('[data-testid="vm-row"][data-name="bench-0"]').count();
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);

  const drawMedian = median(draws);
  const filterTimes = filters.map((entry) => entry.ms);
  const filterMedian = median(filterTimes);
  console.log(`VM list, ${count} test-driver VMs, Chromium 1440x900 (${listed?.trim()})`);
  console.log(`  draw after the reply: median ${ms(drawMedian)} ms, worst ${ms(worst(draws))} ms over ${draws.length} loads (target <= ${DRAW_TARGET_MS} ms)`);
  console.log(`  filter redraw: median ${ms(filterMedian)} ms, worst ${ms(worst(filterTimes))} ms over ${filterTimes.length} keys, ${narrowest} rows at the narrowest (target <= ${FILTER_TARGET_MS} ms)`);
  console.log(`  rows in the document: ${rowsAfterLoad} after load, ${rowsAtBottom} at the bottom (first drawn: ${firstStillDrawn > 0 ? "yes" : "no"}), of ${count}; ${elements} elements in all`);
  const met = (value, target) => (value <= target ? "yes" : "no");
  console.log(`BENCH|vm list draw after reply ms (${count} VMs)|${ms(drawMedian)}|-|-|<=${DRAW_TARGET_MS}|${met(drawMedian, DRAW_TARGET_MS)}`);
  console.log(`BENCH|vm list filter redraw ms (${count} VMs)|${ms(filterMedian)}|-|-|<=${FILTER_TARGET_MS}|${met(filterMedian, FILTER_TARGET_MS)}`);
  console.log(`BENCH|vm list rows in document vs VMs|${rowsAfterLoad}|${count}|${(rowsAfterLoad / count).toFixed(3)}|-|-`);
} catch (error) {
  console.error(error);
  exitCode = 1;
} finally {
  await browser.close();
  await server.stop();
  rmSync(folder, { recursive: true, force: true });
}
process.exit(exitCode);
