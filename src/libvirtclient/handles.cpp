/*
 * Defines the connection deleter, which ignores virConnectClose's result.
 */
#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

void ConnectClose::operator()(virConnectPtr connection) const { virConnectClose(connection); }

}  // namespace tovik::libvirtclient
