/*
 * Builds libvirt domain definitions from a VM configuration and checks the marshalled text.
 * buildDomainXML takes the disk volume, image path, configuration and domain type and returns a
 * structure, which marshalDomainXML turns into XML. Complete definitions are compared with fixture
 * files, while the narrower rules for interfaces, disks, boot device and escaping are checked by
 * searching the output. Most tests start from web1() and change one or two fields.
 */
#include "libvirtclient/xml/domain_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::ReadFixture;

// Returns a new object on each call, so a test can alter its copy freely. The values also have to
// agree with the web1 fixture files, which are compared in full.
core::VMCreationConfig web1() {
  return {.Name = "web1",
          .MemoryMB = 2048,
          .VCPUs = 2,
          .ImageName = "ubuntu",
          .ImageType = "template",
          .NetworkName = "default",
          .DiskSizeGB = 10};
}

// Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. On failure it
// returns an empty string, in which a search for unwanted markup would succeed, but the failure
// recorded here still fails the test.
std::string marshal(const DomainXML& domain) {
  auto xml = marshalDomainXML(domain);
  EXPECT_TRUE(xml) << xml.error().message();
  return xml ? *xml : std::string();
}

TEST(DomainXML, Web1TemplateVMOnKVMHost) {
  DomainXML domain = buildDomainXML("web1-disk-0.qcow2", "/var/lib/tovik/images/ubuntu", web1(), "kvm");
  EXPECT_EQ(marshal(domain), ReadFixture("domain_xml/web1_kvm.xml"));
}

TEST(DomainXML, SoftwareEmulationAddsTranslationCache) {
  // Only the last argument differs from the KVM test, so any difference between the two fixtures
  // comes from the domain type.
  DomainXML domain = buildDomainXML("web1-disk-0.qcow2", "/var/lib/tovik/images/ubuntu", web1(), "qemu");
  EXPECT_EQ(marshal(domain), ReadFixture("domain_xml/web1_qemu.xml"));
}

TEST(DomainXML, ISOVMHasBlankDiskAndSataCDROMAndBootsFromCDROM) {
  core::VMCreationConfig config{.Name = "installer",
                                .MemoryMB = 1024,
                                .VCPUs = 1,
                                .ImageName = "debian.iso",
                                .ImageType = "iso",
                                .NetworkName = "br0",
                                .DiskSizeGB = 20};
  DomainXML domain = buildDomainXML("installer-disk-0.qcow2", "/var/lib/tovik/images/debian.iso", config, "kvm");
  EXPECT_EQ(marshal(domain), ReadFixture("domain_xml/iso_vm_kvm.xml"));
}

TEST(DomainXML, InterfaceTypeFollowsNetworkName) {
  struct Case {
    std::string network;
    std::string type;
    std::string source;
  };
  // The kind depends on whether the name begins with "br". "br" alone is enough, "b" is too short,
  // and "xbr0" has the letters in the wrong place. The host's interfaces are not consulted, unlike
  // in chooseInterfaceKind.
  for (const Case& c : {Case{"br0", "bridge", "<source bridge=\"br0\"></source>"},
                        Case{"br", "bridge", "<source bridge=\"br\"></source>"},
                        Case{"b", "network", "<source network=\"b\"></source>"},
                        Case{"default", "network", "<source network=\"default\"></source>"},
                        Case{"xbr0", "network", "<source network=\"xbr0\"></source>"}}) {
    core::VMCreationConfig config = web1();
    config.NetworkName = c.network;
    std::string xml = marshal(buildDomainXML("d", "/i", config, "kvm"));
    // The pattern runs across line breaks, so type, source and model must be adjacent within one
    // interface element.
    EXPECT_NE(xml.find("<interface type=\"" + c.type + "\">\n      " + c.source + "\n      <model type=\"virtio\">"),
              std::string::npos)
        << c.network << "\n"
        << xml;
  }
}

TEST(DomainXML, NoNetworkNameGivesNoInterface) {
  core::VMCreationConfig config = web1();
  config.NetworkName.clear();
  EXPECT_EQ(marshal(buildDomainXML("d", "/i", config, "kvm")).find("<interface"), std::string::npos);
}

TEST(DomainXML, WithoutImageOrWithOtherImageTypeNoDisksAndEmptyBoot) {
  for (const std::string& type : {std::string("template"), std::string("qcow2"), std::string("")}) {
    core::VMCreationConfig config = web1();
    config.ImageType = type;
    // A template VM gets no disk here because both its volume and image path are empty. The other
    // two types do receive a volume name, which shows that an unrecognised image type produces no
    // disk even then.
    std::string disk_volume = type == "template" ? "" : "web1-disk-0.qcow2";
    std::string xml = marshal(buildDomainXML(disk_volume, "", config, "kvm"));
    EXPECT_EQ(xml.find("<disk"), std::string::npos) << type;
    // The boot element is still written when there is nothing to boot from, with an empty device
    // name.
    EXPECT_NE(xml.find("<boot dev=\"\"></boot>"), std::string::npos) << type;
  }
}

TEST(DomainXML, ISOVMWithoutDiskVolumeStillGetsTheISO) {
  core::VMCreationConfig config = web1();
  config.ImageType = "iso";
  std::string xml = marshal(buildDomainXML("", "/x.iso", config, "kvm"));
  // The blank disk depends on the volume name and the CDROM on the image path, so leaving out the
  // first removes only the disk. Boot order stays with the CDROM.
  EXPECT_EQ(xml.find("device=\"disk\""), std::string::npos);
  EXPECT_NE(xml.find("<source file=\"/x.iso\"></source>"), std::string::npos);
  EXPECT_NE(xml.find("<boot dev=\"cdrom\"></boot>"), std::string::npos);
}

TEST(DomainXML, MetacharactersInValuesNeverBecomeMarkup) {
  core::VMCreationConfig config = web1();
  config.Name = "a<b>&\"c'";
  config.NetworkName = "n\"/><x y=\"";
  std::string xml = marshal(buildDomainXML("v\"<>&.qcow2", "/i", config, "kvm"));
  // Escaping differs by position: element text keeps its quotes, while attribute values turn
  // double quotes into entities and leave the closing angle bracket as it is. Both forms are valid
  // XML, and these checks fix the exact spelling.
  EXPECT_NE(xml.find("<name>a&lt;b&gt;&amp;\"c'</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("network=\"n&quot;/>&lt;x y=&quot;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("volume=\"v&quot;&lt;>&amp;.qcow2\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<x"), std::string::npos);
}

}  // namespace
}  // namespace tovik::libvirtclient
