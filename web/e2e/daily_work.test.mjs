// Browser tests of the daily-work paths against a real `tovik serve` over
// libvirt's test driver: typed addresses, failures in plain words, the
// create form's guidance. Screenshots land in $TOVIK_E2E_ARTIFACTS.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { PAGES } from "./support/pages.mjs";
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

// Elements that scroll sideways (wider content than their box), by a short name.
function sidewaysScrollers(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((element) => {
        const overflow = getComputedStyle(element).overflowX;
        return (overflow === "auto" || overflow === "scroll") && element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0;
      })
      .map((element) => `${element.tagName.toLowerCase()}[${element.getAttribute("aria-label") ?? element.className}] ${element.scrollWidth}>${element.clientWidth}`),
  );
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
    { address: `/vms/console?id=${TEST_VM}`, heading: "test · Serial Console", entry: "Virtual Machines" },
    { address: "/storage", heading: "Storage", entry: "Storage" },
    { address: "/networking", heading: "Networking", entry: "Networking" },
    { address: "/images", heading: "Images & Templates", entry: "Images & Templates" },
    { address: "/hosts", heading: "Hosts", entry: "Hosts" },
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

describe("failures in plain words", () => {
  test("a duplicate network's notice says the name is taken in words, with no record around it", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/networking`);
    await page.getByRole("button", { name: /create network/i }).first().click();
    await page.getByLabel(/name/i).first().fill("default");
    await page.getByRole("dialog").getByRole("button", { name: /create/i }).last().click();
    const notice = page.locator("[data-sonner-toast]").filter({ hasText: "Could not create network" });
    await notice.waitFor();
    // The dialog stays open for another try; the notice is read beside it.
    await page.keyboard.press("Escape");
    await notice.hover();
    const cause = await notice.getByTestId("failure-cause").textContent();
    assert.doesNotMatch(cause, /virError|Code=|Domain=|\{/);
    // The name is checked before the hypervisor is asked: 409 with a sentence.
    assert.match(cause, /network named default already exists/i);
    assert.equal(await notice.getByTestId("failure-details").count(), 0, "nothing more to fold away");
    await page.screenshot({ path: join(artifacts, "screenshots", "notice-duplicate-network.png") });
    await page.close();
  });

  test("an unknown VM's page says so in a sentence, with Retry and All VMs", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/vms/detail?id=00000000-0000-4000-8000-000000000000`);
    const panel = page.getByRole("alert");
    await panel.waitFor();
    assert.equal(await panel.getByTestId("error-text").textContent(), "VM not found. It may have been deleted, or the address is wrong.");
    await panel.getByRole("button", { name: "Retry" }).waitFor();
    await Promise.all([page.waitForURL(/\/vms\.html$/), panel.getByRole("link", { name: "All VMs" }).click()]);
    await page.close();
  });

  test("recent activity shows the ten newest of fourteen events, newest first", async () => {
    const page = await context.newPage();
    for (let index = 0; index < 14; index += 1) {
      const action = index % 2 === 0 ? "stop" : "start";
      const reply = await page.request.post(`${server.url}/api/vms/${TEST_VM}/action`, { data: { action }, headers: { Origin: server.url } });
      assert.equal(reply.status(), 200, await reply.text());
    }
    const events = (await (await page.request.get(`${server.url}/api/activity`)).json()) ?? [];
    assert.ok(events.length >= 14, `${events.length} events`);
    const newest = [...events].reverse().slice(0, 10).map((event) => `${event.action} · ${event.target}`);
    await page.goto(`${server.url}/`);
    const items = page.getByTestId("activity").locator("li");
    await items.first().waitFor();
    const shown = (await items.locator("p.text-sm").allTextContents()).map((text) => text.replace(/\s+/g, " ").trim());
    assert.deepEqual(shown, newest);
    await page.close();
  });
});

