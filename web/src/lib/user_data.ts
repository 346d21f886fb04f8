// The cloud-init user-data the server writes for a VM, built by the same
// rules as its generator, for the creation form's preview. The shared cases
// in tests/golden/user_data_cases.json hold both to the same output.

export interface UserDataNetwork {
  useDHCP?: boolean;
  ipAddress?: string;
  prefix?: number;
  gateway?: string;
  dnsServers?: string[] | null;
}

export interface UserDataFields {
  hostname?: string;
  username?: string;
  password?: string;
  sshKeys?: string;
  packages?: string[] | null;
  networkConfig?: UserDataNetwork | null;
}

export interface UserDataConfig {
  commonFields?: UserDataFields;
  rawUserData?: string;
}

const INDICATORS = "-?:,[]{}#&*!|>'\"%@`";

// YAML 1.1 and 1.2 core implicit types: booleans, null, integers, floats, dates.
const TYPED_SCALAR = new RegExp(
  "^(?:" +
    [
      "(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)",
      "(null|Null|NULL|~|=|<<)",
      "[-+]?(0b[0-1_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*(:[0-5]?[0-9])*)",
      "[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?",
      "[-+]?[0-9][0-9_]*([eE][-+]?[0-9]+)",
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*",
      "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)",
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \\t].*)?",
    ].join("|") +
    ")$",
);

function escapedCode(code: number): boolean {
  return (code >= 0x80 && code < 0xa0) || code === 0x2028 || code === 0x2029 || code === 0xfeff || code === 0xfffe || code === 0xffff;
}

function isControl(code: number): boolean {
  return code < 0x20 || code === 0x7f;
}

function isLoneSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdfff;
}

function hasUnsafeCharacters(text: string): boolean {
  for (const character of text) {
    const code = character.codePointAt(0) ?? 0;
    if (isControl(code) || escapedCode(code) || isLoneSurrogate(code)) return true;
  }
  return false;
}

export function yamlNeedsQuotes(text: string): boolean {
  if (text === "") return false;
  if (INDICATORS.includes(text[0])) return true;
  if (text.startsWith(" ") || text.endsWith(" ") || text.endsWith(":")) return true;
  if (text.includes(": ") || text.includes(" #")) return true;
  if (hasUnsafeCharacters(text)) return true;
  return TYPED_SCALAR.test(text);
}

const SHORT_ESCAPES: Record<string, string> = {
  '"': '\\"',
  "\\": "\\\\",
  "\b": "\\b",
  "\f": "\\f",
  "\n": "\\n",
  "\r": "\\r",
  "\t": "\\t",
};

function unicodeEscape(code: number): string {
  return `\\u${code.toString(16).padStart(4, "0")}`;
}

function doubleQuoted(text: string): string {
  let out = '"';
  for (const character of text) {
    const code = character.codePointAt(0) ?? 0;
    if (SHORT_ESCAPES[character] !== undefined) out += SHORT_ESCAPES[character];
    else if (isLoneSurrogate(code)) out += "\\ufffd";
    else if (isControl(code) || escapedCode(code)) out += unicodeEscape(code);
    else out += character;
  }
  return `${out}"`;
}

export function yamlScalar(text: string): string {
  return yamlNeedsQuotes(text) ? doubleQuoted(text) : text;
}

const WHITE_SPACE = /^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g;

function strip(text: string): string {
  return text.replace(WHITE_SPACE, "");
}

function keyLines(keys: string): string[] {
  return strip(keys)
    .split("\n")
    .map(strip)
    .filter((key) => key !== "");
}

export function generateUserData(config: UserDataConfig | null | undefined): string {
  if (!config) return "";
  if (config.rawUserData) return config.rawUserData;
  const fields = config.commonFields ?? {};
  const hostname = fields.hostname ?? "";
  const username = fields.username ?? "";
  const password = fields.password ?? "";
  const sshKeys = fields.sshKeys ?? "";
  const keys = keyLines(sshKeys);
  let out = "#cloud-config\n";
  if (hostname) out += `hostname: ${yamlScalar(hostname)}\n`;
  if (username) {
    out += "users:\n";
    out += `  - name: ${yamlScalar(username)}\n`;
    out += "    sudo: ALL=(ALL) NOPASSWD:ALL\n";
    out += "    groups: users, admin\n";
    out += "    shell: /bin/bash\n";
    out += "    lock_passwd: false\n";
    if (keys.length > 0) {
      out += "    ssh_authorized_keys:\n";
      for (const key of keys) out += `      - ${yamlScalar(key)}\n`;
    }
  }
  if (password && username) {
    out += `chpasswd:\n  list: |\n    ${username}:${password}\n  expire: false\n`;
  } else if (password) {
    out += `password: ${yamlScalar(password)}\nchpasswd:\n  expire: false\nssh_pwauth: true\n`;
  }
  if (sshKeys) {
    out += "ssh_authorized_keys:\n";
    for (const key of keys) out += `  - ${yamlScalar(key)}\n`;
  }
  if (fields.packages && fields.packages.length > 0) {
    out += "packages:\n";
    for (const name of fields.packages) out += `  - ${yamlScalar(name)}\n`;
  }
  const network = fields.networkConfig;
  if (network) {
    out += "network:\n  version: 2\n  ethernets:\n    ens3:\n";
    if (network.useDHCP) {
      out += "      dhcp4: true\n";
    } else {
      out += "      dhcp4: false\n";
      if (network.ipAddress) out += `      addresses: [${network.ipAddress}/${network.prefix ?? 0}]\n`;
      if (network.gateway) out += `      gateway4: ${yamlScalar(network.gateway)}\n`;
      if (network.dnsServers && network.dnsServers.length > 0) {
        out += "      nameservers:\n        addresses:\n";
        for (const server of network.dnsServers) out += `          - ${yamlScalar(server)}\n`;
      }
    }
  }
  return out;
}
