// Several hosts in the browser, against a real `tovik serve` over libvirt's
// test driver: a second host ("peer") is a test-driver node file of its own,
// added and removed through the Hosts page; the header's host selector; the
// VM list of every host with its Host column; a host that is down. The
// screenshots (both themes) land in $TOVIK_E2E_ARTIFACTS/screenshots/hosts-*.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const PEER_VM = "tovik-test-peer-web";
const PEER_NODE = `<node>
  <domain type="test">
    <name>${PEER_VM}</name>
    <uuid>7a1c2b3d-0000-4000-8000-00000000e2e1</uuid>
    <memory>524288</memory>
    <vcpu>1</vcpu>
    <os><type arch="x86_64">hvm</type></os>
  </domain>
</node>
`;
// Nothing listens on port 1 of the loopback: a host that stays down.
const DOWN_URI = "qemu+tcp://127.0.0.1:1/system";

let server;
let browser;
let context;
let folder;
let peerURI;
let registryMissing = "";

before(async () => {
  mkdirSync(join(artifacts, "screenshots"), { recursive: true });
  folder = mkdtempSync(join(tmpdir(), "tovik-e2e-hosts-"));
  writeFileSync(join(folder, "peer.xml"), PEER_NODE);
  peerURI = `test://${join(folder, "peer.xml")}`;
  server = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
  const probe = await context.request.get(`${server.url}/api/hosts`);
  if (probe.status() === 404) registryMissing = "waits for the server's host registry: GET /api/hosts answers 404 in this tree";
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function setTheme(page, theme) {
  await page.goto(`${server.url}/404.html`);
  await page.evaluate((value) => localStorage.setItem("tovik-theme", value), theme);
}

async function setHostChoice(page, choice) {
  await page.evaluate((value) => localStorage.setItem("tovik-host", value), choice);
}

async function seriousViolations(page) {
  const axe = await new AxeBuilder({ page }).analyze();
  return axe.violations
    .filter((violation) => ["serious", "critical"].includes(violation.impact))
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join("; ")}`);
}

async function settle(page) {
  await page.waitForLoadState("networkidle");
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
}

function hostRow(page, name) {
  return page.locator(`[data-testid="host-row"][data-host="${name}"]`);
}

// The Hosts page refreshes on a 30-second timer: ask again until the row
// shows `state` (bounded: 20 tries half a second apart).
async function waitForHostState(page, name, state) {
  for (let attempt = 0; attempt < 20; attempt++) {
    if ((await hostRow(page, name).getAttribute("data-state").catch(() => null)) === state) return;
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.waitForTimeout(500);
  }
  assert.equal(await hostRow(page, name).getAttribute("data-state"), state, `${name} is not ${state}`);
}

async function addHost(page, name, uri) {
  await page.getByRole("button", { name: "Add host" }).click();
  const dialog = page.getByTestId("add-host-dialog");
  await dialog.getByLabel("Name").fill(name);
  await dialog.getByLabel("libvirt URI").fill(uri);
  await dialog.getByRole("button", { name: "Add host" }).click();
  await dialog.waitFor({ state: "detached" });
  await hostRow(page, name).waitFor();
}

async function removeHost(page, name) {
  await hostRow(page, name).getByRole("button", { name: `Remove ${name}` }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Remove host" }).click();
  await hostRow(page, name).waitFor({ state: "detached" });
}

// The URI of the second libvirt host of scripts/peer-host.sh when it is up
// (the test run starts it as root), else null.
function peerHostURI() {
  try {
    return execFileSync("bash", [resolve("../scripts/peer-host.sh"), "uri", "tcp"], { stdio: ["ignore", "pipe", "ignore"], timeout: 10_000 }).toString().trim() || null;
  } catch {
    return null;
  }
}

describe("several hosts", () => {
  test("Hosts page: a second test-driver host is added, comes up, lists its VM, and is removed", async (t) => {
    if (registryMissing) return t.skip(registryMissing);
    const page = await context.newPage();
    const errors = watchConsole(page);
    await setTheme(page, "light");
    await page.goto(`${server.url}/hosts`);
    await page.getByRole("heading", { level: 1, name: "Hosts" }).waitFor();
    assert.equal(await page.getByRole("navigation", { name: "Main" }).first().locator('[aria-current="page"]').textContent(), "Hosts");
    await waitForHostState(page, "local", "up");
    assert.equal(await hostRow(page, "local").getByRole("button", { name: /Remove/ }).count(), 0, "local cannot be removed");

    await addHost(page, "peer", peerURI);
    await waitForHostState(page, "peer", "up");
    assert.equal(await hostRow(page, "peer").getByTestId("host-vms").textContent(), "1 running of 1");
    assert.notEqual(await hostRow(page, "peer").getByTestId("host-version").textContent(), "—");

    // A taken name is refused in the dialog, before anything is sent.
    await page.getByRole("button", { name: "Add host" }).click();
    const dialog = page.getByTestId("add-host-dialog");
    await dialog.getByLabel("Name").fill("peer");
    await dialog.getByText("peer is taken").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Add host" }).isDisabled(), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.goto(`${server.url}/hosts`);
      await waitForHostState(page, "peer", "up");
      await settle(page);
      await page.screenshot({ path: join(artifacts, "screenshots", `hosts-page-${theme}.png`), fullPage: true });
      assert.deepEqual(await seriousViolations(page), [], theme);
    }

    await removeHost(page, "peer");
    const registry = JSON.parse(await (await context.request.get(`${server.url}/api/hosts`)).text());
    assert.deepEqual(
      registry.map((host) => host.name),
      ["local"],
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("host selector and the VM list of every host: a Host column, a host's own list, a down host as a notice", async (t) => {
    if (registryMissing) return t.skip(registryMissing);
    const page = await context.newPage();
    const errors = watchConsole(page);
    await setTheme(page, "light");
    await setHostChoice(page, "*");
    await page.goto(`${server.url}/hosts`);
    await addHost(page, "peer", peerURI);
    await waitForHostState(page, "peer", "up");

    // Every host: both hosts' VMs, each with its host.
    await page.goto(`${server.url}/vms`);
    const selector = page.getByTestId("host-selector");
    assert.equal(await selector.getAttribute("data-host"), "*");
    await page.getByRole("columnheader", { name: "Host" }).waitFor();
    const peerRow = page.locator(`[data-testid="vm-row"][data-name="${PEER_VM}"]`);
    await peerRow.waitFor();
    assert.equal(await peerRow.getByTestId("vm-host").textContent(), "peer");
    assert.equal(await page.locator('[data-testid="vm-row"][data-name="test"]').getByTestId("vm-host").textContent(), "local");
    await page.getByLabel("Host filter").selectOption("peer");
    assert.deepEqual(await page.getByTestId("vm-row").evaluateAll((rows) => rows.map((row) => row.dataset.name)), [PEER_VM]);
    await page.getByLabel("Host filter").selectOption("");

    // A VM of another host opens on its own host, whatever the choice.
    await peerRow.click();
    await page.getByRole("heading", { level: 1, name: PEER_VM }).waitFor();
    assert.equal(new URL(page.url()).searchParams.get("host"), "peer");
    assert.equal(await page.getByTestId("host-selector").getAttribute("data-host"), "peer");
    await page.goto(`${server.url}/vms`);
    await peerRow.waitFor();

    // The selector lists every host with its dot.
    await selector.click();
    const options = page.getByTestId("host-option");
    await options.nth(2).waitFor();
    assert.deepEqual(await options.evaluateAll((items) => items.map((item) => `${item.dataset.host}:${item.querySelector("[data-tone]")?.dataset.tone}`)), ["*:up", "local:up", "peer:up"]);
    for (const theme of ["light", "dark"]) {
      if (theme === "dark") {
        await setTheme(page, theme);
        await page.goto(`${server.url}/vms`);
        await peerRow.waitFor();
        await page.getByTestId("host-selector").click();
      }
      await page.getByTestId("host-menu").waitFor();
      await settle(page);
      await page.screenshot({ path: join(artifacts, "screenshots", `hosts-vms-all-${theme}.png`) });
      assert.deepEqual(await seriousViolations(page), [], theme);
    }

    // One host chosen: the page loads again with that host's list alone.
    const reloaded = page.waitForEvent("load");
    await page.getByRole("menuitemradio", { name: /peer/ }).click();
    await reloaded;
    await peerRow.waitFor();
    assert.equal(await page.getByTestId("host-selector").getAttribute("data-host"), "peer");
    assert.equal(await page.getByTestId("vm-row").count(), 1);
    assert.equal(await page.getByRole("columnheader", { name: "Host" }).count(), 0);
    await settle(page);
    await page.screenshot({ path: join(artifacts, "screenshots", "hosts-vms-peer-dark.png") });

    // The chosen host's VM opens on that host; its networking page has no bridge dialog.
    await peerRow.click();
    await page.getByRole("heading", { level: 1, name: PEER_VM }).waitFor();
    await page.goto(`${server.url}/networking`);
    await page.getByRole("heading", { level: 1, name: "Networking" }).waitFor();
    await page.getByRole("button", { name: "Create network" }).first().waitFor();
    assert.equal(await page.getByRole("button", { name: "Create bridge" }).count(), 0);

    // A host that is down: every other host's VMs, and a notice naming it.
    await setHostChoice(page, "*");
    await page.goto(`${server.url}/hosts`);
    await addHost(page, "gone", DOWN_URI);
    await waitForHostState(page, "gone", "down");
    assert.notEqual((await hostRow(page, "gone").getByTestId("host-error").textContent()).trim(), "—");
    await page.goto(`${server.url}/vms`);
    await page.locator('[data-testid="down-host"][data-host="gone"]').waitFor();
    await peerRow.waitFor();
    assert.equal(await page.getByRole("alert").count(), 0, "a down host is a notice, not an error page");
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.goto(`${server.url}/vms`);
      await peerRow.waitFor();
      await settle(page);
      await page.screenshot({ path: join(artifacts, "screenshots", `hosts-vms-down-${theme}.png`), fullPage: true });
    }

    // A page of one host's resources says which host it shows.
    await page.goto(`${server.url}/storage`);
    assert.match(await page.getByTestId("host-scope").textContent(), /This page shows host local/);

    await page.goto(`${server.url}/hosts`);
    await removeHost(page, "gone");
    await removeHost(page, "peer");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the peer host over qemu+tcp: added on the Hosts page, up, its VMs in the list of every host, removed", async (t) => {
    if (registryMissing) return t.skip(registryMissing);
    const uri = peerHostURI();
    if (uri === null) return t.skip("needs the peer host of scripts/peer-host.sh (started as root by scripts/run-tests.sh)");
    const page = await context.newPage();
    const errors = watchConsole(page);
    await setTheme(page, "light");
    await setHostChoice(page, "*");
    await page.goto(`${server.url}/hosts`);
    await addHost(page, "tcp-peer", uri);
    await waitForHostState(page, "tcp-peer", "up");
    assert.notEqual(await hostRow(page, "tcp-peer").getByTestId("host-version").textContent(), "—");
    const peer = JSON.parse(await (await context.request.get(`${server.url}/api/hosts/tcp-peer/vms`)).text()) ?? [];
    await page.goto(`${server.url}/vms`);
    await page.getByRole("columnheader", { name: "Host" }).waitFor();
    await page.locator('[data-testid="vm-row"][data-host="local"]').first().waitFor();
    assert.equal(await page.locator('[data-testid="vm-row"][data-host="tcp-peer"]').count(), peer.length);
    await page.goto(`${server.url}/hosts`);
    await removeHost(page, "tcp-peer");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
