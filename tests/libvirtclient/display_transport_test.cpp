#include "libvirtclient/display_transport.h"

#include <gtest/gtest.h>

namespace tovik::libvirtclient {
namespace {

TEST(DisplayTransportTest, RemoteTransportOfURIs) {
  struct Case {
    const char* uri;
    const char* transport;
  };
  for (const Case& c : {
           Case{"qemu:///system", ""},
           Case{"qemu:///session", ""},
           Case{"qemu+unix:///system", ""},
           Case{"test:///default", ""},
           Case{"test:///tmp/node.xml", ""},
           Case{"", ""},
           Case{"qemu+ssh://root@host/system", "ssh"},
           Case{"qemu+libssh2://host/system?known_hosts=/k", "libssh2"},
           Case{"qemu+tcp://10.254.0.2/system", "tcp"},
           Case{"qemu+tls://host/system", "tls"},
           Case{"qemu://host/system", "tls"},
       }) {
    EXPECT_EQ(RemoteTransportOf(c.uri), c.transport) << c.uri;
  }
}

}  // namespace
}  // namespace tovik::libvirtclient
