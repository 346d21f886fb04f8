// Text typed into a guest's display as key strokes: each character becomes
// its X11 keysym (what VNC key events carry).

const SPECIAL_KEYSYMS: Record<string, number> = {
  "\n": 0xff0d, // Return
  "\r": 0xff0d,
  "\t": 0xff09, // Tab
  "\b": 0xff08, // BackSpace
  "\x1b": 0xff1b, // Escape
};

// Latin-1 characters are their own keysym; others are 0x01000000 + the code
// point; a line break is Return ("\r\n" counts once).
export function keysymsOfText(text: string): number[] {
  const keysyms: number[] = [];
  const normalised = text.replace(/\r\n/g, "\n");
  for (const character of normalised) {
    const special = SPECIAL_KEYSYMS[character];
    if (special !== undefined) {
      keysyms.push(special);
      continue;
    }
    const code = character.codePointAt(0) ?? 0;
    if (code < 0x20 || code === 0x7f) continue; // other control characters have no key
    keysyms.push(code <= 0xff ? code : 0x01000000 + code);
  }
  return keysyms;
}

export type DisplayStatus = "connecting" | "connected" | "disconnected" | "failed";

export const DISPLAY_STATUS_TEXT: Record<DisplayStatus, string> = {
  connecting: "Connecting",
  connected: "Connected",
  disconnected: "Disconnected",
  failed: "Failed",
};

// The thumbnail address of a VM's screen; `stamp` makes each refresh a new
// address (the reply is never cached).
export function screenshotURL(uuid: string, width: number, stamp: number): string {
  return `/api/vms/${encodeURIComponent(uuid)}/screenshot?width=${width}&t=${stamp}`;
}
