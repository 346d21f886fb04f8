// Browser tests of the daily-work paths against a real `tovik serve` over
// libvirt's test driver: typed addresses, failures in plain words, the
// create form's guidance. Screenshots land in $TOVIK_E2E_ARTIFACTS.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
// The test driver's own running domain.
const TEST_VM = "6695eb01-f6a4-8304-79aa-97f2502e193f";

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

async function seriousViolations(page) {
  const axe = await new AxeBuilder({ page }).analyze();
  return axe.violations
    .filter((violation) => ["serious", "critical"].includes(violation.impact))
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join("; ")}`);
}

function currentEntry(page) {
  return page.getByRole("navigation", { name: "Main" }).first().locator('[aria-current="page"]');
}

describe("typed addresses", () => {
  const cases = [
    { address: "/", heading: "Dashboard", entry: "Dashboard" },
    { address: "/vms", heading: "Virtual Machines", entry: "Virtual Machines" },
    { address: "/vms/create", heading: "Create Virtual Machine", entry: "Virtual Machines" },
    { address: `/vms/detail?id=${TEST_VM}`, heading: "test", entry: "Virtual Machines" },
    { address: `/vms/console?id=${TEST_VM}`, heading: "Serial Console", entry: "Virtual Machines" },
    { address: "/storage", heading: "Storage", entry: "Storage" },
    { address: "/networking", heading: "Networking", entry: "Networking" },
    { address: "/images", heading: "Images & Templates", entry: "Images & Templates" },
    { address: "/analytics", heading: "Analytics", entry: null },
    { address: "/settings", heading: "Settings", entry: "Settings" },
  ];
  for (const { address, heading, entry } of cases) {
    test(`${address} opens its own page`, async () => {
      const page = await context.newPage();
      const errors = watchConsole(page);
      const reply = await page.goto(`${server.url}${address}`);
      assert.equal(reply.status(), 200);
      assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, address, "the address stays as typed");
      await page.getByRole("heading", { level: 1, name: heading, exact: true }).waitFor();
      if (entry === null) assert.equal(await currentEntry(page).count(), 0);
      else assert.equal(await currentEntry(page).textContent(), entry);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("an address that names no page gets the not-found page with 404", async () => {
    const page = await context.newPage();
    for (const address of ["/no-such-page", "/vms/nothing/deeper", "/missing.js", "/Storage"]) {
      const reply = await page.goto(`${server.url}${address}`);
      assert.equal(reply.status(), 404, address);
      await page.getByRole("heading", { name: "Page not found" }).waitFor();
    }
    await page.screenshot({ path: join(artifacts, "screenshots", "typed-not-found.png") });
    assert.deepEqual(await seriousViolations(page), []);
    await page.close();
  });
});
