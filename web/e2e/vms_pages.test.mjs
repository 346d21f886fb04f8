// The VM pages' own rules that need no running guest, against `tovik serve`
// over libvirt's test driver.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

let server;
let browser;
let context;

before(async () => {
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

describe("VM pages without a guest", () => {
  test("creation without a name or image names both under their fields and sends nothing", async () => {
    const page = await context.newPage();
    const posts = [];
    page.on("request", (request) => {
      if (request.method() === "POST" && request.url().endsWith("/api/vms")) posts.push(request.url());
    });
    await page.goto(`${server.url}/vms/create.html`);
    // aria-disabled while fields need attention; a click shows what is missing.
    await page.getByRole("button", { name: "Create VM" }).click({ force: true });
    assert.equal(await page.getByTestId("vm-name-message").textContent(), "VM name is required.");
    assert.equal(await page.getByTestId("vm-image-message").textContent(), "Choose an image.");
    assert.deepEqual(posts, []);
    // The ISO source turns cloud-init off, the cloud source on again.
    await page.getByRole("button", { name: /ISO installer/ }).click();
    assert.equal(await page.getByTestId("user-data-preview").innerText(), "Cloud-init is off.");
    await page.getByRole("button", { name: /Cloud image/ }).click();
    assert.match(await page.getByTestId("user-data-preview").innerText(), /^#cloud-config\n/);
    await page.close();
  });

  test("detail without an id shows an error; console without an id leads back to the list", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/vms/detail.html`);
    await page.getByRole("heading", { name: "No virtual machine chosen" }).waitFor();
    await page.goto(`${server.url}/vms/console.html`);
    await Promise.all([page.waitForURL(`${server.url}/vms.html`), page.getByRole("button", { name: "Back to virtual machines" }).click()]);
    await page.close();
  });

  test("console of a VM without a serial pty: the error and disconnected lines", async () => {
    const page = await context.newPage();
    const vms = await (await page.request.get(`${server.url}/api/vms`)).json();
    await page.goto(`${server.url}/vms/console.html?id=${vms[0].uuid}`);
    const text = () =>
      page.locator('[data-testid="serial-terminal"]').evaluate((element) => {
        const buffer = element.terminal.buffer.active;
        const lines = [];
        for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
        return lines.join("\n");
      });
    const deadline = Date.now() + 15_000;
    while (!/Disconnected from serial console/.test(await text())) {
      assert.ok(Date.now() < deadline, await text());
      await new Promise((wait) => setTimeout(wait, 100));
    }
    const shown = await text();
    assert.match(shown, /Connecting to serial console/);
    assert.match(shown, /Connected to serial console/);
    assert.match(shown, /Error: /);
    await page.close();
  });
});
