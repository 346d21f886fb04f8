// Browser tests of the live view against `tovik serve` on qemu:///system: a
// VM started with virsh, outside tovik, shows on the open VM list without a
// reload; the metric charts of the VM and of the host draw their samples and
// grow. Skipped when the system daemon or the tiny guest is missing (then
// TOVIK_REQUIRE_SYSTEM=1 makes that a failure). The one domain made is named
// tovik-test-e2e-live and is removed before and after.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";
import { systemReady, TINY_GUEST_DISK, tryVirsh, URI, virsh } from "./support/system.mjs";

const NAME = "tovik-test-e2e-live";
const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const shots = join(artifacts, "screenshots");
// A state change has this long to reach an open page.
const EVENT_DEADLINE_MS = 2000;

let folder;

function removeDomain() {
  if (tryVirsh("dominfo", NAME) === null) return;
  tryVirsh("destroy", NAME);
  tryVirsh("undefine", NAME, "--nvram");
  tryVirsh("undefine", NAME);
}

// The tiny guest on a copy of its disk, in a folder QEMU may enter.
function defineGuest() {
  folder = mkdtempSync(join(tmpdir(), `${NAME}-`));
  chmodSync(folder, 0o755);
  const disk = join(folder, "disk.qcow2");
  copyFileSync(TINY_GUEST_DISK, disk);
  const xml = `<domain type="qemu"><name>${NAME}</name><memory unit="MiB">256</memory><vcpu>1</vcpu>
    <os><type arch="x86_64" machine="pc">hvm</type><boot dev="hd"/></os>
    <features><acpi/><apic/><tcg><tb-cache unit="MiB">128</tb-cache></tcg></features>
    <devices><disk type="file" device="disk"><driver name="qemu" type="qcow2"/><source file="${disk}"/><target dev="vda" bus="virtio"/></disk>
    <serial type="pty"/><console type="pty"><target type="serial"/></console><memballoon model="none"/></devices></domain>`;
  const file = join(folder, "domain.xml");
  writeFileSync(file, xml);
  virsh("define", file);
}

