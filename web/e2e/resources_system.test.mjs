// The storage, networking and images pages against a real `tovik serve` on
// qemu:///system: volumes in a scratch pool, a NAT network, a bridge over a
// scratch port, a catalogue download from a local HTTP server (through
// the test catalogue), and an upload into the image library. Every object is
// named tovik-test-* (host devices, at most 15 bytes, carry "tovik-t") and
// removed before and after. Skipped when qemu:///system cannot be reached,
// unless TOVIK_REQUIRE_SYSTEM=1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const LIBRARY = "/var/lib/tovik/images";
const tag = String(process.pid);
const POOL = `tovik-test-res-pool-${tag}`;
const VOLUME = "tovik-test-res-vol.qcow2";
const NETWORK = `tovik-test-res-net-${tag}`;
const NETWORK_BRIDGE = `virbr-tvk${tag.slice(-5)}`;
const BRIDGE = "br-tovik-t0";
const PORT = "eth-tovik-t0";
const PORT_PEER = "tovik-t0p";
const ENTRY = `tovik-test-res-cat-${tag}`;
const UPLOAD = `tovik-test-res-up-${tag}.img`;
const DOWNLOAD_BYTES = 4 * 1024 * 1024;
const UPLOAD_BYTES = 24 * 1024 * 1024;

function run(program, args) {
  return execFileSync(program, args, { stdio: ["ignore", "pipe", "pipe"] }).toString();
}

function quietly(program, args) {
  try {
    run(program, args);
  } catch {
    // already gone
  }
}

function systemReachable() {
  try {
    run("virsh", ["-c", "qemu:///system", "version"]);
    return true;
  } catch {
    return false;
  }
}

const virsh = (...args) => run("virsh", ["-c", "qemu:///system", ...args]);
const quietVirsh = (...args) => quietly("virsh", ["-c", "qemu:///system", ...args]);

let scratch;
let distributor;
let server;
let browser;
let context;
let available = false;

function cleanUp() {
  quietVirsh("vol-delete", "--pool", POOL, VOLUME);
  quietVirsh("pool-destroy", POOL);
  quietVirsh("pool-undefine", POOL);
  quietVirsh("net-destroy", NETWORK);
  quietVirsh("net-undefine", NETWORK);
  quietly("ip", ["link", "del", BRIDGE]);
  quietly("ip", ["link", "del", PORT]);
  quietly("ip", ["link", "del", PORT_PEER]);
  for (const name of [`${ENTRY}.qcow2`, UPLOAD]) {
    quietVirsh("vol-delete", "--pool", "tovik-image-library", name);
    rmSync(join(LIBRARY, name), { force: true });
  }
  quietVirsh("pool-refresh", "tovik-image-library");
}

// The stand-in distributor: the image arrives in pieces over about four
// seconds, so that the page sees the download run.
function startDistributor() {
  const piece = Buffer.alloc(DOWNLOAD_BYTES / 16, 0x61);
  const http = createServer((request, reply) => {
    if (request.url !== "/disk.img") {
      reply.writeHead(404).end();
      return;
    }
    reply.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(DOWNLOAD_BYTES) });
    let sent = 0;
    const timer = setInterval(() => {
      reply.write(piece);
      sent += 1;
      if (sent === 16) {
        clearInterval(timer);
        reply.end();
      }
    }, 250);
    request.on("close", () => clearInterval(timer));
  });
  return new Promise((done) => http.listen(0, "127.0.0.1", () => done(http)));
}