describe("create form", () => {
  test("inline messages for each rule, focus on the first bad field, the reason on the button", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/vms/create`);
    await page.getByLabel("VM name", { exact: true }).press("Enter");
    assert.equal(await page.getByTestId("vm-name-message").textContent(), "VM name is required.");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "vm-name");
    assert.match(await page.getByTestId("create-blocked").textContent(), /^Create is not possible yet: /);
    const cases = [
      ["VM name", "bad name!", "vm-name", "VM name can only contain letters, numbers, hyphens, and underscores."],
      ["vCPUs", "64", "vm-vcpus", "This form creates VMs of 1 to 32 vCPUs."],
      ["Memory (MB)", "1000", "vm-memory", "Use a multiple of 512 MB (512 or 1024)."],
      ["Disk size (GB)", "5", "vm-disk", "At least 10 GB."],
    ];
    for (const [label, value, id, message] of cases) {
      await page.getByLabel(label, { exact: true }).fill(value);
      assert.equal(await page.getByTestId(`${id}-message`).textContent(), message, label);
    }
    await page.getByLabel("VM name", { exact: true }).fill("tovik-test-ok");
    // aria-disabled, not disabled: a click still shows what is missing
    // (Playwright waits for "enabled" unless forced).
    await page.getByRole("button", { name: "Create VM" }).click({ force: true });
    assert.equal(await page.evaluate(() => document.activeElement?.id), "vm-image", "the name is fine now: the image is the first bad field");
    for (const width of [1440, 390]) {
      await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
      await page.screenshot({ path: join(artifacts, "screenshots", `create-form-messages-${width}.png`), fullPage: true });
    }
    assert.deepEqual(await seriousViolations(page), []);
    await page.close();
  });
});

describe("VM detail", () => {
  test("an interface of a shut-off VM is detached after a confirmation, and the definition agrees", async () => {
    const page = await context.newPage();
    await page.request.post(`${server.url}/api/vms/${TEST_VM}/action`, { data: { action: "stop" }, headers: { Origin: server.url } });
    const before = await (await page.request.get(`${server.url}/api/vms/${TEST_VM}`)).json();
    const mac = before.nics?.[0]?.mac;
    assert.ok(mac, "the test VM has an interface");
    await page.goto(`${server.url}/vms/detail?id=${TEST_VM}`);
    await page.getByRole("tab", { name: "Networking" }).click();
    await page.getByRole("button", { name: "Remove eth0" }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText(mac).waitFor();
    await dialog.getByRole("button", { name: "Detach interface" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Network interface detached" }).waitFor();
    const after = await (await page.request.get(`${server.url}/api/vms/${TEST_VM}`)).json();
    assert.equal((after.nics ?? []).some((nic) => nic.mac === mac), false);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? ""), "", "the row is gone with its opener");
    await page.close();
  });
});

describe("console", () => {
  test("a console that cannot open says why in a sentence and offers Reconnect", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/vms/console?id=${TEST_VM}`);
    const ended = page.getByTestId("console-ended");
    await ended.waitFor({ timeout: 15_000 });
    const requests = [];
    page.on("request", (request) => {
      if (request.url().endsWith(`/api/vms/${TEST_VM}/serial-console`)) requests.push(request.url());
    });
    await ended.getByRole("button", { name: "Reconnect" }).click();
    await ended.waitFor();
    assert.equal(requests.length, 1, "Reconnect asks for the console again");
    await page.screenshot({ path: join(artifacts, "screenshots", "console-ended.png") });
    await page.close();
  });
});

describe("phone width", () => {
  for (const theme of ["light", "dark"]) {
    for (const entry of PAGES) {
      test(`${entry.name} at 390 px (${theme}): no overflow, axe passes`, async () => {
        const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await context.storageState() });
        const page = await phone.newPage();
        await page.goto(`${server.url}/404.html`);
        await page.evaluate((value) => localStorage.setItem("tovik-theme", value), theme);
        await page.goto(`${server.url}${entry.path}`);
        await page.waitForLoadState("networkidle");
        await page.evaluate(() =>
          Promise.all(
            document
              .getAnimations()
              .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
              .map((animation) => animation.finished),
          ),
        );
        await page.screenshot({ path: join(artifacts, "screenshots", `${entry.name}-${theme}-390.png`), fullPage: true });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
        assert.deepEqual(await sidewaysScrollers(page), [], "nothing scrolls sideways");
        assert.deepEqual(await seriousViolations(page), []);
        await phone.close();
      });
    }
  }

  test("the Hosts page is a card list, and every networking view fits without sideways scrolling", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await context.storageState() });
    const page = await phone.newPage();
    await page.goto(`${server.url}/hosts`);
    await page.locator('[data-testid="host-card"][data-host="local"]').waitFor();
    assert.equal(await page.locator("table").count(), 0);
    await page.goto(`${server.url}/networking`);
    for (const tab of ["Physical", "Virtual", "Bridges", "Overview"]) {
      await page.getByRole("tab", { name: new RegExp(`^${tab}`) }).click();
      assert.deepEqual(await sidewaysScrollers(page), [], `the ${tab} view`);
    }
    await phone.close();
  });

  test("the VM list is a card list with its row menu", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await context.storageState() });
    const page = await phone.newPage();
    await page.goto(`${server.url}/vms`);
    const card = page.getByTestId("vm-list-card").first();
    await card.waitFor();
    assert.equal(await page.locator("table").isVisible(), false);
    await card.getByRole("button", { name: /^Actions for / }).click();
    await page.getByRole("menuitem", { name: /Force stop/ }).waitFor();
    await page.screenshot({ path: join(artifacts, "screenshots", "vms-cards-menu-390.png") });
    await page.keyboard.press("Escape");
    await phone.close();
  });
});

describe("one figure, one text", () => {
  test("the analytics memory chart's Used and Total are the cards' figures", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/analytics`);
    const card = page.getByTestId("analytics-memory").locator("..");
    await card.getByText(/ of .* GB$/).waitFor();
    const [, used, total] = /([\d.]+) of ([\d.]+) GB/.exec(await card.innerText());
    const legend = page.getByTestId("host-chart-memory-legend");
    await legend.getByText(/GB/).first().waitFor();
    const text = (await legend.innerText()).replace(/\s+/g, " ");
    assert.ok(text.includes(`Used ${used} GB`) && text.includes(`Total ${total} GB`), `chart "${text}" beside card "${used} of ${total} GB"`);
    await page.close();
  });

  test("a VM shows an uptime only while it runs", async () => {
    const page = await context.newPage();
    const act = (action) => page.request.post(`${server.url}/api/vms/${TEST_VM}/action`, { data: { action }, headers: { Origin: server.url } });
    const uptime = async () => {
      await page.goto(`${server.url}/vms`);
      const row = page.locator('[data-testid="vm-row"][data-name="test"]');
      await row.waitFor();
      const headers = await page.locator("thead th").allTextContents();
      return (await row.locator("td").nth(headers.indexOf("Uptime")).textContent()).trim();
    };
    await act("start");
    assert.match(await uptime(), /\d+m$/);
    await act("stop");
    assert.equal(await uptime(), "—");
    await page.close();
  });
});
