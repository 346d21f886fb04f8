#pragma once

// The owner of a libvirt connection, declared without libvirt's headers so
// that the client's public header stays free of them. handles.cpp closes it.

#include <memory>

struct _virConnect;  // libvirt's connection object (virConnect), opaque here

namespace tovik::libvirtclient {

struct ConnectClose {
  void operator()(_virConnect* connection) const;
};
using ConnectPtr = std::unique_ptr<_virConnect, ConnectClose>;

}  // namespace tovik::libvirtclient
