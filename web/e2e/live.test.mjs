// The live view over libvirt's test driver (its lifecycle events are real
// libvirt events): a change made from one page shows on another without a
// reload, and a page whose event stream is refused falls back to polling and
// goes live again once the stream answers.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const EVENT_DEADLINE_MS = 2000;

let server;
let browser;
let context;

before(async () => {
  mkdirSync(join(artifacts, "screenshots"), { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const indicator = (page, mode) => page.locator(`[data-testid="connection-indicator"][data-mode="${mode}"]`);

describe("live view", () => {
  test("a VM stopped and started through the API changes on an open list and dashboard, with no reload", async () => {
    const list = await context.newPage();
    const errors = watchConsole(list);
    let loads = 0;
    list.on("load", () => loads++);
    await list.goto(`${server.url}/vms.html`);
    await indicator(list, "live").waitFor({ timeout: 10_000 });
    assert.equal(await list.getByTestId("live-mode").innerText(), "Live");
    const dashboard = await context.newPage();
    await dashboard.goto(`${server.url}/`);
    await indicator(dashboard, "live").waitFor({ timeout: 10_000 });

    const [vm] = await (await list.request.get(`${server.url}/api/vms`)).json();
    const row = list.locator(`[data-testid="vm-row"][data-name="${vm.name}"]`);
    await row.getByText("Running").waitFor();
    const running = async () => dashboard.getByTestId("vm-count-running").textContent();
    const runningBefore = Number(await running());

    const stop = await list.request.post(`${server.url}/api/vms/${vm.uuid}/action`, { data: { action: "stop" } });
    assert.equal(stop.status(), 200, await stop.text());
    await row.getByText("Shutoff").waitFor({ timeout: EVENT_DEADLINE_MS });
    await dashboard.waitForFunction((expected) => document.querySelector('[data-testid="vm-count-running"]')?.textContent === expected, String(runningBefore - 1), { timeout: EVENT_DEADLINE_MS });

    const start = await list.request.post(`${server.url}/api/vms/${vm.uuid}/action`, { data: { action: "start" } });
    assert.equal(start.status(), 200, await start.text());
    await row.getByText("Running").waitFor({ timeout: EVENT_DEADLINE_MS });
    assert.equal(loads, 1);
    assert.deepEqual(errors, []);
    await dashboard.close();
    await list.close();
  });

  test("a refused stream: Polling with its reason, then Live again once the stream answers", async () => {
    const page = await context.newPage();
    let refused = 0;
    await page.route("**/api/events*", (route) => {
      refused++;
      return route.fulfill({ status: 503, contentType: "application/json", body: '{"error": "too many event subscribers"}' });
    });
    await page.goto(`${server.url}/vms.html`);
    await indicator(page, "polling").waitFor({ timeout: 10_000 });
    assert.equal(await page.getByTestId("live-mode").innerText(), "Polling");
    assert.match(await page.getByTestId("connection-indicator").getAttribute("title"), /refreshing every 30 seconds/);
    await page.screenshot({ path: join(artifacts, "screenshots", "live-polling.png") });
    assert.ok(refused >= 1);
    await page.unroute("**/api/events*");
    // The first retry comes 3 s after the refusal.
    await indicator(page, "live").waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(artifacts, "screenshots", "live-live.png") });
    await page.close();
  });
});
