#include "cmd/passphrase_setup.h"
#include "cmd/root.h"
#include "host/environment_secret.h"
#include "libvirtclient/errors.h"
#include "webassets/embedded_files.h"

int main(int argc, char** argv) {
  // Before libvirt or anything else can start a thread or a child.
  tovik::host::TakeEnvironmentSecret(tovik::cmd::kPassphraseEnvironment);
  tovik::libvirtclient::InitializeLibvirt();
  return tovik::cmd::Execute(argc, argv, tovik::webassets::EmbeddedWebFiles());
}
