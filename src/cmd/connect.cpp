#include "cmd/connect.h"

#include <string>

#include "cmd/output/log_line.h"

namespace tovik::cmd {

namespace {
constexpr const char* kSystemURI = "qemu:///system";
constexpr const char* kISOPool = "isos";
constexpr const char* kTemplatePool = "templates";
}  // namespace

std::unique_ptr<libvirtclient::Client> ConnectOrFatal(std::string_view failure_prefix) {
  auto client = libvirtclient::NewClient(kSystemURI, kISOPool, kTemplatePool);
  if (!client) output::Fatal(std::string(failure_prefix) + ": " + client.error().message());
  return std::move(client).value();
}

void CloseClient(libvirtclient::Client& client) {
  // The command's work is done; a failing close changes nothing for the user.
  (void)client.Close();
}

}  // namespace tovik::cmd
