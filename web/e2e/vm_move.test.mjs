// "Move to host" on a VM's page, against a real `tovik serve` over libvirt's
// test driver with more test-driver hosts in the registry: "twin" already
// has a VM of the same name (the server refuses the move, 409), "spare" is
// empty (test:///default's VM has a disk outside any pool: refused, 400),
// "rack" has a VM without disks (its move to "spare" starts, and fails: the
// test driver cannot migrate), "gone" is down (it cannot be chosen). A move that copies a real guest needs
// qemu:///system and the peer host; the system tests of moves cover it.
// The screenshots land in $TOVIK_E2E_ARTIFACTS/screenshots/vm-move-*.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
// The running VM of test:///default.
const TEST_VM = "test";
const TEST_UUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const TWIN_NODE = `<node>
  <domain type="test">
    <name>${TEST_VM}</name>
    <uuid>7a1c2b3d-0000-4000-8000-00000000e2e2</uuid>
    <memory>524288</memory>
    <vcpu>1</vcpu>
    <os><type arch="x86_64">hvm</type></os>
  </domain>
</node>
`;
const SPARE_NODE = "<node>\n</node>\n";
const RACK_VM = "tovik-test-move-web";
const RACK_UUID = "7a1c2b3d-0000-4000-8000-00000000e2e3";
const RACK_NODE = `<node>
  <domain type="test">
    <name>${RACK_VM}</name>
    <uuid>${RACK_UUID}</uuid>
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

async function register(name, uri) {
  const reply = await context.request.post(`${server.url}/api/hosts`, { data: { name, uri }, headers: { Origin: server.url } });
  assert.ok(reply.ok(), `adding host ${name}: ${reply.status()} ${await reply.text()}`);
}

before(async () => {
  mkdirSync(join(artifacts, "screenshots"), { recursive: true });
  folder = mkdtempSync(join(tmpdir(), "tovik-e2e-move-"));
  writeFileSync(join(folder, "twin.xml"), TWIN_NODE);
  writeFileSync(join(folder, "spare.xml"), SPARE_NODE);
  writeFileSync(join(folder, "rack.xml"), RACK_NODE);
  server = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
  await register("twin", `test://${join(folder, "twin.xml")}`);
  await register("spare", `test://${join(folder, "spare.xml")}`);
  await register("rack", `test://${join(folder, "rack.xml")}`);
  await register("gone", DOWN_URI);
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

