// What the boot watcher reads from the new VM's console output.

export const BOOT_LOG_LINES = 51;

export interface WatchState {
  cloudInitDone: boolean;
  sshReady: boolean;
  address: string | null;
}

export function newWatchState(): WatchState {
  return { cloudInitDone: false, sshReady: false, address: null };
}

const IPV4 = /(?<![\d.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?!\.?\d)/g;

// Loopback and link-local, and what cannot be a guest's own address: an octet
// above 255, "this network" 0.x.x.x, and multicast, reserved and netmasks
// (224 and above), which the guest's network tables print beside its address.
function ignored(address: string): boolean {
  if (address === "127.0.0.1" || address.startsWith("169.254.")) return true;
  const octets = address.split(".").map(Number);
  return octets.some((octet) => octet > 255) || octets[0] === 0 || octets[0] >= 224;
}

// The first dotted IPv4 address of the text that is neither loopback nor
// link-local, nor one that cannot be a host's.
export function firstReachableAddress(text: string): string | null {
  for (const match of text.matchAll(IPV4)) {
    if (!ignored(match[0])) return match[0];
  }
  return null;
}

export type WatchEvent = "cloud-init-finished" | "ssh-ready" | { address: string };

// Applies one received message; the events are the findings new with it.
export function scanMessage(state: WatchState, message: string): WatchEvent[] {
  const events: WatchEvent[] = [];
  const lower = message.toLowerCase();
  if (!state.cloudInitDone && lower.includes("cloud-init") && lower.includes("finished")) {
    state.cloudInitDone = true;
    events.push("cloud-init-finished");
  }
  if (!state.sshReady && lower.includes("ssh") && (lower.includes("started") || lower.includes("active"))) {
    state.sshReady = true;
    events.push("ssh-ready");
  }
  if (state.address === null) {
    const address = firstReachableAddress(message);
    if (address !== null) {
      state.address = address;
      if (!state.sshReady) {
        state.sshReady = true;
        events.push("ssh-ready");
      }
      events.push({ address });
    }
  }
  return events;
}

// Console text without its terminal control sequences.
export function plainText(text: string): string {
  /* eslint-disable no-control-regex -- these patterns match the terminal's control characters */
  return text.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "").replace(/\x1b[()][0-9A-Za-z]/g, "").replace(/\r/g, "")
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
  /* eslint-enable no-control-regex */
}

// The last BOOT_LOG_LINES lines of the console output and the watcher's notes.
// Messages cut lines, addresses and control sequences anywhere: text is
// joined into whole lines before it is cleaned and scanned.
export class BootLog {
  private lines: string[] = [];
  private partial = "";

  // Adds a message; the lines it completes, cleaned, for the watcher to scan.
  received(text: string): string[] {
    const pieces = (this.partial + text).split("\n");
    this.partial = pieces.pop() ?? "";
    const completed = pieces.map(plainText);
    for (const line of completed) this.push(line);
    return completed;
  }

  note(text: string): void {
    if (this.partial !== "") {
      this.push(plainText(this.partial));
      this.partial = "";
    }
    this.push(`[watcher] ${text}`);
  }

  text(): string[] {
    const all = this.partial === "" ? this.lines : [...this.lines, plainText(this.partial)];
    return all.slice(-BOOT_LOG_LINES);
  }

  private push(line: string): void {
    this.lines.push(line);
    if (this.lines.length > BOOT_LOG_LINES) this.lines.splice(0, this.lines.length - BOOT_LOG_LINES);
  }
}
