// The serial console's WebSocket address and the terminal lines around it.

// wss when the page came over HTTPS, else ws; on the page's own host.
export function consoleSocketURL(location: Pick<Location, "protocol" | "host">, path: string, token?: string): string {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const query = token === undefined ? "" : `?token=${encodeURIComponent(token)}`;
  return `${scheme}//${location.host}${path}${query}`;
}

export const CONNECTING_LINE = "Connecting to serial console...\r\n";
export const CONNECTED_LINE = "\r\n\x1b[32mConnected to serial console.\x1b[0m\r\n";
export const HINT_LINE = "Press Enter to get a prompt. Keystrokes go straight to the VM.\r\n";
export const NO_TOKEN_TEXT = "No authentication token received from server";
export const SOCKET_FAILED_TEXT = "WebSocket connection failed";

// What the terminal shows when the socket closes.
export function closeLines(code: number, reason: string): string[] {
  const lines = ["\r\n\x1b[33mDisconnected from serial console.\x1b[0m\r\n"];
  if (code !== 1000) {
    lines.push(`\x1b[31m${reason || "Connection failed"} (code ${code})\x1b[0m\r\n`);
    if (code === 1006) {
      lines.push("This usually means the server could not be reached or the console authentication failed.\r\n");
    }
  }
  return lines;
}

// A plain sentence for a console that cannot open at all, or null when the
// text names another failure.
export function consoleProblem(text: string): string | null {
  if (/no PTY path|no serial console|no console/i.test(text)) {
    return "This VM has no serial console to connect to: it is not running, or its definition has no serial port.";
  }
  if (/VM not found|Domain not found/i.test(text)) return "This VM does not exist any more.";
  return null;
}

export function consoleDetailsFailure(status: number, body: string): string {
  return `Failed to get console details: ${status} - ${body}`;
}