async function seriousViolations(page) {
  const axe = await new AxeBuilder({ page }).analyze();
  return axe.violations
    .filter((violation) => ["serious", "critical"].includes(violation.impact))
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join("; ")}`);
}

async function settle(page) {
  await page.waitForLoadState("networkidle");
  // Endless animations (the live indicator) never finish: only the others.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
}

async function openMoveDialog(page, { uuid = TEST_UUID, name = TEST_VM, host = "" } = {}) {
  await page.goto(`${server.url}/vms/detail?id=${uuid}${host ? `&host=${host}` : ""}`);
  await page.getByRole("heading", { level: 1, name }).waitFor();
  await page.getByRole("button", { name: "Move to host" }).click();
  const dialog = page.getByTestId("move-dialog");
  await dialog.getByRole("option", { name: "spare" }).waitFor({ state: "attached" });
  return dialog;
}

describe("moving a VM from its page", () => {
  test("the dialog offers the other hosts, a down one disabled, and a live move for the running VM", async () => {
    const page = await context.newPage();
    const errors = watchConsole(page);
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      const dialog = await openMoveDialog(page);
      const options = await dialog.getByLabel("Target host").locator("option").evaluateAll((all) => all.map((option) => [option.textContent, option.disabled]));
      assert.deepEqual(options, [
        ["Choose a host", false],
        ["twin", false],
        ["spare", false],
        ["rack", false],
        ["gone (down)", true],
      ]);
      assert.equal(await dialog.getByLabel(/^Live/).isChecked(), true);
      assert.equal(await dialog.getByLabel(/^Cold/).isDisabled(), true);
      assert.equal(await dialog.getByRole("button", { name: "Move VM" }).isDisabled(), true);
      await dialog.getByLabel("Target host").selectOption("spare");
      await settle(page);
      await page.screenshot({ path: join(artifacts, "screenshots", `vm-move-dialog-${theme}.png`) });
      assert.deepEqual(await seriousViolations(page), [], theme);
      // Closed, the focus is back on the button that opened it.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.textContent === "Move to host", null, { timeout: 5000 });
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("refused moves show the server's words; nothing is moved", async () => {
    const page = await context.newPage();
    const errors = watchConsole(page);
    await setTheme(page, "light");
    const dialog = await openMoveDialog(page);
    const refusals = [
      ["twin", 409, `a VM named ${TEST_VM} already exists on the target host`],
      ["spare", 400, "disk /guest/diskimage1 is not a volume of a storage pool: refresh or add its pool first"],
    ];
    for (const [target, status, words] of refusals) {
      await dialog.getByLabel("Target host").selectOption(target);
      const [reply] = await Promise.all([
        page.waitForResponse((response) => response.url().endsWith(`/api/vms/${TEST_UUID}/move`)),
        dialog.getByRole("button", { name: "Move VM" }).click(),
      ]);
      assert.equal(reply.status(), status, target);
      const refusal = dialog.getByTestId("move-refused");
      await refusal.getByText(words).waitFor();
      assert.equal(await refusal.textContent(), `The move was refused: ${words}`);
      if (target === "twin") {
        await settle(page);
        await page.screenshot({ path: join(artifacts, "screenshots", "vm-move-refused-light.png") });
      }
    }
    // The refused jobs are listed as failed, and the VM is still here, running.
    const jobs = JSON.parse(await (await context.request.get(`${server.url}/api/jobs`)).text());
    assert.deepEqual(
      jobs.slice(-2).map((job) => [job.to, job.state]),
      [
        ["twin", "failed"],
        ["spare", "failed"],
      ],
    );
    const vm = JSON.parse(await (await context.request.get(`${server.url}/api/vms/${TEST_UUID}`)).text());
    assert.equal(vm.state, "Running");
    // The refusals are the requests' replies; the console has only their failed loads.
    assert.ok(errors.every((error) => /\b(409|400)\b/.test(error)), errors.join("\n"));
    await page.close();
  });

  test("a move the hypervisor cannot make fails as a job, with its error in plain words, and the VM stays", async () => {
    const page = await context.newPage();
    const errors = watchConsole(page);
    await setTheme(page, "light");
    const dialog = await openMoveDialog(page, { uuid: RACK_UUID, name: RACK_VM, host: "rack" });
    await dialog.getByLabel("Target host").selectOption("spare");
    const [reply] = await Promise.all([
      page.waitForResponse((response) => response.url().endsWith(`/api/hosts/rack/vms/${RACK_UUID}/move`)),
      dialog.getByRole("button", { name: "Move VM" }).click(),
    ]);
    assert.equal(reply.status(), 202, await reply.text());
    const { job: id } = await reply.json();
    await dialog.locator('[data-testid="move-job"][data-state="failed"]').waitFor();
    const failure = await dialog.getByTestId("move-failure").textContent();
    const job = JSON.parse(await (await context.request.get(`${server.url}/api/jobs/${id}`)).text());
    assert.equal(job.state, "failed");
    assert.notEqual(job.error, "");
    // The server's error without libvirt's record around it.
    assert.match(failure, new RegExp(`^The move failed: .+\\. ${RACK_VM} stays on rack\\.$`));
    assert.ok(!failure.includes("virError("), failure);
    assert.ok(failure.includes("not supported"), failure);
    await settle(page);
    await page.screenshot({ path: join(artifacts, "screenshots", "vm-move-failed-light.png") });
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("vm-state").getByText("Running").waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});
