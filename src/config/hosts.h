#pragma once

// The host registry: the libvirt hosts tovik manages, by name. The host of
// "libvirt"."uri" is always there as "local"; the others are the settings'
// "hosts" list, in the order they were added.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/result.h"

namespace tovik::config {

inline constexpr std::string_view kLocalHostName = "local";

// tovik's own SSH known-hosts file: host keys accepted with
// `tovik host add --accept-host-key`, the only ones qemu+ssh hosts are
// verified against.
inline constexpr std::string_view kKnownHostsPath = "/var/lib/tovik/known_hosts";

// 1 to 32 characters of a-z, 0-9 and '-'. Errors: "invalid host name NAME:
// use 1 to 32 of a-z, 0-9 and -". "local" passes here (it is a valid name,
// only reserved).
core::Status ValidateHostName(std::string_view name);

// A libvirt URI tovik opens for a host: "driver[+transport]://[user@]host[:port]/path[?query]"
// with the transports unix, ssh, libssh, libssh2, tls and tcp (ext, which
// runs a program, is refused), a path, characters safe for a URI, and only
// the query parameters keyfile, pkipath, socket, mode, sshauth and no_tty
// (host-key checking and the programs libvirt runs are tovik's choice, never
// the URI's). Errors: "invalid URI URI: REASON".
core::Status ValidateHostURI(std::string_view uri);

// Every host: "local" with "libvirt"."uri" first, then the registered ones.
std::vector<HostEntry> ListHosts(const Config& config);

// The host named `name`. Error (not found): "unknown host NAME".
core::Result<HostEntry> FindHost(const Config& config, std::string_view name);

// Appends `entry` to the registered hosts after checking it. Errors:
// "host name local is reserved" (conflict), "host NAME already exists"
// (conflict), and those of ValidateHostName, ValidateHostURI and of the
// pki_path (invalid argument).
core::Status AddHost(Config& config, HostEntry entry);

// Removes the registered host `name`. Errors: "host local cannot be removed"
// (invalid argument), "unknown host NAME" (not found).
core::Status RemoveHost(Config& config, std::string_view name);
// The same on a list of registered hosts.
core::Status AddHost(std::vector<HostEntry>& hosts, HostEntry entry);
core::Status RemoveHost(std::vector<HostEntry>& hosts, std::string_view name);

// The registered hosts as the settings may hold them: each checked as
// AddHost checks it, against the ones before it. Validate calls it.
core::Status ValidateHosts(const std::vector<HostEntry>& hosts);

// "libvirt"."known_hosts_file", or kKnownHostsPath when it is empty.
std::string KnownHostsFile(const Config& config);

// The URI tovik opens for `entry`: qemu+ssh is opened through libvirt's
// libssh transport (the ssh program's transport cannot be given a
// known-hosts file); every SSH transport is verified against `known_hosts`
// only (known_hosts_verify=normal: an unknown key is refused); a pki_path
// becomes pkipath= on TLS. Other URIs are unchanged.
std::string ConnectionURI(const HostEntry& entry, std::string_view known_hosts = kKnownHostsPath);

// The URI of the local daemon listening on `socket`: "qemu+unix:///system?socket=PATH".
std::string LocalSocketURI(std::string_view socket);

}  // namespace tovik::config
