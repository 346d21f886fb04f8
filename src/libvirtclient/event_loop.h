#pragma once

namespace tovik::libvirtclient {

// Registers libvirt's default event loop and runs it on a thread of its own
// for the rest of the process (once; later calls do nothing). Connections
// opened afterwards are watched by that loop, so libvirt notices a daemon that
// goes away at once (close callbacks) instead of at the next call.
void StartEventLoop();

}  // namespace tovik::libvirtclient
