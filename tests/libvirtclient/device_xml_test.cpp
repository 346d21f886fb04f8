/*
 * Checks the functions that build device XML as text and splice it into a domain document.
 * chooseInterfaceKind picks a kind from the host's interfaces, buildInterfaceXML turns that kind
 * into an element, and addInterfaceToXML inserts the element before the closing devices tag. Exact
 * string comparisons fix the layout, while hostile values are parsed back with pugixml to show
 * that they remain plain attribute values. Everything runs on strings, without libvirt.
 */
#include "libvirtclient/xml/device_xml.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace tovik::libvirtclient {
namespace {

// The first line has no indentation, while the children have six spaces and the closing tag four.
// The text thus lines up when its first line is placed at a depth of four.
TEST(BuildDiskXML, FiveLinesWithTheValues) {
  EXPECT_EQ(buildDiskXML("/var/lib/tovik/images/data.qcow2", "vdb"),
            "<disk type=\"file\" device=\"disk\">\n"
            "      <driver name=\"qemu\" type=\"qcow2\"/>\n"
            "      <source file=\"/var/lib/tovik/images/data.qcow2\"/>\n"
            "      <target dev=\"vdb\" bus=\"virtio\"/>\n"
            "    </disk>");
}

TEST(BuildDiskXML, QuotesCannotAddAttributesOrElements) {
  // Unescaped, this path would end the file attribute and open a second source element. Parsing
  // the result back must give one source whose value equals the whole path, including the
  // ampersand and both kinds of quote.
  std::string path = "/tmp/a\"/><source file=\"/etc/shadow\" x='1'&<b>";
  std::string xml = buildDiskXML(path, "vdb\" bus=\"ide");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node disk = document.child("disk");
  EXPECT_EQ(std::distance(disk.children("source").begin(), disk.children("source").end()), 1);
  EXPECT_EQ(disk.child("source").attribute("file").value(), path);
  EXPECT_FALSE(disk.child("source").attribute("x"));
  EXPECT_STREQ(disk.child("target").attribute("dev").value(), "vdb\" bus=\"ide");
  EXPECT_STREQ(disk.child("target").attribute("bus").value(), "virtio");
}

core::SystemInterface hostInterface(const std::string& name, const std::string& type) {
  return core::SystemInterface{.Name = name, .Type = type};
}

TEST(ChooseInterfaceKind, FromTheHostInterfaceOfThatName) {
  std::vector<core::SystemInterface> host = {
      hostInterface("br0", "bridge"),      hostInterface("eth0", "physical"),
      hostInterface("enp3s0", "physical"), hostInterface("virbr0", "libvirt-bridge"),
      hostInterface("wlan0", "wireless"),  hostInterface("twice", "physical"),
      hostInterface("twice", "bridge"),
  };
  // The host type decides: bridge stays bridge, physical becomes direct, and other types or
  // unknown names fall back to network. For "twice", the first entry wins, so physical gives
  // direct although a bridge of that name follows.
  const std::pair<const char*, const char*> cases[] = {
      {"br0", "bridge"},    {"eth0", "direct"},     {"enp3s0", "direct"}, {"virbr0", "network"},
      {"wlan0", "network"}, {"default", "network"}, {"twice", "direct"},  {"", "network"},
  };
  for (const auto& [source, kind] : cases) EXPECT_EQ(chooseInterfaceKind(host, source), kind) << source;
  // With no host interfaces even "br0" is a network, so the name's spelling plays no part here.
  EXPECT_EQ(chooseInterfaceKind({}, "br0"), "network");
}

// The kind also selects the source attribute: bridge, dev or network. Only the direct form carries
// a mode, which is fixed at bridge.
TEST(BuildInterfaceXML, ThreeKinds) {
  EXPECT_EQ(buildInterfaceXML("bridge", "br0", "virtio"),
            "<interface type=\"bridge\">\n      <source bridge=\"br0\"/>\n      <model type=\"virtio\"/>\n"
            "    </interface>");
  EXPECT_EQ(buildInterfaceXML("direct", "eth0", "e1000"),
            "<interface type=\"direct\">\n      <source dev=\"eth0\" mode=\"bridge\"/>\n"
            "      <model type=\"e1000\"/>\n    </interface>");
  EXPECT_EQ(buildInterfaceXML("network", "default", "virtio"),
            "<interface type=\"network\">\n      <source network=\"default\"/>\n"
            "      <model type=\"virtio\"/>\n    </interface>");
}

// Both the source and the model come from callers, so each has to survive parsing unchanged
// without creating an element.
TEST(BuildInterfaceXML, ValuesAreEscaped) {
  std::string xml = buildInterfaceXML("network", "n\"/><evil/>", "virtio\"/><x a='");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node interface = document.child("interface");
  EXPECT_FALSE(interface.child("evil"));
  EXPECT_STREQ(interface.child("source").attribute("network").value(), "n\"/><evil/>");
  EXPECT_STREQ(interface.child("model").attribute("type").value(), "virtio\"/><x a='");
}

TEST(AddInterfaceToXML, InsertsBeforeTheLastDevicesEnd) {
  std::string domain = "<domain>\n  <devices>\n    <disk/>\n  </devices>\n</domain>";
  auto updated = addInterfaceToXML(domain, "<interface/>");
  ASSERT_TRUE(updated) << updated.error().message();
  // The two spaces already before the closing tag stay in place and four more are added, which
  // puts the new element at six. A newline and two spaces then restore the closing tag's
  // indentation.
  EXPECT_EQ(*updated, "<domain>\n  <devices>\n    <disk/>\n      <interface/>\n  </devices>\n</domain>");
}

TEST(AddInterfaceToXML, LastOccurrenceWins) {
  // The escaped text in the description doesn't match the literal closing tag, so insertion
  // happens in the real devices element. Nothing precedes that tag here, so the new element gets
  // just the four added spaces.
  std::string domain = "<domain><description>&lt;/devices&gt;</description><devices></devices></domain>";
  auto updated = addInterfaceToXML(domain, "<interface/>");
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated,
            "<domain><description>&lt;/devices&gt;</description><devices>    <interface/>\n  </devices></domain>");
}

TEST(AddInterfaceToXML, Failures) {
  // The cases follow the order of the checks: the document must parse, its root must be domain,
  // and the literal closing tag must be found. A self-closed devices element is valid XML but has
  // no such tag, so it fails at the last step.
  const std::pair<const char*, const char*> cases[] = {
      {"<domain><devices>", "failed to parse domain XML: "},
      {"", "failed to parse domain XML: EOF"},
      {" <!-- no element --> ", "failed to parse domain XML: EOF"},
      {"<network><devices></devices></network>",
       "failed to parse domain XML: expected element type <domain> but have <network>"},
      {"<domain><devices/></domain>", "could not find </devices> tag in domain XML"},
      {"<domain/>", "could not find </devices> tag in domain XML"},
  };
  for (const auto& [xml, prefix] : cases) {
    auto updated = addInterfaceToXML(xml, "<interface/>");
    ASSERT_FALSE(updated) << xml;
    EXPECT_TRUE(updated.error().message().starts_with(prefix)) << updated.error().message();
  }
}

}  // namespace
}  // namespace tovik::libvirtclient
