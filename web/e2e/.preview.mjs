import { launchBrowser, logIn } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";
const server = await startServer();
const browser = await launchBrowser();
const now = Math.floor(Date.now() / 1000);
const fake = {
  "/api/host/status": { hostname: "kvm-node-01", hypervisor_version: "9000000", total_vms: 7, running_vms: 4, paused_vms: 1, shutoff_vms: 2, health_checks: [{ type: "info", message: "libvirt connection healthy" }, { type: "warning", message: "High storage usage: 88%" }] },
  "/api/host/resources": { total_memory_kb: 65843200, free_memory_kb: 9843200, cpu_cores: 16, storage_total_b: 1000 * 1024 ** 3, storage_used_b: 880 * 1024 ** 3, active_interfaces: 9 },
  "/api/vms": [
    { name: "web-frontend", uuid: "6695eb01-f6a4-8304-79aa-97f2502e193f", state: "Running", memory_kb: 4194304, vcpus: 2, cpu_percent: 12.4, uptime_sec: 200000, os_info: "Debian GNU/Linux 12", ip_addresses: ["192.168.122.14"] },
    { name: "db-primary", uuid: "a1b2c3d4-0000-1111-2222-333344445555", state: "Running", memory_kb: 8388608, vcpus: 4, cpu_percent: 48.9, uptime_sec: 5400, os_info: "Ubuntu 24.04", ip_addresses: ["192.168.122.20"] },
    { name: "build-runner", uuid: "b1b2c3d4-0000-1111-2222-333344445555", state: "Shutoff", memory_kb: 2097152, vcpus: 2, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null },
    { name: "win-test", uuid: "c1b2c3d4-0000-1111-2222-333344445555", state: "Paused", memory_kb: 4194304, vcpus: 2, cpu_percent: 0, uptime_sec: 700, os_info: "Windows", ip_addresses: null },
    { name: "cache", uuid: "d1b2c3d4-0000-1111-2222-333344445555", state: "Running", memory_kb: 1048576, vcpus: 1, cpu_percent: 3, uptime_sec: 90000, os_info: "Alpine", ip_addresses: ["192.168.122.31"] },
    { name: "monitor", uuid: "e1b2c3d4-0000-1111-2222-333344445555", state: "Running", memory_kb: 2097152, vcpus: 1, cpu_percent: 7.7, uptime_sec: 3000, os_info: "Debian GNU/Linux 12", ip_addresses: ["192.168.122.40"] },
    { name: "seventh", uuid: "f1b2c3d4-0000-1111-2222-333344445555", state: "Shutoff", memory_kb: 1048576, vcpus: 1, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null },
  ],
  "/api/activity": [
    { id: "1", timestamp: now - 120, action: "VM Started", target: "db-primary", status: "Success", message: "" },
    { id: "2", timestamp: now - 5400, action: "VM Stopped", target: "build-runner", status: "Success", message: "" },
    { id: "3", timestamp: now - 200000, action: "VM Created", target: "web-frontend", status: "Success", message: "" },
  ],
};
for (const theme of ["light", "dark"]) {
  for (const [w, h, tag] of [[1440, 900, "wide"], [390, 844, "phone"]]) {
    const context = await browser.newContext({ viewport: { width: w, height: h } });
    const page = await context.newPage();
    await logIn(page, server.url);
    await page.route("**/api/**", (route) => { const p = new URL(route.request().url()).pathname; return p in fake ? route.fulfill({ json: fake[p] }) : route.fulfill({ status: 501, json: { error: "not implemented" } }); });
    await page.evaluate((t) => localStorage.setItem("tovik-theme", t), theme);
    for (const p of ["/", "/analytics.html", "/settings.html"]) {
      await page.goto(server.url + p); await page.waitForLoadState("networkidle");
      await page.screenshot({ path: `/tmp/h17-preview/${p.replace(/\W/g, "") || "index"}-${theme}-${tag}.png`, fullPage: true });
    }
    await context.close();
  }
}
await browser.close(); await server.stop();
