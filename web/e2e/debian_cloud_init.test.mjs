// Slow end to end (a few minutes under software emulation): the full Debian
// test image (scripts/build-debian-guest.sh) in the image library, a VM made
// through the creation form with cloud-init (a user, a password and the SSH
// key the form detects), the boot watcher followed until it reports SSH ready
// with the guest's address, then real ssh logins at that address: with the
// key, and with the password.
//
// Skipped when the image or qemu:///system is missing, unless
// TOVIK_REQUIRE_DEBIAN_GUEST=1 (or TOVIK_REQUIRE_SYSTEM=1) makes that a
// failure. Every object made is named tovik-test-e2e-debian-* and is removed
// before and after.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, logIn, watchConsole } from "./support/browser.mjs";
import { startServer } from "./support/server.mjs";
import { systemReady, TEST_CACHE, tryVirsh, URI, virsh } from "./support/system.mjs";
import { guestDeadline } from "./support/slowdown.mjs";

const PREFIX = "tovik-test-e2e-debian-";
const VM = `${PREFIX}vm`;
const TEMPLATE = `${PREFIX}template.qcow2`;
const NETWORK = `${PREFIX}net`;
const SUBNET = "192.168.217";
const LIBRARY = "/var/lib/tovik/images";
const LIBRARY_POOL = "tovik-image-library";
const USER = "tovikdeb";
const PASSWORD = "e2e-Debian-pw-7";
const debianImage = join(TEST_CACHE, "debian-guest.qcow2");
const artifacts = resolve(process.env.TOVIK_E2E_ARTIFACTS ?? "../build/e2e");
const shots = join(artifacts, "screenshots");

// Bounds under software emulation: the guest reaches SSH in 1-2 minutes,
// far slower when the machine is loaded.
const CREATE_MS = 120_000;
const SSH_READY_MS = 8 * 60_000;
const LOGIN_MS = 4 * 60_000;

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
    for (const file of readdirSync(LIBRARY)) {
      if (file.startsWith(PREFIX)) rmSync(join(LIBRARY, file), { force: true });
    }
  }
  tryVirsh("pool-refresh", LIBRARY_POOL);
  for (const entry of readdirSync(tmpdir())) {
    if (entry.startsWith(PREFIX)) rmSync(join(tmpdir(), entry), { recursive: true, force: true });
  }
}

// A NAT network of this test's own, apart from "default" and the other tests' networks.
function startNetwork(folder) {
  const xml = `<network><name>${NETWORK}</name><forward mode="nat"/><bridge name="tvkdeb0"/>
    <ip address="${SUBNET}.1" netmask="255.255.255.0"><dhcp><range start="${SUBNET}.10" end="${SUBNET}.99"/></dhcp></ip></network>`;
  const file = join(folder, "network.xml");
  writeFileSync(file, xml);
  virsh("net-create", file);
}

async function poll(what, check, timeoutMs, intervalMs = 1000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((wait) => setTimeout(wait, intervalMs));
  }
  throw new Error(`timed out after ${Math.round(timeoutMs / 1000)} s waiting for ${what}`);
}

// ssh without a terminal; resolves with the exit code and both outputs. The
// guest's sshd answers at the pace of software emulation: the limit is scaled.
function runSSH(args, env = process.env, timeout = guestDeadline(60_000)) {
  return new Promise((done) => {
    execFile("ssh", args, { encoding: "utf8", env, timeout }, (error, stdout, stderr) => {
      const stopped = error?.killed ? `\n(ssh stopped after its limit of ${timeout} ms)` : "";
      done({ code: error ? (error.code ?? -1) : 0, stdout, stderr: stderr + stopped });
    });
  });
}

const commonSSHOptions = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o", "LogLevel=ERROR"];

const problem = systemReady(debianImage, `no Debian guest image at ${debianImage} (scripts/build-debian-guest.sh builds it)`);
const required = process.env.TOVIK_REQUIRE_DEBIAN_GUEST === "1" || process.env.TOVIK_REQUIRE_SYSTEM === "1";

