// The storage, networking and images pages against a real `tovik serve`
// over libvirt's test driver: first selections, tabs chosen by the address
// fragment, and a failed library action that keeps the page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");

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

async function api(path) {
  const reply = await context.request.get(`${server.url}${path}`);
  assert.equal(reply.status(), 200, `${path}: ${await reply.text()}`);
  return JSON.parse(await reply.text());
}

describe("storage page", () => {
  test("selects the first pool and shows its use with one decimal", async () => {
    const pools = await api("/api/storage-pools");
    const page = await context.newPage();
    const errors = watchConsole(page);
    await page.goto(`${server.url}/storage.html`);
    const first = pools[0];
    await page.getByTestId(`pool-${first.name}`).and(page.locator('[aria-pressed="true"]')).waitFor();
    const expected = first.capacity_b ? ((first.allocation_b / first.capacity_b) * 100).toFixed(1) : "0.0";
    assert.equal((await page.getByTestId("pool-use").textContent()).trim(), `${expected} %`);
    assert.equal(await page.getByTestId("tile-pools-value").textContent(), String(pools.length));
    await page.getByRole("tab", { name: /All volumes/ }).click();
    await page.getByRole("heading", { name: "All volumes" }).waitFor();
    // The frame's VM count may still meet a 501 in trees without the VM endpoints.
    assert.deepEqual(
      errors.filter((text) => !text.includes("status of 501")),
      [],
    );
    await page.close();
  });
});

describe("networking page", () => {
  test("overview counts follow the API, the bridge dialog starts at br0 with STP off", async () => {
    const networks = await api("/api/networks");
    const page = await context.newPage();
    await page.goto(`${server.url}/networking.html`);
    await page.getByTestId("tile-interfaces-value").waitFor();
    // Host interfaces come and go with other work on this machine: the tile
    // is checked against the table the page drew from the same reply.
    const rows = await page.getByRole("table", { name: "Host interfaces" }).locator("tbody tr").count();
    assert.equal(await page.getByTestId("tile-interfaces-value").textContent(), String(rows));
    assert.equal(await page.getByTestId("tile-networks-value").textContent(), String((networks ?? []).length));
    await page.getByRole("button", { name: "Create bridge" }).first().click();
    const dialog = page.getByTestId("create-bridge-dialog");
    assert.equal(await dialog.getByLabel("Bridge name").inputValue(), "br0");
    assert.equal(await dialog.getByRole("switch", { name: "Spanning tree" }).isChecked(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Create network" }).first().click();
    const network = page.getByTestId("create-network-dialog");
    await network.getByLabel("Name", { exact: true }).fill("lab");
    assert.equal(await network.getByLabel("Bridge name").inputValue(), "virbr-lab");
    await network.getByLabel("Name", { exact: true }).fill("tovik-test-long");
    await network.getByText("At most 15 bytes").waitFor();
    assert.equal(await network.getByRole("button", { name: "Create network" }).isDisabled(), true);
    await page.close();
  });
});

describe("images page", () => {
  test("/images#repository opens on the repository tab, and the tabs keep the fragment", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/images.html#repository`);
    const repository = page.getByRole("tab", { name: /Repository/ });
    await page.getByTestId("catalogue-grid").waitFor();
    assert.equal(await repository.getAttribute("aria-selected"), "true");
    assert.equal(await page.getByTestId("catalogue-ubuntu-24.04-lts").getByRole("heading").textContent(), "Ubuntu 24.04 LTS (Noble)");
    await page.screenshot({ path: join(artifacts, "screenshots", "images-repository.png"), fullPage: true });
    await page.getByRole("tab", { name: /My images/ }).click();
    assert.equal(new URL(page.url()).hash, "#my-images");
    await page.goto(`${server.url}/images.html`);
    assert.equal(await page.getByRole("tab", { name: /My images/ }).getAttribute("aria-selected"), "true");
    await page.close();
  });

  test("a refused import shows the server's text in a destructive notice and keeps the page", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/images.html#my-images`);
    await page.getByRole("button", { name: "Add image" }).click();
    const dialog = page.getByTestId("add-image-dialog");
    await dialog.getByRole("radio", { name: "Host path" }).click();
    await dialog.getByLabel("Path on the host").fill("relative/disk.qcow2");
    await dialog.getByRole("button", { name: "Import" }).click();
    const notice = page.locator('[data-sonner-toast][data-type="error"]');
    await notice.waitFor();
    assert.match(await notice.textContent(), /file path must be absolute or start with '\.\/'/);
    assert.equal(await dialog.isVisible(), true, "the dialog stays open for a correction");
    assert.equal(await page.getByRole("alert").filter({ hasText: "Could not load" }).count(), 0);
    await page.close();
  });
});
