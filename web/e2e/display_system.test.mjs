// Browser test of the graphical display against `tovik serve` on
// qemu:///system: a tiny test guest with a VNC display, the detail page's
// Display tab drawing its screen, Ctrl-Alt-Del reaching the guest (the tiny
// guest reboots on it), scaling and fullscreen switching, the full display
// page and the dashboard thumbnail. Skipped when the system daemon or the
// guest is missing; TOVIK_REQUIRE_SYSTEM=1 makes that a failure. The domain
// is named tovik-test-display-e2e-* and removed before and after.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";
import { guestDeadline } from "./support/slowdown.mjs";
import { systemReady, TINY_GUEST_DISK, tryVirsh, URI, virsh } from "./support/system.mjs";

const NAME = `tovik-test-display-e2e-${process.pid}`;
const ISO_VM = `tovik-test-display-e2e-iso-${process.pid}`;
const ISO = `tovik-test-display-e2e-${process.pid}.iso`;
const NETWORK = `tovik-test-display-e2e-net`;
const LIBRARY = "/var/lib/tovik/images";
const LIBRARY_POOL = "tovik-image-library";
const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const shots = join(artifacts, "screenshots");

async function poll(what, check, timeoutMs = 30_000, intervalMs = 250) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const last = await check();
    if (last) return last;
    await new Promise((wait) => setTimeout(wait, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function removeDomain() {
  for (const name of [NAME, ISO_VM]) {
    tryVirsh("destroy", name);
    tryVirsh("undefine", name);
  }
  if ((tryVirsh("net-list", "--all", "--name") ?? "").split("\n").some((line) => line.trim() === NETWORK)) {
    tryVirsh("net-destroy", NETWORK);
    tryVirsh("net-undefine", NETWORK);
  }
  if (existsSync(LIBRARY)) {
    for (const file of readdirSync(LIBRARY)) {
      if (file === ISO || file.startsWith(`${ISO_VM}-`)) rmSync(join(LIBRARY, file), { force: true });
    }
  }
  tryVirsh("pool-refresh", LIBRARY_POOL);
}

// An ISO in the image library that boots nothing: the firmware's boot
// attempts are the screen to see.
function addLibraryISO(folder) {
  const content = join(folder, "iso-content");
  mkdirSync(content);
  writeFileSync(join(content, "README.TXT"), "tovik display test\n");
  execFileSync("genisoimage", ["-quiet", "-V", "TOVIKDISPLAY", "-o", join(LIBRARY, ISO), content]);
  virsh("pool-refresh", LIBRARY_POOL);
}

// A NAT network of this test's own, so no other test's networks matter.
function startNetwork(folder) {
  const xml = `<network><name>${NETWORK}</name><forward mode="nat"/><bridge name="tvkdsp0"/>
    <ip address="192.168.214.1" netmask="255.255.255.0"><dhcp><range start="192.168.214.10" end="192.168.214.99"/></dhcp></ip></network>`;
  const file = join(folder, "network.xml");
  writeFileSync(file, xml);
  virsh("net-create", file);
}

function defineDomain(folder) {
  const disk = join(folder, "disk.qcow2");
  execFileSync("qemu-img", ["create", "-q", "-f", "qcow2", "-F", "qcow2", "-b", TINY_GUEST_DISK, disk]);
  const xml = `<domain type="qemu"><name>${NAME}</name><memory unit="MiB">256</memory><vcpu>1</vcpu>
    <os><type arch="x86_64" machine="pc">hvm</type><boot dev="hd"/></os><features><acpi/><apic/></features>
    <devices><disk type="file" device="disk"><driver name="qemu" type="qcow2"/><source file="${disk}"/><target dev="vda" bus="virtio"/></disk>
    <serial type="pty"><log file="${consoleLog(folder)}" append="off"/></serial><console type="pty"><target type="serial"/></console>
    <graphics type="vnc" port="-1" autoport="yes"/><video><model type="vga"/></video></devices></domain>`;
  const file = join(folder, "domain.xml");
  writeFileSync(file, xml);
  virsh("define", file);
  virsh("start", NAME);
  return virsh("domuuid", NAME).trim();
}

// What the guest has printed on its serial console (logged beside its disk).
function consoleLog(folder) {
  return join(folder, "console.log");
}
function consoleText(folder) {
  return existsSync(consoleLog(folder)) ? readFileSync(consoleLog(folder), "latin1") : "";
}

// The display canvas's pixels: whether they differ from each other.
async function canvasVaries(page) {
  return page.locator('[data-testid="display-screen"] canvas').evaluate((canvas) => {
    if (canvas.width === 0 || canvas.height === 0) return false;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 4; i < data.length; i += 4) {
      if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2]) return true;
    }
    return false;
  });
}

const skipReason = systemReady();
const required = process.env.TOVIK_REQUIRE_SYSTEM === "1";