describe("Debian guest created through the form with cloud-init", { skip: !required && problem ? `Debian guest test: ${problem}` : false }, () => {
  let folder;
  let server;
  let browser;
  let page;
  let errors = [];
  let key;
  let publicKey;

  before(async () => {
    if (problem) throw new Error(`Debian guest required: ${problem}`);
    mkdirSync(shots, { recursive: true });
    for (const stale of [join(shots, "debian-failure.png"), join(artifacts, "debian-boot-log.txt")]) rmSync(stale, { force: true });
    removeLeftovers();
    folder = mkdtempSync(join(tmpdir(), PREFIX));
    // The server's HOME holds the key pair: the form's detection reads ~/.ssh/id_rsa.pub.
    const home = join(folder, "home");
    mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
    key = join(home, ".ssh", "id_rsa");
    execFileSync("ssh-keygen", ["-q", "-t", "rsa", "-b", "3072", "-N", "", "-C", `${PREFIX}key`, "-f", key]);
    publicKey = readFileSync(`${key}.pub`, "utf8").trim();
    startNetwork(folder);
    server = await startServer({ uri: URI, env: { HOME: home } });
    copyFileSync(debianImage, join(LIBRARY, TEMPLATE));
    virsh("pool-refresh", LIBRARY_POOL);
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    page = await context.newPage();
    errors = watchConsole(page);
    await logIn(page, server.url);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    removeLeftovers();
  });

  // On a failure the page and its boot log are kept beside the screenshots.
  async function keepEvidence() {
    await page?.screenshot({ path: join(shots, "debian-failure.png") }).catch(() => {});
    const log = await page?.getByTestId("boot-log").innerText({ timeout: 1000 }).catch(() => null);
    if (log) writeFileSync(join(artifacts, "debian-boot-log.txt"), log);
  }

  test("the form's cloud-init user, password and detected key reach the guest", { timeout: 20 * 60_000 }, async (t) => {
    try {
      await createAndLogIn(t);
    } catch (error) {
      await keepEvidence();
      throw error;
    }
  });

  async function createAndLogIn(t) {
    const started = Date.now();
    const elapsed = () => `${Math.round((Date.now() - started) / 1000)} s`;

    await page.goto(`${server.url}/vms/create.html`);
    await page.locator("#vm-image option", { hasText: TEMPLATE }).waitFor({ state: "attached" });
    // Detection fills the key field and says so.
    await page.getByText("SSH key detected").waitFor();
    assert.equal((await page.inputValue("#ci-keys")).trim(), publicKey);
    await page.fill("#vm-name", VM);
    await page.selectOption("#vm-image", TEMPLATE);
    await page.fill("#vm-memory", "1024");
    await page.fill("#vm-vcpus", "2");
    await page.fill("#vm-disk", "10");
    await page.selectOption("#vm-pool", LIBRARY_POOL);
    await page.selectOption("#vm-network", NETWORK);
    await page.fill("#ci-username", USER);
    await page.fill("#ci-password", PASSWORD);
    // The preview shows the password as dots until it is revealed.
    await page.getByRole("button", { name: "Show password" }).click();
    const preview = await page.getByTestId("user-data-preview").innerText();
    assert.match(preview, new RegExp(`^#cloud-config\\nhostname: ${VM}\\nusers:\\n  - name: ${USER}\\n`));
    assert.ok(preview.includes(`chpasswd:\n  list: |\n    ${USER}:${PASSWORD}\n`), preview);
    assert.ok(preview.includes(`ssh_authorized_keys:\n      - ${publicKey}\n`), preview);
    await page.setViewportSize({ width: 1440, height: 1500 });
    await page.screenshot({ path: join(shots, "debian-create-form.png") });
    await page.setViewportSize({ width: 1440, height: 1000 });

    await page.getByRole("button", { name: "Create VM" }).click();
    await page.getByRole("heading", { name: `${VM} created` }).waitFor({ timeout: CREATE_MS });
    assert.equal((tryVirsh("domstate", VM) ?? "").trim(), "running");
    t.diagnostic(`created and running after ${elapsed()}`);
    const log = page.getByTestId("boot-log");
    await poll("the guest's boot output in the watcher", async () => /Linux version|systemd|login:/.test(await log.innerText()), 120_000);
    await page.screenshot({ path: join(shots, "debian-create-booting.png") });

    // The watcher marks SSH ready and shows the first reachable address.
    const address = await poll("the watcher's SSH ready and address", async () => {
      const text = await log.innerText();
      const shown = (await page.getByTestId("result-address").innerText()).trim();
      return text.includes("[watcher] SSH is ready") && /^\d+\.\d+\.\d+\.\d+$/.test(shown) ? shown : null;
    }, SSH_READY_MS);
    t.diagnostic(`watcher reported SSH ready at ${address} after ${elapsed()}`);
    assert.ok(address.startsWith(`${SUBNET}.`), `the address ${address} is not on ${NETWORK}`);
    assert.ok((await log.innerText()).includes(`[watcher] address ${address}`));
    await page.getByRole("button", { name: "Copy SSH command" }).waitFor();
    await page.screenshot({ path: join(shots, "debian-create-ssh-ready.png") });

    // The key logs in as the form's user (sshd may still be starting when the address shows).
    const keyLogin = await poll("an ssh login with the detected key", async () => {
      const reply = await runSSH(["-i", key, "-o", "BatchMode=yes", ...commonSSHOptions, `${USER}@${address}`, "id -un; hostname"]);
      return reply.code === 0 ? reply : null;
    }, LOGIN_MS, 3000);
    assert.equal(keyLogin.stdout, `${USER}\n${VM}\n`);
    t.diagnostic(`ssh with the key logged in after ${elapsed()}`);

    // cloud-init sets passwords in a later stage than users and keys: wait for its end.
    const status = await runSSH(["-i", key, "-o", "BatchMode=yes", ...commonSSHOptions, `${USER}@${address}`, "cloud-init status --wait"], process.env, LOGIN_MS);
    assert.match(status.stdout, /status: done/, status.stdout + status.stderr);
    t.diagnostic(`cloud-init done after ${elapsed()}`);

    // The password logs in too: ssh reads it from an askpass program, without a terminal.
    const askpass = join(folder, "askpass.sh");
    writeFileSync(askpass, `#!/bin/sh\necho '${PASSWORD}'\n`);
    chmodSync(askpass, 0o700);
    const passwordEnv = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force", DISPLAY: ":0" };
    const passwordOptions = ["-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1"];
    const passwordLogin = await runSSH([...passwordOptions, ...commonSSHOptions, `${USER}@${address}`, "id -un"], passwordEnv);
    assert.equal(passwordLogin.code, 0, passwordLogin.stderr);
    assert.equal(passwordLogin.stdout, `${USER}\n`);
    writeFileSync(askpass, "#!/bin/sh\necho 'not-the-password'\n");
    const wrongPassword = await runSSH([...passwordOptions, ...commonSSHOptions, `${USER}@${address}`, "id -un"], passwordEnv);
    assert.notEqual(wrongPassword.code, 0);
    assert.match(wrongPassword.stderr, /Permission denied/);

    await page.screenshot({ path: join(shots, "debian-create-done.png") });
    t.diagnostic(`done after ${elapsed()}`);
    assert.deepEqual(errors.filter((text) => !text.includes("WebSocket")), []);
  }
});
