// A real `tovik serve` over libvirt's test driver, in a temporary HOME, on a
// free loopback port.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const PASSPHRASE = "e2e-browser-passphrase";

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

async function waitUntilAnswering(url, child, log) {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`tovik serve exited with ${child.exitCode}:\n${log()}`);
    try {
      const reply = await fetch(url);
      if (reply.status === 200) return;
    } catch {
      // not listening yet
    }
    await new Promise((wait) => setTimeout(wait, 100));
  }
  throw new Error(`tovik serve did not answer at ${url}:\n${log()}`);
}

// `uri` picks another libvirt node (qemu:///system for the system cases);
// `env` adds variables such as the test catalogue.
export async function startServer({ uri = "test:///default", env = {} } = {}) {
  const binary = resolve(process.env.TOVIK_BINARY ?? "../build/tovik");
  const home = mkdtempSync(join(tmpdir(), "tovik-e2e-"));
  const port = await freePort();
  let output = "";
  const child = spawn(binary, ["serve", "--passphrase", PASSPHRASE], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      TOVIK_ACTIVITY_FILE: join(home, "activity.jsonl"),
      TOVIK_LIBVIRT_URI: uri,
      TOVIK_SERVER_HOST: "127.0.0.1",
      TOVIK_SERVER_PORT: String(port),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  let stopping = false;
  // A server that ends on its own is a failure of its own: say how it ended.
  child.once("exit", (code, signal) => {
    if (stopping) return;
    process.stderr.write(`tovik serve ended by itself (code ${code}, signal ${signal}); its last output:\n`);
    process.stderr.write(`${output.slice(-8000)}\n`);
  });
  const url = `http://127.0.0.1:${port}`;
  await waitUntilAnswering(url, child, () => output);
  return {
    url,
    log: () => output,
    async stop() {
      stopping = true;
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.once("exit", done));
        child.kill("SIGTERM");
        await Promise.race([ended, new Promise((done) => setTimeout(done, 5000))]);
        if (child.exitCode === null) child.kill("SIGKILL");
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
