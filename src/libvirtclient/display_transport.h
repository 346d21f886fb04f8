#pragma once

// Whether a connection's graphical display can be reached from this process.
// A display listens on its own host's loopback: only a connection to this
// host's daemon hands it over (virDomainOpenGraphicsFD).

#include <string>

namespace tovik::libvirtclient {

// The remote transport of a libvirt URI: "ssh" of "qemu+ssh://host/system",
// "tcp", "tls" (also for "qemu://host/system", libvirt's default); "" for a
// local one ("qemu:///system", "qemu+unix:///system", "test:///default").
std::string RemoteTransportOf(const std::string& uri);

}  // namespace tovik::libvirtclient