describe("VM display on qemu:///system", { skip: !required && skipReason ? `system environment: ${skipReason}` : false }, () => {
  let server;
  let browser;
  let context;
  let folder;
  let uuid;
  const errors = [];

  before(async () => {
    if (skipReason) throw new Error(`system environment required: ${skipReason}`);
    mkdirSync(shots, { recursive: true });
    removeDomain();
    folder = mkdtempSync(join(tmpdir(), `${NAME}-`));
    execFileSync("chmod", ["755", folder]);
    uuid = defineDomain(folder);
    server = await startServer({ uri: URI });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const page = await context.newPage();
    await logIn(page, server.url);
    await page.close();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    removeDomain();
    if (folder) rmSync(folder, { recursive: true, force: true });
    assert.deepEqual(errors, [], `console errors:\n${errors.join("\n")}`);
  });

  test("the Display tab draws the screen and Ctrl-Alt-Del reboots the guest", async () => {
    const page = await context.newPage();
    const seen = watchConsole(page);
    await page.goto(`${server.url}/vms/detail.html?id=${uuid}`);
    await page.getByRole("tab", { name: "Display" }).click();
    await page.getByTestId("display-status").getByText("Connected").waitFor({ timeout: 20_000 });
    await poll("a canvas with more than one colour", () => canvasVaries(page), guestDeadline(60_000), 500);

    // The guest's init takes Ctrl-Alt-Del over once it runs (it then reboots
    // cleanly): its login prompt tells it does. A reboot prints the kernel's
    // "reboot: Restarting system", then the boot again up to the prompt.
    await poll("the guest's login prompt", () => consoleText(folder).includes("login:"), guestDeadline(60_000), 250);
    const printedBefore = consoleText(folder).length;
    await page.getByRole("button", { name: "Ctrl-Alt-Del" }).click();
    await poll("the guest's reboot and its login prompt again", () => /reboot: Restarting system[^]*login:/.test(consoleText(folder).slice(printedBefore)), guestDeadline(60_000), 250);
    await page.screenshot({ path: join(shots, "vms-detail-display.png") });
    errors.push(...seen);
    await page.close();
  });

  test("the display page switches scaling and fullscreen", async () => {
    const page = await context.newPage();
    const seen = watchConsole(page);
    await page.goto(`${server.url}/vms/display.html?id=${uuid}`);
    await page.getByTestId("display-status").getByText("Connected").waitFor({ timeout: 20_000 });
    await poll("a canvas with more than one colour", () => canvasVaries(page), guestDeadline(60_000), 500);
    await page.screenshot({ path: join(shots, "vms-display-fit.png") });
    const axe = await new AxeBuilder({ page }).analyze();
    const serious = axe.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
    assert.deepEqual(serious.map((violation) => violation.id), [], "no serious accessibility problem");

    await page.getByRole("button", { name: "Scaled to fit" }).click();
    await page.getByRole("button", { name: "1:1" }).waitFor();
    const canvas = page.locator('[data-testid="display-screen"] canvas');
    const size = await canvas.evaluate((element) => ({ shown: element.clientWidth, real: element.width }));
    assert.equal(size.shown, size.real, "1:1 shows the screen at its own size");
    await page.screenshot({ path: join(shots, "vms-display-1to1.png") });

    await page.getByRole("button", { name: "Fullscreen" }).click();
    await poll("fullscreen", () => page.evaluate(() => document.fullscreenElement?.dataset.testid === "display-frame"), 5000);
    const filled = await page.getByTestId("display-screen").evaluate((element) => element.clientHeight / window.innerHeight);
    assert.ok(filled > 0.8, `the screen fills the fullscreen view (${filled})`);
    await page.screenshot({ path: join(shots, "vms-display-fullscreen.png") });
    await page.getByRole("button", { name: "Exit fullscreen" }).click();
    await poll("fullscreen left", () => page.evaluate(() => document.fullscreenElement === null), 5000);
    errors.push(...seen);
    await page.close();
  });

  test("a VM created from an ISO through the form shows its boot screen", async () => {
    addLibraryISO(folder);
    startNetwork(folder);
    const page = await context.newPage();
    const seen = watchConsole(page);
    try {
      await page.goto(`${server.url}/vms/create.html`);
      await page.getByRole("button", { name: /ISO installer/ }).click();
      await page.locator("#vm-image option", { hasText: ISO }).waitFor({ state: "attached", timeout: 20_000 });
      await page.fill("#vm-name", ISO_VM);
      await page.selectOption("#vm-image", ISO);
      // The form's smallest VM: 512 MB of memory, a 10 GB disk (sparse).
      await page.fill("#vm-memory", "512");
      await page.fill("#vm-vcpus", "1");
      await page.fill("#vm-disk", "10");
      await page.selectOption("#vm-pool", LIBRARY_POOL);
      await page.selectOption("#vm-network", NETWORK);
      await page.getByRole("button", { name: "Create VM" }).click();
      await page.getByRole("heading", { name: `${ISO_VM} created` }).waitFor({ timeout: 60_000 });
      const definition = virsh("dumpxml", ISO_VM);
      assert.match(definition, /<graphics type=["']vnc["']/);
      assert.match(definition, /<model type=["']vga["']/);
      await page.getByRole("button", { name: "Open display" }).click();
      await page.waitForURL(/\/vms\/display/);
      await page.getByTestId("display-status").getByText("Connected").waitFor({ timeout: 20_000 });
      await poll("the firmware's boot text", () => canvasVaries(page), guestDeadline(60_000), 500);
      await page.screenshot({ path: join(shots, "vms-display-iso.png") });
    } catch (failure) {
      await page.screenshot({ path: join(shots, "vms-display-iso-failed.png") });
      throw failure;
    }
    errors.push(...seen);
    await page.close();
  });

  test("the dashboard card shows the screen's thumbnail", async (t) => {
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.getByTestId("vm-card").first().waitFor({ timeout: 20_000 });
    const card = page.locator(`[data-testid="vm-card"][data-uuid="${uuid}"]`);
    if ((await card.count()) === 0) {
      // The dashboard shows six cards; other VMs of this shared host may come first.
      t.skip("the test VM is not among the dashboard's cards");
      return page.close();
    }
    const image = card.getByTestId("vm-thumbnail").locator("img");
    await poll("a loaded thumbnail", () => image.evaluate((element) => element.complete && element.naturalWidth === 320), 20_000);
    await page.close();
  });
});
