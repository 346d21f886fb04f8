#include "libvirtclient/errors.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <mutex>
#include <string>

namespace tovik::libvirtclient {

namespace {
void ignoreError(void* /*user_data*/, virErrorPtr /*error*/) {}
}  // namespace

core::Error LastError() {
  virErrorPtr error = virGetLastError();
  int code = error != nullptr ? error->code : VIR_ERR_INTERNAL_ERROR;
  int domain = error != nullptr ? error->domain : VIR_FROM_NONE;
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown libvirt error";
  std::string text =
      "virError(Code=" + std::to_string(code) + ", Domain=" + std::to_string(domain) + ", Message='" + message + "')";
  virResetLastError();
  return core::Error(std::move(text), code, domain);
}

void InitializeLibvirt() {
  static std::once_flag once;
  std::call_once(once, [] {
    virInitialize();
    virSetErrorFunc(nullptr, ignoreError);
  });
}

}  // namespace tovik::libvirtclient
