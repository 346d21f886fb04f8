/*
 * Wraps client creation with a fixed address and pool names in a function, so nothing is opened
 * until that is called.
 */
#include "cmd/connect.h"
#include "libvirtclient/client.h"

namespace tovik::cmd {

namespace {
constexpr const char* kSystemURI = "qemu:///system";
constexpr const char* kISOPool = "isos";
constexpr const char* kTemplatePool = "templates";
}  // namespace

Connector SystemConnector() {
  return [] { return libvirtclient::NewClient(kSystemURI, kISOPool, kTemplatePool); };
}

}  // namespace tovik::cmd
