// Browser tests of the VM pages against `tovik serve` on qemu:///system, with
// the tiny test guest (scripts/build-tiny-guest.sh) imported as a template
// image. Skipped when the system daemon or the guest is missing; then
// TOVIK_REQUIRE_SYSTEM=1 makes that a failure. Every object made is named
// tovik-test-e2e-* and is removed before and after. What the guest prints is
// waited for with deadlines scaled to the machine (support/slowdown.mjs: four
// times longer on two cores, or TOVIK_TEST_SLOWDOWN), never a fixed sleep.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";
import { systemReady, TINY_GUEST_DISK, tryVirsh, URI, virsh } from "./support/system.mjs";
import { guestDeadline, SLOWDOWN } from "./support/slowdown.mjs";

const PREFIX = "tovik-test-e2e-";
const LIBRARY = "/var/lib/tovik/images";
const LIBRARY_POOL = "tovik-image-library";
const TEMPLATE = `${PREFIX}tiny-template.qcow2`;
const NETWORK = `${PREFIX}net`;
const DATA_DISK = join(LIBRARY, `${PREFIX}data.qcow2`);
const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const shots = join(artifacts, "screenshots");

function domainState(name) {
  return (tryVirsh("domstate", name) ?? "").trim();
}

function removeLeftovers() {
  for (const name of (tryVirsh("list", "--all", "--name") ?? "").split("\n").map((line) => line.trim())) {
    if (!name.startsWith(PREFIX)) continue;
    tryVirsh("destroy", name);
    tryVirsh("undefine", name, "--snapshots-metadata", "--nvram");
    tryVirsh("undefine", name, "--snapshots-metadata");
  }
  if ((tryVirsh("net-list", "--all", "--name") ?? "").split("\n").some((line) => line.trim() === NETWORK)) {
    tryVirsh("net-destroy", NETWORK);
    tryVirsh("net-undefine", NETWORK);
  }
  if (existsSync(LIBRARY)) {
    for (const file of execFileSync("ls", [LIBRARY], { encoding: "utf8" }).split("\n")) {
      if (file.startsWith(PREFIX)) rmSync(join(LIBRARY, file), { force: true });
    }
  }
  tryVirsh("pool-refresh", LIBRARY_POOL);
}

// A NAT network of the tests' own, so no other test's use of "default" matters.
function startNetwork() {
  const xml = `<network><name>${NETWORK}</name><forward mode="nat"/><bridge name="tvke2e0"/>
    <ip address="192.168.213.1" netmask="255.255.255.0"><dhcp><range start="192.168.213.10" end="192.168.213.99"/></dhcp></ip></network>`;
  const file = join(artifacts, "e2e-network.xml");
  execFileSync("sh", ["-c", 'cat > "$1"', "sh", file], { input: xml });
  virsh("net-create", file);
}

