/*
 * Feeds small domain documents to extractPTYPathFromXML and checks which terminal path comes back,
 * or which error. The two tests divide the results: a well-formed domain succeeds even when it
 * names no usable path, while text that cannot be parsed fails. No libvirt connection is involved.
 */
#include "libvirtclient/console_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::libvirtclient {
namespace {

TEST(ExtractPTYPath, ConsolesFirstThenSerialPortsExactTypeOnly) {
  struct Case {
    std::string title;
    std::string devices;
    std::string path;
  };
  const Case cases[] = {
      {"console and serial name the same pty",
       "<serial type='pty'><source path='/dev/pts/7'/></serial><console type='pty'><source "
       "path='/dev/pts/7'/></console>",
       "/dev/pts/7"},
      {"console before serial",
       "<serial type='pty'><source path='/dev/pts/1'/></serial><console type='pty'><source "
       "path='/dev/pts/2'/></console>",
       "/dev/pts/2"},
      {"console of another type: the serial port",
       "<console type='file'><source path='/tmp/x'/></console><serial type='pty'><source path='/dev/pts/3'/></serial>",
       "/dev/pts/3"},
      {"capital PTY does not count", "<console type='PTY'><source path='/dev/pts/4'/></console>", ""},
      {"shut off: no source path", "<serial type='pty'/><console type='pty'><target type='serial'/></console>", ""},
      {"first console with a path", "<console type='pty'/><console type='pty'><source path='/dev/pts/5'/></console>",
       "/dev/pts/5"},
      {"no devices", "", ""},
  };
  for (const Case& c : cases) {
    // A domain without a matching path yields a success holding an empty string, so callers have
    // to test for both failure and emptiness. The assertion comes first because the path may be
    // read only from a successful result.
    auto path = extractPTYPathFromXML("<domain><devices>" + c.devices + "</devices></domain>");
    ASSERT_TRUE(path) << c.title << ": " << path.error().message();
    EXPECT_EQ(*path, c.path) << c.title;
  }
}

TEST(ExtractPTYPath, UnparsableXMLIsAnError) {
  auto broken = extractPTYPathFromXML("<domain><devices>");
  ASSERT_FALSE(broken);
  // Only the prefix is fixed here, since the parser's own wording follows it. Empty input is
  // compared in full below because its text is always EOF.
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse domain XML: ")) << broken.error().message();
  auto empty = extractPTYPathFromXML("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "failed to parse domain XML: EOF");
}

}  // namespace
}  // namespace tovik::libvirtclient
