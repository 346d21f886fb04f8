// Browser tests of the web UI against a real `tovik serve` over libvirt's
// test driver. Screenshots of every page in both themes land in
// $TOVIK_E2E_ARTIFACTS (default ../build/e2e).
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { PAGES, TITLE, skipUnlessImplemented } from "./support/pages.mjs";
import { startServer } from "./support/server.mjs";

const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const HOST_AND_VMS = ["/api/host/status", "/api/host/resources", "/api/vms"];

let server;
let browser;
let context;

async function newPage() {
  const page = await context.newPage();
  const responses501 = [];
  page.on("response", (response) => {
    if (response.status() === 501 && new URL(response.url()).pathname.startsWith("/api/")) responses501.push(response.url());
  });
  const errors = watchConsole(page);
  // Errors the browser logs for endpoints that still answer 501 (and the
  // pages' own reports of them) are not faults of the page.
  const realErrors = () =>
    errors.filter((text) => !(responses501.length > 0 && (text.includes("status of 501") || text.includes("API request failed: 501"))));
  return { page, realErrors };
}

async function setTheme(page, theme) {
  await page.evaluate((value) => localStorage.setItem("tovik-theme", value), theme);
}

before(async () => {
  mkdirSync(join(artifacts, "screenshots"), { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  await logIn(page, server.url);
  await page.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

describe("login", () => {
  test("a wrong passphrase shows the error line, the right one opens the dashboard", async () => {
    const fresh = await browser.newContext();
    const page = await fresh.newPage();
    await page.goto(`${server.url}/analytics.html`);
    assert.equal(await page.title(), "Tovik - Login");
    await page.fill('input[name="passphrase"]', "not-the-passphrase");
    await page.click('button[type="submit"]');
    await page.getByText("Invalid passphrase").waitFor();
    await logIn(page, server.url);
    assert.equal(await page.title(), TITLE);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await fresh.close();
  });
});

describe("every page", () => {
  for (const theme of ["light", "dark"]) {
    for (const entry of PAGES) {
      test(`${entry.name} (${theme}) loads without console errors and passes axe`, async () => {
        const { page, realErrors } = await newPage();
        await page.goto(`${server.url}/404.html`);
        await setTheme(page, theme);
        await page.goto(`${server.url}${entry.path}`);
        await page.waitForLoadState("networkidle");
        assert.equal(await page.title(), TITLE);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), theme === "dark");
        // Let entrance transitions (notices) end: axe reads colours as drawn.
        // Endless ones (the terminal's blinking cursor) never finish.
        await page.evaluate(() =>
          Promise.all(
            document
              .getAnimations()
              .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
              .map((animation) => animation.finished),
          ),
        );
        await page.screenshot({ path: join(artifacts, "screenshots", `${entry.name}-${theme}.png`), fullPage: true });
        const axe = await new AxeBuilder({ page }).analyze();
        const serious = axe.violations.filter((violation) => ["serious", "critical"].includes(violation.impact));
        assert.deepEqual(
          serious.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join("; ")}`),
          [],
        );
        assert.deepEqual(realErrors(), []);
        await page.close();
      });
    }
  }
});

describe("frame", () => {
  test("seven navigation entries in order, the current one marked", async () => {
    const { page } = await newPage();
    await page.goto(`${server.url}/storage.html`);
    const nav = page.getByRole("navigation", { name: "Main" }).first();
    const labels = await nav.getByRole("link").allTextContents();
    assert.deepEqual(labels, ["Dashboard", "Virtual Machines", "Storage", "Networking", "Images & Templates", "Hosts", "Settings"]);
    assert.equal(await nav.locator('[aria-current="page"]').textContent(), "Storage");
    await page.goto(`${server.url}/vms/create.html`);
    assert.equal(await page.getByRole("navigation", { name: "Main" }).first().locator('[aria-current="page"]').textContent(), "Virtual Machines");
    await page.close();
  });

  test("the theme toggle persists across pages", async () => {
    const { page } = await newPage();
    await page.goto(`${server.url}/settings.html`);
    await setTheme(page, "light");
    await page.reload();
    await page.getByTestId("theme-toggle").click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await page.goto(`${server.url}/analytics.html`);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await page.getByTestId("theme-toggle").click();
    await page.goto(`${server.url}/`);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    await page.close();
  });

  test("the mobile drawer at 390x844 opens and navigates", async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await context.storageState() });
    const page = await phone.newPage();
    await page.goto(`${server.url}/`);
    assert.equal(await page.getByRole("complementary", { name: "Sidebar" }).isVisible(), false);
    await page.getByTestId("drawer-open").click();
    const drawer = page.getByTestId("drawer");
    await drawer.waitFor();
    assert.equal(await drawer.getByRole("link").count(), 7);
    await page.screenshot({ path: join(artifacts, "screenshots", "mobile-drawer.png") });
    await Promise.all([page.waitForURL(/\/storage\.html$/), drawer.getByRole("link", { name: "Storage" }).click()]);
    await page.screenshot({ path: join(artifacts, "screenshots", "mobile-storage.png"), fullPage: true });
    await phone.close();
  });

  test("a failing endpoint shows the error panel with the API's text and a retry", async () => {
    const { page } = await newPage();
    // The one place a reply is made up: a server failure on demand.
    await page.route("**/api/host/status", (route) => route.fulfill({ status: 500, body: "boom" }));
    await page.goto(`${server.url}/`);
    const panel = page.getByRole("alert");
    await panel.waitFor();
    assert.equal(await panel.getByTestId("error-text").textContent(), "The server could not answer: Boom.");
    await panel.getByText("Details").click();
    assert.equal(await panel.getByTestId("error-details").textContent(), "API request failed: 500 boom");
    assert.equal(await panel.getByRole("link", { name: "All VMs" }).getAttribute("href"), "/vms.html");
    await page.unroute("**/api/host/status");
    await Promise.all([page.waitForEvent("load"), panel.getByRole("button", { name: "Retry" }).click()]);
    await page.close();
  });
});

describe("dashboard", () => {
  test("figures equal the API's", async (t) => {
    const { page } = await newPage();
    if (await skipUnlessImplemented(t, page.request, server.url, HOST_AND_VMS)) return;
    await page.goto(`${server.url}/`);
    await page.getByTestId("tile-cpu").waitFor();
    const resources = await (await page.request.get(`${server.url}/api/host/resources`)).json();
    const vms = (await (await page.request.get(`${server.url}/api/vms`)).json()) ?? [];
    const text = (id) => page.getByTestId(id).textContent();
    // The host's CPU use from its newest sample; the cores until there is one.
    const cpuShown = async () => {
      const metrics = await (await page.request.get(`${server.url}/api/metrics/host?range=5m`)).json();
      const last = metrics.cpuPercent.at(-1);
      const expected = last === undefined ? `${resources.cpu_cores} cores` : `${last >= 10 || last === 0 ? Math.round(last) : last.toFixed(1)}%`;
      return (await text("tile-cpu-value")) === expected;
    };
    const deadline = Date.now() + 15_000;
    while (!(await cpuShown())) {
      assert.ok(Date.now() < deadline, `CPU tile shows ${await text("tile-cpu-value")}, not the newest sample`);
      await new Promise((wait) => setTimeout(wait, 250));
    }
    if (!(await text("tile-cpu-value")).endsWith("cores")) assert.equal(await text("tile-cpu-detail"), `In use · ${resources.cpu_cores} ${resources.cpu_cores === 1 ? "core" : "cores"}`);
    const usedKB = resources.total_memory_kb - resources.free_memory_kb;
    assert.equal(await text("tile-memory-value"), `${(usedKB / 1024 / 1024).toFixed(1)} GB`);
    assert.equal(await text("tile-storage-value"), `${(resources.storage_used_b / 1024 ** 3).toFixed(0)} GB`);
    assert.equal(await text("tile-network-value"), String(resources.active_interfaces));
    assert.equal(await text("vm-count-total"), String(vms.length));
    assert.equal(await text("vm-count-running"), String(vms.filter((vm) => vm.state === "Running").length));
    assert.equal(await text("vm-count-stopped"), String(vms.filter((vm) => vm.state === "Shutoff").length));
    assert.equal(await page.getByTestId("vm-card").count(), Math.min(6, vms.length));
    assert.match(await page.getByTestId("vm-count").textContent(), new RegExp(`^${vms.length} VMs?$`));
    await page.close();
  });

  test("a card opens /vms/detail.html?id=X and a card action reaches the server", async (t) => {
    const { page } = await newPage();
    if (await skipUnlessImplemented(t, page.request, server.url, [...HOST_AND_VMS, "/api/activity"])) return;
    await page.goto(`${server.url}/`);
    const card = page.getByTestId("vm-card").first();
    await card.waitFor();
    const uuid = await card.getAttribute("data-uuid");
    const name = (await card.locator("h3").textContent()).trim();
    const stop = card.getByRole("button", { name: `Stop ${name}` });
    const action = (await stop.count()) > 0 ? "stop" : "start";
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith(`/api/vms/${uuid}/action`)),
      card.getByRole("button", { name: `${action === "stop" ? "Stop" : "Start"} ${name}` }).click(),
    ]);
    assert.deepEqual(JSON.parse(request.postData()), { action });
    const reply = await request.response();
    assert.equal(reply.status(), 200);
    const expected = action === "stop" ? "Shutoff" : "Running";
    const vm = (await (await page.request.get(`${server.url}/api/vms`)).json()).find((v) => v.uuid === uuid);
    assert.equal(vm.state, expected);
    await page.getByTestId("vm-card").first().getByText(expected).waitFor();
    await Promise.all([page.waitForURL(`${server.url}/vms/detail.html?id=${uuid}`), page.getByTestId("vm-card").first().click({ position: { x: 5, y: 5 } })]);
    await page.close();
  });
});

describe("analytics", () => {
  test("export downloads tovik-analytics-<day>.json with the figures", async (t) => {
    const { page } = await newPage();
    if (await skipUnlessImplemented(t, page.request, server.url, ["/api/host/status", "/api/host/resources"])) return;
    await page.goto(`${server.url}/analytics.html`);
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByTestId("export").click()]);
    const now = new Date();
    const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
    assert.equal(download.suggestedFilename(), `tovik-analytics-${day}.json`);
    const text = readFileSync(await download.path(), "utf8");
    const body = JSON.parse(text);
    assert.deepEqual(Object.keys(body), ["timestamp", "timeRange", "host", "resources"]);
    assert.deepEqual(Object.keys(body.host), ["hostname", "hypervisor", "total_vms", "running_vms"]);
    assert.deepEqual(Object.keys(body.resources), ["cpu_cores", "total_memory_kb", "free_memory_kb", "storage_total_b", "storage_used_b"]);
    assert.equal(body.timeRange, "24h");
    const status = await (await page.request.get(`${server.url}/api/host/status`)).json();
    assert.equal(body.host.hostname, status.hostname);
    assert.equal(body.host.total_vms, status.total_vms);
    assert.match(text, /^\{\n {2}"timestamp": /);
    await page.close();
  });
});

describe("transfer", () => {
  test("first load is compressed and a repeat load takes every asset from the cache", async () => {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.clearBrowserCache");
    const requests = new Map();
    cdp.on("Network.responseReceived", ({ requestId, response }) => {
      requests.set(requestId, { url: response.url, cached: response.fromDiskCache || response.fromPrefetchCache, encoded: 0, decoded: 0, status: response.status });
    });
    cdp.on("Network.dataReceived", ({ requestId, dataLength }) => {
      const entry = requests.get(requestId);
      if (entry) entry.decoded += dataLength;
    });
    cdp.on("Network.loadingFinished", ({ requestId, encodedDataLength }) => {
      const entry = requests.get(requestId);
      if (entry) entry.encoded = encodedDataLength;
    });
    cdp.on("Network.requestServedFromCache", ({ requestId }) => {
      const entry = requests.get(requestId);
      if (entry) entry.cached = true;
    });
    const measure = async () => {
      requests.clear();
      await page.goto(`${server.url}/`);
      await page.waitForLoadState("networkidle");
      const list = [...requests.values()];
      const assets = list.filter((entry) => new URL(entry.url).pathname.startsWith("/_next/static/"));
      return {
        requests: list.length,
        encoded: list.reduce((sum, entry) => sum + entry.encoded, 0),
        decoded: list.reduce((sum, entry) => sum + entry.decoded, 0),
        assetBytes: assets.reduce((sum, entry) => sum + (entry.cached ? 0 : entry.encoded), 0),
        assets: assets.length,
      };
    };
    const first = await measure();
    const repeat = await measure();
    const ratio = first.encoded / first.decoded;
    const figures = { first, repeat, compressedShareOfRaw: Number(ratio.toFixed(3)) };
    console.log(`first load: ${first.requests} requests, ${first.encoded} bytes transferred for ${first.decoded} raw bytes (${(ratio * 100).toFixed(1)} %)`);
    console.log(`repeat load: ${repeat.requests} requests, ${repeat.encoded} bytes transferred, ${repeat.assetBytes} asset bytes over the network`);
    writeFileSync(join(artifacts, "first-load.json"), `${JSON.stringify(figures, null, 2)}\n`);
    assert.ok(first.assets > 0);
    assert.ok(ratio <= 0.4, `first load transfers ${(ratio * 100).toFixed(1)} % of the raw bytes`);
    assert.equal(repeat.assetBytes, 0);
    await page.close();
  });
});

describe("logout", () => {
  test("the account menu logs out and the session is gone", async (t) => {
    const session = await browser.newContext();
    const page = await session.newPage();
    await logIn(page, server.url);
    const probe = await page.request.post(`${server.url}/logout`, { maxRedirects: 0, headers: { Origin: server.url } });
    if ([404, 405].includes(probe.status())) {
      t.skip(`POST /logout answers ${probe.status()} in this tree`);
      await session.close();
      return;
    }
    await logIn(page, server.url);
    await page.getByTestId("account-menu").click();
    await Promise.all([page.waitForURL(`${server.url}/`), page.getByTestId("logout").click()]);
    assert.equal(await page.title(), "Tovik - Login");
    assert.equal((await page.request.get(`${server.url}/api/host/status`)).status(), 401);
    await session.close();
  });
});