before(async () => {
  available = systemReachable();
  if (!available) {
    if (process.env.TOVIK_REQUIRE_SYSTEM === "1") throw new Error("qemu:///system cannot be reached");
    return;
  }
  mkdirSync(join(artifacts, "screenshots"), { recursive: true });
  cleanUp();
  scratch = mkdtempSync(join(tmpdir(), "tovik-test-res-"));
  mkdirSync(join(scratch, "pool"));
  virsh("pool-define-as", POOL, "dir", "--target", join(scratch, "pool"));
  virsh("pool-start", POOL);
  distributor = await startDistributor();
  const entry = {
    id: ENTRY,
    name: "Tovik Test Linux 1.0",
    url: `http://127.0.0.1:${distributor.address().port}/disk.img`,
    size_gb: 0.1,
    type: "template",
    os: "Test",
    version: "1.0",
    description: "A small stand-in image served by the test",
    architecture: "x86_64",
  };
  writeFileSync(join(scratch, "catalogue.json"), JSON.stringify({ storage_path: join(scratch, "repository"), images: [entry] }));
  server = await startServer({ uri: "qemu:///system", env: { TOVIK_TEST_CATALOGUE: join(scratch, "catalogue.json") } });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  distributor?.close();
  if (available) cleanUp();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function skipped(t) {
  if (available) return false;
  t.skip("qemu:///system cannot be reached");
  return true;
}

async function shot(page, name) {
  // Endless animations (the live indicator's pulse) never finish.
  await page.evaluate(() =>
    Promise.allSettled(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
  await page.screenshot({ path: join(artifacts, "screenshots", `${name}.png`), fullPage: true });
}

const notice = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

describe("storage on qemu:///system", () => {
  test("a volume is created, grown and deleted in a scratch pool", async (t) => {
    if (skipped(t)) return;
    const page = await context.newPage();
    await page.goto(`${server.url}/storage.html`);
    await page.getByTestId(`pool-${POOL}`).click();
    await page.getByTestId("pool-details").getByRole("heading", { name: POOL }).waitFor();
    await page.getByRole("button", { name: "Create volume" }).click();
    const create = page.getByTestId("create-volume-dialog");
    assert.equal(await create.getByLabel("Size (GB)").inputValue(), "10");
    await create.getByLabel("Name", { exact: true }).fill(VOLUME);
    await create.getByLabel("Size (GB)").fill("1");
    await create.getByRole("button", { name: "Create volume" }).click();
    const row = page.getByTestId(`volume-${VOLUME}`).first();
    await row.waitFor();
    assert.equal(await row.getByTestId("volume-capacity").textContent(), "1.0 GB");
    await notice(page, "Volume created").waitFor();
    await shot(page, "storage-system");

    await row.getByRole("button", { name: `Edit ${VOLUME}` }).click();
    const edit = page.getByTestId("edit-volume-dialog");
    assert.equal(await edit.getByLabel("Current size (GB)").inputValue(), "1");
    assert.equal(await edit.getByLabel("New size (GB)").getAttribute("min"), "1");
    await edit.getByLabel("New size (GB)").fill("2");
    await shot(page, "storage-edit-dialog");
    await edit.getByRole("button", { name: "Save size" }).click();
    await row.getByTestId("volume-capacity").filter({ hasText: "2.0 GB" }).waitFor();
    assert.match(virsh("vol-info", "--pool", POOL, VOLUME, "--bytes"), /Capacity:\s+2147483648 bytes/);

    await row.getByRole("button", { name: `Delete ${VOLUME}` }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await row.waitFor({ state: "detached" });
    await notice(page, "Volume deleted").waitFor();
    assert.doesNotMatch(virsh("vol-list", POOL), new RegExp(VOLUME.replace(".", "\\.")));
    await page.close();
  });
});

describe("networking on qemu:///system", () => {
  test("a NAT network is created with its bridge and deleted again", async (t) => {
    if (skipped(t)) return;
    const page = await context.newPage();
    await page.goto(`${server.url}/networking.html`);
    await page.getByRole("tab", { name: /Virtual/ }).click();
    await page.getByRole("button", { name: "Create network" }).first().click();
    const dialog = page.getByTestId("create-network-dialog");
    await dialog.getByLabel("Name", { exact: true }).fill(NETWORK);
    await dialog.getByLabel("Bridge name").fill(NETWORK_BRIDGE);
    await dialog.getByRole("button", { name: "Create network" }).click();
    const row = page.getByTestId(`network-${NETWORK}`);
    await row.waitFor();
    assert.equal(await row.getByTestId("network-bridge").textContent(), NETWORK_BRIDGE);
    await row.getByText("Active").waitFor();
    await shot(page, "networking-virtual-system");
    await row.getByRole("button", { name: `Delete ${NETWORK}` }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await row.waitFor({ state: "detached" });
    assert.doesNotMatch(virsh("net-list", "--all"), new RegExp(NETWORK));
    await page.close();
  });

  test("a bridge is created over a scratch port, then removed", async (t) => {
    if (skipped(t)) return;
    // A dummy device where the kernel has them, else one end of a veth pair;
    // its "eth" prefix makes it a physical interface that can be a port.
    try {
      run("ip", ["link", "add", PORT, "type", "dummy"]);
    } catch {
      run("ip", ["link", "add", PORT, "type", "veth", "peer", "name", PORT_PEER]);
    }
    const page = await context.newPage();
    await page.goto(`${server.url}/networking.html`);
    await page.getByRole("tab", { name: /Physical/ }).click();
    await page.getByTestId(`physical-${PORT}`).waitFor();
    await page.getByRole("tab", { name: /Bridges/ }).click();
    await page.getByRole("button", { name: "Create bridge" }).first().click();
    const dialog = page.getByTestId("create-bridge-dialog");
    await dialog.getByLabel("Bridge name").fill(BRIDGE);
    await dialog.getByRole("checkbox", { name: new RegExp(PORT) }).check();
    await shot(page, "networking-bridge-dialog");
    await dialog.getByRole("button", { name: "Create bridge" }).click();
    await notice(page, `Bridge ${BRIDGE} created successfully`).waitFor();
    await page.getByTestId(`bridge-${BRIDGE}`).waitFor();
    assert.match(run("ip", ["-o", "link", "show", PORT]), new RegExp(`master ${BRIDGE}`));
    assert.match(run("ip", ["-d", "-o", "link", "show", BRIDGE]), /stp_state 0/);
    await shot(page, "networking-bridges-system");
    run("ip", ["link", "del", BRIDGE]);
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByTestId(`bridge-${BRIDGE}`).waitFor({ state: "detached" });
    await page.close();
  });
});

describe("images on qemu:///system", () => {
  test("a catalogue download shows the server's progress and its completion", async (t) => {
    if (skipped(t)) return;
    const page = await context.newPage();
    await page.goto(`${server.url}/images.html#repository`);
    const card = page.getByTestId(`catalogue-${ENTRY}`);
    await card.waitFor();
    assert.equal(await card.getByTestId("downloaded-flag").count(), 0);
    await card.getByRole("button", { name: /^Download/ }).click();
    await notice(page, "Download started in background").waitFor();
    await card.getByTestId("download-percent").waitFor({ timeout: 15_000 });
    assert.match(await card.getByTestId("download-percent").textContent(), /^\d+%$/);
    await shot(page, "images-download-progress");
    await notice(page, "Download complete").waitFor({ timeout: 60_000 });
    await card.getByTestId("downloaded-flag").waitFor();
    await page.getByRole("tab", { name: /My images/ }).click();
    await page.getByTestId(`image-${ENTRY}.qcow2`).waitFor();
    await page.close();
  });

  test("an uploaded file shows its progress, lands in the library and is deleted", async (t) => {
    if (skipped(t)) return;
    const file = join(scratch, UPLOAD);
    writeFileSync(file, Buffer.alloc(UPLOAD_BYTES, 0x62));
    const page = await context.newPage();
    // Slow the upload down so that its progress can be seen.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 8 * 1024 * 1024 });
    await page.goto(`${server.url}/images.html`);
    await page.evaluate(() => {
      window.seenPercents = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="upload-percent"]')?.textContent;
        if (text) window.seenPercents.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Add image" }).click();
    const dialog = page.getByTestId("add-image-dialog");
    await dialog.getByLabel("Image file").setInputFiles(file);
    await dialog.getByRole("button", { name: "Upload" }).click();
    await dialog.getByTestId("upload-progress").waitFor();
    await shot(page, "images-upload-progress");
    await notice(page, "Image uploaded").waitFor({ timeout: 60_000 });
    const card = page.getByTestId(`image-${UPLOAD}`);
    await card.waitFor();
    assert.equal(await card.getByTestId("image-type").textContent(), "TEMPLATE");
    assert.equal(await card.getByTestId("image-size").textContent(), "24.0 MB");
    const seen = await page.evaluate(() => window.seenPercents);
    assert.ok(seen.some((text) => /^([1-9]\d?)% /.test(text)), `progress between 0 and 100 was shown: ${seen.slice(0, 5).join(" | ")}`);
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await shot(page, "images-library-system");
    await card.getByRole("button", { name: `Delete ${UPLOAD}` }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await card.waitFor({ state: "detached" });
    await notice(page, "Image deleted").waitFor();
    await page.close();
  });
});
