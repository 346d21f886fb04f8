#pragma once

// The SSH host keys of qemu+ssh hosts and tovik's own known-hosts file (the
// only keys those hosts are verified against; never the user's
// ~/.ssh/known_hosts, never an unverified key).

#include <string>
#include <vector>

#include "core/result.h"

namespace tovik::cmd {

struct SSHHostKey {
  std::string type;         // "ssh-ed25519"
  std::string key;          // the base64 blob
  std::string fingerprint;  // "SHA256:" and the unpadded base64 of the blob's SHA-256
};

// The name known-hosts lines use for a host: "host", or "[host]:port" for a
// port other than 22 ("" means 22).
std::string KnownHostsName(const std::string& host, const std::string& port);

// The "NAME TYPE KEY" lines of ssh-keyscan's output as keys; other lines
// (comments, blanks, malformed ones) are skipped.
std::vector<SSHHostKey> ParseHostKeyLines(const std::string& text);

// The host's keys as it offers them now (ssh-keyscan, 5 s timeout). Error:
// "cannot read the SSH host key of HOST" when it offers none.
core::Result<std::vector<SSHHostKey>> ScanHostKeys(const std::string& host, const std::string& port);

enum class HostKeyState {
  kKnown,    // one of the keys is in the file for this name
  kUnknown,  // the file has no key of this name
  kChanged,  // the file has keys of this name, none of them offered now
};

// What the known-hosts file at `path` (missing: empty) says of `name` and `keys`.
core::Result<HostKeyState> CheckHostKeys(const std::string& path, const std::string& name,
                                         const std::vector<SSHHostKey>& keys);

// Appends "NAME TYPE KEY" lines for the keys to the file at `path`, made
// with mode 0600 (and its folder with 0755) when missing.
core::Status RecordHostKeys(const std::string& path, const std::string& name, const std::vector<SSHHostKey>& keys);

}  // namespace tovik::cmd