async function poll(what, check, timeoutMs = 30_000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await new Promise((wait) => setTimeout(wait, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const skipReason = systemReady();
const required = process.env.TOVIK_REQUIRE_SYSTEM === "1";

let server;
let browser;
let context;
let uuid;
const errors = [];

async function newPage(viewport = { width: 1440, height: 1000 }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const seen = watchConsole(page);
  page.on("close", () => errors.push(...seen));
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

async function waitLive(page) {
  await page.locator('[data-testid="connection-indicator"][data-mode="live"]').waitFor({ timeout: 15_000 });
}

// The number of samples a chart draws, once its canvas is there.
async function chartPoints(page, testId) {
  const chart = page.getByTestId(testId);
  await chart.locator("canvas").waitFor({ timeout: 20_000 });
  return Number(await chart.getAttribute("data-points"));
}

async function waitForGrowth(page, testId) {
  const first = await chartPoints(page, testId);
  assert.ok(first >= 1, `${testId} draws ${first} samples`);
  const grown = await poll(`${testId} to gain a sample`, async () => {
    const now = Number(await page.getByTestId(testId).getAttribute("data-points"));
    return now > first ? now : null;
  }, 20_000, 250);
  return { first, grown };
}

describe("live view on qemu:///system", { skip: !required && skipReason ? `system environment: ${skipReason}` : false }, () => {
  before(async () => {
    if (skipReason) throw new Error(`system environment required: ${skipReason}`);
    mkdirSync(shots, { recursive: true });
    removeDomain();
    defineGuest();
    server = await startServer({ uri: URI });
    browser = await launchBrowser();
    context = await browser.newContext();
    const page = await context.newPage();
    await logIn(page, server.url);
    await page.close();
    uuid = virsh("domuuid", NAME).trim();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    removeDomain();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("a VM started and stopped with virsh changes state on the open list within 2 s, with no reload", async () => {
    const page = await newPage();
    let loads = 0;
    page.on("load", () => loads++);
    await page.goto(`${server.url}/vms.html`);
    await waitLive(page);
    await page.getByLabel("Search by name or UUID").fill(NAME);
    const row = page.locator(`[data-testid="vm-row"][data-name="${NAME}"]`);
    await row.getByText("Shutoff").waitFor();
    assert.equal(await page.getByTestId("live-mode").innerText(), "Live");

    // Measured from virsh's return (the VM is started), and from its call.
    let called = Date.now();
    virsh("start", NAME);
    let started = Date.now();
    await row.getByText("Running").waitFor({ timeout: EVENT_DEADLINE_MS });
    const startMs = [Date.now() - started, Date.now() - called];
    await shot(page, "live-vms-list-running");

    const narrow = await newPage({ width: 390, height: 844 });
    await narrow.goto(`${server.url}/vms.html`);
    await waitLive(narrow);
    await shot(narrow, "live-vms-list-390");
    await narrow.close();

    called = Date.now();
    virsh("destroy", NAME);
    started = Date.now();
    await row.getByText("Shutoff").waitFor({ timeout: EVENT_DEADLINE_MS });
    const stopMs = [Date.now() - started, Date.now() - called];
    assert.equal(loads, 1, "the page was not reloaded");
    console.log(`shown after virsh returned / after it was called: start ${startMs.join(" / ")} ms, destroy ${stopMs.join(" / ")} ms`);
    virsh("start", NAME);
    await row.getByText("Running").waitFor({ timeout: EVENT_DEADLINE_MS });
    await page.close();
  });

  test("the VM's Metrics tab draws its samples and grows; the range switch keeps them", async () => {
    const page = await newPage();
    await page.goto(`${server.url}/vms/detail.html?id=${uuid}`);
    await page.getByRole("tab", { name: "Metrics" }).click();
    const { grown } = await waitForGrowth(page, "chart-cpu");
    for (const id of ["chart-memory", "chart-disk", "chart-network"]) assert.ok((await chartPoints(page, id)) >= 1, id);
    await shot(page, "live-vm-metrics");
    await page.getByRole("group", { name: "Time range" }).getByRole("button", { name: "1h" }).click();
    await poll("the hour's samples", async () => (await page.getByRole("group", { name: "Time range" }).getByRole("button", { name: "1h" }).getAttribute("aria-pressed")) === "true");
    assert.ok((await chartPoints(page, "chart-cpu")) >= grown - 1);

    const narrow = await newPage({ width: 390, height: 844 });
    await narrow.goto(`${server.url}/vms/detail.html?id=${uuid}`);
    await narrow.evaluate(() => localStorage.setItem("tovik-theme", "dark"));
    await narrow.reload();
    await narrow.getByRole("tab", { name: "Metrics" }).click();
    await chartPoints(narrow, "chart-network");
    const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    await shot(narrow, "live-vm-metrics-390-dark");
    await narrow.evaluate(() => localStorage.setItem("tovik-theme", "light"));
    await narrow.close();
    await page.close();
  });

  test("the host panel on analytics grows and the dashboard shows the host's CPU use", async () => {
    const page = await newPage();
    await page.goto(`${server.url}/analytics.html`);
    await waitForGrowth(page, "host-chart-cpu");
    assert.ok((await chartPoints(page, "host-chart-memory")) >= 1);
    await shot(page, "live-analytics-host");

    await page.goto(`${server.url}/`);
    const value = page.getByTestId("tile-cpu-value");
    await poll("a CPU percentage on the dashboard", async () => /^\d+(\.\d)?%$/.test((await value.innerText()).trim()));
    const shown = Number((await value.innerText()).replace("%", ""));
    assert.ok(shown >= 0 && shown <= 100, `CPU tile shows ${shown}%`);
    await shot(page, "live-dashboard");

    const narrow = await newPage({ width: 390, height: 844 });
    await narrow.goto(`${server.url}/analytics.html`);
    await chartPoints(narrow, "host-chart-memory");
    const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    await shot(narrow, "live-analytics-390");
    await narrow.close();
    await page.close();
    assert.deepEqual(errors, []);
  });
});
