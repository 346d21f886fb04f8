/*
 * Turns libvirt's per-thread error into a core::Error that carries a text, the raw code and
 * domain, and a kind callers can branch on. LastError reads and clears the error and has kindOf
 * choose the kind from code and domain together. InitializeLibvirt installs an empty handler in
 * place of libvirt's default one, which prints to stderr.
 */
#include "libvirtclient/errors.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <mutex>
#include <string>

namespace tovik::libvirtclient {

namespace {
void ignoreError(void* /*user_data*/, virErrorPtr /*error*/) {}

// Failures of the connection itself: the daemon is gone, the socket broke or
// was closed, or no connection could be made.
bool isConnectionFailure(int code, int domain) {
  bool transport = domain == VIR_FROM_RPC || domain == VIR_FROM_REMOTE;
  return (transport && (code == VIR_ERR_SYSTEM_ERROR || code == VIR_ERR_INTERNAL_ERROR));
}

core::ErrorKind kindOf(int code, int domain) {
  // Tested before the switch, whose default would make both codes kInternal:
  // VIR_ERR_INTERNAL_ERROR from VIR_FROM_RPC is kUnavailable, while the same code from
  // VIR_FROM_QEMU stays kInternal.
  if (isConnectionFailure(code, domain)) return core::ErrorKind::kUnavailable;
  switch (code) {
    case VIR_ERR_NO_DOMAIN:
    case VIR_ERR_NO_NETWORK:
    case VIR_ERR_NO_STORAGE_POOL:
    case VIR_ERR_NO_STORAGE_VOL:
    case VIR_ERR_NO_DOMAIN_SNAPSHOT: return core::ErrorKind::kNotFound;
    case VIR_ERR_INVALID_ARG:
    case VIR_ERR_XML_ERROR: return core::ErrorKind::kInvalidArgument;
    case VIR_ERR_OPERATION_INVALID:
    case VIR_ERR_DOM_EXIST:
    case VIR_ERR_NETWORK_EXIST:
    case VIR_ERR_STORAGE_POOL_BUILT:
    case VIR_ERR_STORAGE_VOL_EXIST: return core::ErrorKind::kConflict;
    case VIR_ERR_NO_CONNECT:
    case VIR_ERR_INVALID_CONN:
    case VIR_ERR_RPC:
    case VIR_ERR_AUTH_UNAVAILABLE: return core::ErrorKind::kUnavailable;
    default: return core::ErrorKind::kInternal;
  }
}
}  // namespace

core::Error LastError() {
  virErrorPtr error = virGetLastError();
  // With no error recorded, these fallbacks still give a complete error, of kind kInternal.
  int code = error != nullptr ? error->code : VIR_ERR_INTERNAL_ERROR;
  int domain = error != nullptr ? error->domain : VIR_FROM_NONE;
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown libvirt error";
  std::string text =
      "virError(Code=" + std::to_string(code) + ", Domain=" + std::to_string(domain) + ", Message='" + message + "')";
  // The message has been copied into text by now; the reset frees libvirt's own string.
  virResetLastError();
  return core::Error(std::move(text), code, domain).WithKind(kindOf(code, domain));
}

void InitializeLibvirt() {
  static std::once_flag once;
  std::call_once(once, [] {
    virInitialize();
    virSetErrorFunc(nullptr, ignoreError);
  });
}

}  // namespace tovik::libvirtclient
