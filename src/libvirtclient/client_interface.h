#pragma once

// Everything the server and the commands may do with the hypervisor, one
// interface per resource. `Client` is the one implementation; no libvirt type
// appears here: callers see records, texts and channels.

#include "libvirtclient/interface/domains.h"
#include "libvirtclient/interface/host.h"
#include "libvirtclient/interface/images.h"
#include "libvirtclient/interface/networks.h"
#include "libvirtclient/interface/snapshots.h"
#include "libvirtclient/interface/statistics.h"
#include "libvirtclient/interface/storage.h"

namespace tovik::libvirtclient {

class ClientInterface : public DomainsInterface,
                        public SnapshotsInterface,
                        public StorageInterface,
                        public NetworksInterface,
                        public HostInterface,
                        public ImagesInterface,
                        public StatisticsInterface {};

}  // namespace tovik::libvirtclient
