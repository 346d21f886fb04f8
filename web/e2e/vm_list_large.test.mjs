// The VM list of a host with many VMs (a test-driver node file of 500 domains):
// only the rows in the window and a margin are in the document, while the
// keyboard, the selection, the order and the filter work on every VM.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import AxeBuilder from "@axe-core/playwright";
import { launchBrowser, logIn } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const COUNT = 500;
let folder;
let server;
let browser;
let context;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "tovik-e2e-many-"));
  const domains = Array.from(
    { length: COUNT },
    (_, index) => `<domain type='test'><name>many-${String(index).padStart(3, "0")}</name><memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>`,
  );
  writeFileSync(join(folder, "node.xml"), `<node>\n${domains.join("\n")}\n</node>\n`);
  server = await startServer({ uri: `test://${join(folder, "node.xml")}` });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const names = (page) => page.getByTestId("vm-row").evaluateAll((rows) => rows.map((row) => row.dataset.name));

describe("VM list of 500 VMs", () => {
  test("draws the window's rows; scrolling, the keyboard, selection, order and filter reach every VM", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/vms`);
    await page.locator('[data-testid="vm-row"][data-name="many-000"]').waitFor();
    assert.equal(await page.getByTestId("vm-counts").textContent(), `Showing all ${COUNT} VMs; none is selected.`);
    const first = await names(page);
    assert.ok(first.length > 5 && first.length < 80, `${first.length} rows drawn`);
    assert.equal(await page.locator("table").getAttribute("aria-rowcount"), String(COUNT + 1));

    // The page is as long as the whole list: its end shows the last VMs.
    await page.keyboard.press("End");
    await page.locator('[data-testid="vm-row"][data-name="many-499"]').waitFor();
    const last = await names(page);
    assert.ok(!last.includes("many-000") && last.length < 80, `${last.length} rows drawn at the end`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator('[data-testid="vm-row"][data-name="many-000"]').waitFor();

    // Tab goes from row to row past the drawn ones: each row has its
    // checkbox, Details and menu button.
    await page.getByRole("checkbox", { name: "Select many-000" }).focus();
    for (let press = 0; press < 3 * 60; press++) await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    assert.equal(focused, "Select many-060");
    await page.keyboard.press("Space");
    assert.equal(await page.getByTestId("vm-counts").textContent(), `Showing all ${COUNT} VMs; 1 is selected.`);

    await page.getByRole("checkbox", { name: "Select all listed VMs" }).check();
    assert.equal(await page.getByTestId("vm-counts").textContent(), `Showing all ${COUNT} VMs; ${COUNT} are selected.`);

    await page.getByTestId("sort-direction").click();
    await page.evaluate(() => window.scrollTo(0, 0));
    assert.equal((await names(page))[0], "many-499");

    await page.getByLabel("Search by name or UUID").fill("many-12");
    await page.locator('[data-testid="vm-row"][data-name="many-129"]').waitFor();
    const filtered = await names(page);
    assert.deepEqual(filtered, Array.from({ length: 10 }, (_, index) => `many-12${9 - index}`));
    assert.equal(await page.getByTestId("vm-counts").textContent(), `Showing 10 of ${COUNT} VMs; ${COUNT} are selected.`);

    const axe = await new AxeBuilder({ page }).analyze();
    assert.deepEqual(axe.violations.filter((violation) => ["serious", "critical"].includes(violation.impact)).map((violation) => violation.id), []);
    await page.close();
  });
});
