// MAC addresses of new interfaces: QEMU's prefix 52:54:00 and three random bytes.

export function generateMAC(randomBytes: (count: number) => Uint8Array = cryptoBytes): string {
  const bytes = Array.from(randomBytes(3), (byte) => byte.toString(16).padStart(2, "0"));
  return ["52", "54", "00", ...bytes].join(":");
}

function cryptoBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

export function isMAC(text: string): boolean {
  return /^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}$/.test(text.trim());
}
