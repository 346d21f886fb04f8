// Browser tests of the access settings against a real `tovik serve` over
// libvirt's test driver: a token made with the copy-once dialog, listed,
// used and revoked; the key rotated; the passphrase changed; the actor in
// the dashboard's activity list.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { request } from "playwright-core";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { PASSPHRASE, startServer } from "./support/server.mjs";

let server;
let browser;
let context;

// The status of GET /api/vms with this key alone (no session cookie).
async function statusWithKey(secret, path = "/api/vms") {
  const bare = await request.newContext();
  const status = (await bare.get(`${server.url}${path}`, { headers: { Authorization: `Bearer ${secret}` } })).status();
  await bare.dispose();
  return status;
}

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

describe("access settings", () => {
  test("a token is shown once, listed with its scope, works, and is revoked after a confirmation", async () => {
    const page = await context.newPage();
    const errors = watchConsole(page);
    await page.goto(`${server.url}/settings.html`);
    await page.getByTestId("tokens").getByText("No tokens yet.").waitFor();
    await page.getByRole("button", { name: "Create token" }).click();
    const dialog = page.getByTestId("create-token");
    await dialog.getByLabel("Name").fill("e2e-ci");
    await dialog.getByLabel("Scope").selectOption("operate");
    await dialog.getByRole("button", { name: "Create" }).click();
    const secret = await page.getByTestId("token-secret").getByLabel("Token").inputValue();
    assert.match(secret, /^tvk_[A-Z2-7]{40}$/);
    await page.getByRole("button", { name: "Done" }).click();
    const row = page.getByTestId("tokens").getByRole("row", { name: /e2e-ci/ });
    await row.waitFor();
    assert.match(await row.textContent(), /operate/);
    assert.equal((await page.content()).includes(secret), false, "the secret is gone with its dialog");

    assert.equal(await statusWithKey(secret), 200);
    assert.equal(await statusWithKey(secret, "/api/tokens"), 403, "operate lists no tokens");

    await row.getByRole("button", { name: "Revoke" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Revoke" }).click();
    await page.getByTestId("tokens").getByText("No tokens yet.").waitFor();
    assert.equal(await statusWithKey(secret), 401);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the key rotation asks first and the old key stops working", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/settings.html`);
    const old = await (await page.request.get(`${server.url}/api/api-key`)).text();
    await page.getByRole("button", { name: "Rotate key" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Rotate" }).click();
    await page.getByText("API key rotated").waitFor();
    const fresh = await (await page.request.get(`${server.url}/api/api-key`)).text();
    assert.notEqual(fresh, old);
    assert.equal(await statusWithKey(old), 401);
    assert.equal(await statusWithKey(fresh), 200);
    await page.close();
  });

  test("the dashboard's activity names who acted", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.getByTestId("activity").getByText("by session").first().waitFor();
    await page.close();
  });

  test("the passphrase change keeps this session and ends the others", async () => {
    const other = await browser.newContext();
    const otherPage = await other.newPage();
    await logIn(otherPage, server.url);
    const page = await context.newPage();
    await page.goto(`${server.url}/settings.html`);
    await page.getByRole("button", { name: "Change passphrase" }).click();
    const dialog = page.getByTestId("change-passphrase");
    await dialog.getByLabel("Current passphrase").fill(PASSPHRASE);
    await dialog.getByLabel("New passphrase", { exact: true }).fill("a new e2e passphrase");
    await dialog.getByLabel("Repeat the new passphrase").fill("a new e2e passphrase");
    await dialog.getByRole("button", { name: "Change" }).click();
    await page.getByText("Passphrase changed").waitFor();
    assert.equal((await page.request.get(`${server.url}/api/vms`)).status(), 200, "this session stays");
    assert.equal((await otherPage.request.get(`${server.url}/api/vms`)).status(), 401, "the other one ended");
    await other.close();
    await page.close();
  });
});
