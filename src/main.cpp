/*
 * Initialises libvirt before running the command line, whose result becomes the exit status.
 */
#include "cmd/root.h"
#include "libvirtclient/errors.h"
#include "webassets/embedded_files.h"

int main(int argc, char** argv) {
  tovik::libvirtclient::InitializeLibvirt();
  return tovik::cmd::Execute(argc, argv, tovik::webassets::EmbeddedWebFiles());
}
