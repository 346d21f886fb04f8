/*
 * Registers libvirt's default event implementation and drives it from a detached thread; if
 * registering fails, no thread starts and the attempt still counts as the one call.
 */
#include "libvirtclient/event_loop.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <mutex>
#include <thread>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient {

void StartEventLoop() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeLibvirt();
    if (virEventRegisterDefaultImpl() < 0) {
      virResetLastError();
      return;
    }
    std::thread([] {
      for (;;) {
        if (virEventRunDefaultImpl() < 0) virResetLastError();
      }
    }).detach();
  });
}

}  // namespace tovik::libvirtclient