async function poll(what, check, timeoutMs = 30_000, intervalMs = 250) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((wait) => setTimeout(wait, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const skipReason = systemReady();
const required = process.env.TOVIK_REQUIRE_SYSTEM === "1";

let server;
let browser;
let context;
const errors = [];

async function newPage(ofContext = context) {
  const page = await ofContext.newPage();
  const seen = watchConsole(page);
  page.on("close", () => errors.push(...seen.filter((text) => !text.includes("WebSocket") && !text.includes("status of 500"))));
  return page;
}

async function terminalText(page) {
  return page.locator('[data-testid="serial-terminal"]').evaluate((element) => {
    const buffer = element.terminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  });
}

async function waitForTerminal(page, pattern, timeoutMs = guestDeadline(20_000)) {
  return poll(`terminal text ${pattern}`, async () => pattern.test(await terminalText(page)), timeoutMs);
}

async function vmByName(name) {
  const reply = await context.request.get(`${server.url}/api/vms`);
  const vms = (await reply.json()) ?? [];
  return vms.find((vm) => vm.name === name);
}

async function createByAPI(name) {
  const reply = await context.request.post(`${server.url}/api/vms`, {
    data: {
      Name: name,
      MemoryMB: 512,
      VCPUs: 1,
      DiskPool: LIBRARY_POOL,
      DiskSizeGB: 1,
      imageName: TEMPLATE,
      imageType: "template",
      enableCloudInit: false,
      cloudInit: null,
      StartOnCreate: true,
      NetworkName: NETWORK,
    },
  });
  assert.equal(reply.status(), 200, await reply.text());
  return (await reply.json()).uuid;
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

async function openDetail(page, uuid) {
  await page.goto(`${server.url}/vms/detail.html?id=${uuid}`);
  await page.getByTestId("vm-state").waitFor();
}

async function waitForShownState(page, uuid, state) {
  await poll(`state ${state} on the page`, async () => {
    await openDetail(page, uuid);
    return (await page.getByTestId("vm-state").innerText()).trim() === state;
  }, guestDeadline(60_000), 1000);
}

describe("VM pages on qemu:///system", { skip: !required && skipReason ? `system environment: ${skipReason}` : false }, () => {
  const names = { main: `${PREFIX}main`, b: `${PREFIX}b`, c: `${PREFIX}c` };
  let mainUUID;

  before(async () => {
    if (skipReason) throw new Error(`system environment required: ${skipReason}`);
    console.log(`guest output deadlines scaled by ${SLOWDOWN}`);
    mkdirSync(shots, { recursive: true });
    removeLeftovers();
    startNetwork();
    server = await startServer({ uri: URI });
    copyFileSync(TINY_GUEST_DISK, join(LIBRARY, TEMPLATE));
    virsh("pool-refresh", LIBRARY_POOL);
    execFileSync("qemu-img", ["create", "-q", "-f", "qcow2", DATA_DISK, "64M"]);
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    const page = await context.newPage();
    await logIn(page, server.url);
    await page.close();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    removeLeftovers();
  });

  test("create through the form, watch it boot, work in its console from two browsers", async () => {
    const page = await newPage();
    await page.goto(`${server.url}/vms/create.html`);
    await page.locator("#vm-image option", { hasText: TEMPLATE }).waitFor({ state: "attached" });
    await page.fill("#vm-name", names.main);
    await page.selectOption("#vm-image", TEMPLATE);
    await page.fill("#vm-memory", "512");
    await page.fill("#vm-vcpus", "1");
    await page.fill("#vm-disk", "10");
    await page.selectOption("#vm-pool", LIBRARY_POOL);
    await page.selectOption("#vm-network", NETWORK);
    await page.fill("#ci-password", "pw");
    const preview = await page.getByTestId("user-data-preview").innerText();
    assert.match(preview, new RegExp(`^#cloud-config\\nhostname: ${names.main}\\nusers:\\n  - name: ubuntu`));
    assert.match(preview, /chpasswd:\n  list: \|\n    ubuntu:••\n/, "the password shows as dots");
    await page.getByRole("button", { name: "Show password" }).click();
    assert.match(await page.getByTestId("user-data-preview").innerText(), /chpasswd:\n  list: \|\n    ubuntu:pw\n/);
    await shot(page, "vms-create-form");
    await page.getByRole("button", { name: "Create VM" }).click();
    await page.getByRole("heading", { name: `${names.main} created` }).waitFor({ timeout: 60_000 });
    await poll("guest output in the boot log", async () => /tovik tiny test guest|login:|Linux version/i.test(await page.getByTestId("boot-log").innerText()), guestDeadline(60_000));
    mainUUID = (await vmByName(names.main)).uuid;
    assert.equal(domainState(names.main), "running");

    // The console page, beside the creation page's watcher.
    const console = await newPage();
    await console.goto(`${server.url}/vms/console.html?id=${mainUUID}`);
    await console.getByTestId("console-status").getByText("Connected").waitFor({ timeout: 20_000 });
    await waitForTerminal(console, /Connected to serial console/);
    await console.locator('[data-testid="serial-terminal"] textarea').focus();
    await poll("a login prompt", async () => {
      await console.keyboard.press("Enter");
      try {
        await waitForTerminal(console, /login:/, 3000);
        return true;
      } catch {
        return false;
      }
    }, guestDeadline(60_000), 0);
    await console.keyboard.type("root\r");
    await waitForTerminal(console, /[#$] $/m);

    // The guest's addresses (loopback first): the watcher takes the first reachable one.
    const address = await poll("an address from the watcher", async () => {
      await console.keyboard.type("ip -4 addr\r");
      const text = (await page.getByTestId("result-address").innerText()).trim();
      return /^192\.168\.213\.\d+$/.test(text) ? text : null;
    }, guestDeadline(60_000), 2000);
    assert.match(await page.getByTestId("boot-log").innerText(), /127\.0\.0\.1/);
    await page.getByRole("button", { name: "Copy SSH command" }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `ssh ubuntu@${address}`);
    await shot(page, "vms-create-result");

    const second = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const viewer = await newPage(second);
    await logIn(viewer, server.url);
    await viewer.goto(`${server.url}/vms/console.html?id=${mainUUID}`);
    await waitForTerminal(viewer, /Connected to serial console/);

    await console.keyboard.type("echo tovik-$((6*7))\r");
    await waitForTerminal(console, /^tovik-42$/m);
    await waitForTerminal(viewer, /^tovik-42$/m);

    // Ctrl+C once the shell has the line: a Ctrl+C that reaches a slow guest
    // before the sleep has started is taken by the shell and the sleep then
    // runs its whole time, with the echo waiting in the line's input. Each
    // further Ctrl+C (it drops that waiting input) is followed by the echo again.
    await console.keyboard.type("sleep 600\r");
    await waitForTerminal(console, /sleep 600\s*$/m);
    await poll("the sleep interrupted by Ctrl+C", async () => {
      await console.keyboard.press("Control+C");
      await console.keyboard.type("echo after-$((1+1))\r");
      try {
        await waitForTerminal(console, /^after-2$/m, guestDeadline(3000));
        return true;
      } catch {
        return false;
      }
    }, guestDeadline(30_000), 0);

    await console.keyboard.type("echo up-$((20+3))\r");
    await waitForTerminal(console, /^up-23$/m);
    await console.keyboard.press("ArrowUp");
    await console.keyboard.press("Enter");
    await poll("the recalled command's second output", async () => ((await terminalText(console)).match(/^up-23$/gm) ?? []).length >= 2, guestDeadline(10_000));
    await shot(console, "vms-console");
    await second.close();
    await console.close();
    await page.close();
  });

  test("detail actions: stop, start and reboot change the state shown", async () => {
    const page = await newPage();
    await openDetail(page, mainUUID);
    await shot(page, "vms-detail-overview");
    await page.getByRole("button", { name: "Stop" }).click();
    await waitForShownState(page, mainUUID, "Shutoff");
    await page.getByRole("button", { name: "Start" }).click();
    await waitForShownState(page, mainUUID, "Running");
    await page.getByRole("button", { name: "Reboot" }).click();
    await page.getByText("VM rebooted").waitFor();
    await waitForShownState(page, mainUUID, "Running");
    await page.close();
  });

  test("console tab and page of a stopped VM: the error line and the close", async () => {
    const page = await newPage();
    await page.request.post(`${server.url}/api/vms/${mainUUID}/action`, { data: { action: "force-stop" } });
    if (domainState(names.main) !== "shut off") tryVirsh("destroy", names.main);
    await poll("the VM stopped", async () => domainState(names.main) === "shut off");
    await page.goto(`${server.url}/vms/console.html?id=${mainUUID}`);
    await waitForTerminal(page, /Error: .*no PTY path found in domain XML/);
    await waitForTerminal(page, /Disconnected from serial console/);
    await shot(page, "vms-console-stopped");
    await page.close();
  });

  test("snapshots: refused while Running, create, revert and delete while Shutoff", async () => {
    const page = await newPage();
    await openDetail(page, mainUUID);
    await page.getByRole("tab", { name: "Snapshots" }).click();
    assert.equal(await page.getByRole("button", { name: "Create snapshot" }).count(), 1);
    assert.equal(await page.getByTestId("snapshot-warning").count(), 0);
    await page.getByRole("button", { name: "Create snapshot" }).click();
    await page.fill("#snapshot-name", `${PREFIX}snap`);
    await page.fill("#snapshot-description", "before changes");
    await page.getByRole("dialog").getByRole("button", { name: "Create snapshot" }).click();
    const row = page.locator(`[data-testid="snapshot-row"][data-name="${PREFIX}snap"]`);
    await row.waitFor({ timeout: 30_000 });
    await shot(page, "vms-detail-snapshots");
    await row.getByRole("button", { name: "Revert" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Revert" }).click();
    await page.getByText("Reverted to snapshot").waitFor({ timeout: 30_000 });
    await page.getByRole("tab", { name: "Snapshots" }).click();
    await row.getByRole("button", { name: `Delete snapshot ${PREFIX}snap` }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await row.waitFor({ state: "detached", timeout: 30_000 });
    await page.close();
  });

  test("running: snapshots refused with the state named; a disk and a NIC added appear in their tabs", async () => {
    const page = await newPage();
    await openDetail(page, mainUUID);
    await page.getByRole("button", { name: "Start" }).click();
    await waitForShownState(page, mainUUID, "Running");
    await page.getByRole("tab", { name: "Snapshots" }).click();
    assert.match(await page.getByTestId("snapshot-warning").innerText(), /This VM is Running\./);
    assert.equal(await page.getByRole("button", { name: "Create snapshot" }).count(), 0);
    await shot(page, "vms-detail-snapshots-running");
    await page.getByRole("tab", { name: "Storage" }).click();
    const disksBefore = await page.getByTestId("disk-row").count();
    await page.getByRole("button", { name: "Add disk" }).click();
    await page.fill("#disk-path", DATA_DISK);
    await page.fill("#disk-target", "vdc");
    await page.getByRole("button", { name: "Attach disk" }).click();
    await poll("the new disk row", async () => (await page.getByTestId("disk-row").count()) === disksBefore + 1);
    assert.match(await page.getByTestId("disk-table").innerText(), /vdc/);
    await shot(page, "vms-detail-storage");

    await page.getByRole("tab", { name: "Networking" }).click();
    const nicsBefore = await page.getByTestId("nic-row").count();
    await page.getByRole("button", { name: "Add interface" }).click();
    await page.selectOption("#nic-kind", "network");
    await page.locator("#nic-source option", { hasText: NETWORK }).waitFor({ state: "attached" });
    await page.selectOption("#nic-source", NETWORK);
    await page.selectOption("#nic-model", "e1000");
    await page.getByRole("button", { name: "Attach interface" }).click();
    await poll("the new NIC row", async () => (await page.getByTestId("nic-row").count()) === nicsBefore + 1);
    const table = await page.getByTestId("nic-table").innerText();
    assert.match(table, new RegExp(`eth${nicsBefore}`));
    assert.match(table, /e1000/);
    await shot(page, "vms-detail-networking");

    await page.close();
  });

  test("list: search, state filter, sorting and bulk stop of three VMs", async () => {
    await createByAPI(names.b);
    const cUUID = await createByAPI(names.c);
    // Booted far enough to obey the power button: the agent starts after acpid.
    const agentAnswers = (name) => tryVirsh("qemu-agent-command", name, '{"execute":"guest-ping"}') !== null;
    await poll("three booted VMs", async () => [names.main, names.b, names.c].every(agentAnswers), guestDeadline(90_000), 1000);
    const page = await newPage();
    await page.goto(`${server.url}/vms.html`);
    await page.getByLabel("Search by name or UUID").fill(PREFIX);
    const rows = page.getByTestId("vm-row");
    await poll("three rows", async () => (await rows.count()) === 3);
    const order = async () => rows.evaluateAll((all) => all.map((row) => row.dataset.name));
    assert.deepEqual(await order(), [names.b, names.c, names.main]);
    await page.getByTestId("sort-direction").click();
    assert.deepEqual(await order(), [names.main, names.c, names.b]);
    await page.getByLabel("Search by name or UUID").fill(cUUID.slice(9, 18).toUpperCase());
    assert.deepEqual(await order(), [names.c]);
    await page.getByLabel("Search by name or UUID").fill(PREFIX);
    await page.getByLabel("Select all listed VMs").check();
    assert.match(await page.getByTestId("vm-counts").innerText(), /^Showing (all 3|3 of \d+) VMs; 3 are selected\.$/);
    await shot(page, "vms-list");
    await page.getByRole("button", { name: "Stop (3)" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Stop" }).click();
    await page.getByText("3 VMs were stopped.").waitFor({ timeout: 30_000 });
    assert.match(await page.getByTestId("vm-counts").innerText(), /3 are selected\.$/, "the selection stays");
    await poll("three VMs shut off", async () => [names.main, names.b, names.c].every((name) => domainState(name) === "shut off"), guestDeadline(60_000), 500);
    await page.reload();
    await page.getByLabel("Search by name or UUID").fill(PREFIX);
    await page.getByLabel("State filter").selectOption("Shutoff");
    await poll("three stopped rows", async () => (await rows.count()) === 3);
    await page.getByLabel("State filter").selectOption("Running");
    await poll("no running rows", async () => (await rows.count()) === 0);
    await page.close();
  });

  test("delete with confirmation returns to the list and the domain is gone", async () => {
    const { uuid } = await vmByName(names.c);
    const page = await newPage();
    await openDetail(page, uuid);
    await page.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete VM" }).click();
    await page.waitForURL(`${server.url}/vms.html`);
    assert.equal(tryVirsh("dominfo", names.c), null);
    await page.close();
    assert.deepEqual(errors, []);
  });
});
