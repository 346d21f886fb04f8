// Names of host network devices (bridges): the kernel allows at most 15
// bytes and no "/", ":" or white space.

export const MAX_INTERFACE_NAME_BYTES = 15;

// The bridge of a new libvirt network: "virbr-" and the network's name.
export function defaultBridgeName(networkName: string): string {
  return `virbr-${networkName}`;
}

// Why a device name cannot be used, or null when it can.
export function interfaceNameProblem(name: string): string | null {
  if (name === "") return "A name is required";
  if (/[\s/:]/.test(name)) return "No spaces, slashes or colons";
  if (name === "." || name === "..") return "Not a usable name";
  if (new TextEncoder().encode(name).length > MAX_INTERFACE_NAME_BYTES) return `At most ${MAX_INTERFACE_NAME_BYTES} bytes`;
  return null;
}
