// The snapshot documents and the from-template definition, as pure text.

#include <gtest/gtest.h>

#include <string>

#include "libvirtclient/xml/snapshot_xml.h"
#include "libvirtclient/xml/template_definition.h"

namespace tovik::libvirtclient {
namespace {

// Compares the whole text, including the two-space indent and the missing final line feed. An
// empty description still gets its element.
TEST(BuildSnapshotXML, TwoEscapedElementsDescriptionAlwaysPresent) {
  EXPECT_EQ(buildSnapshotXML({.Name = "a<b&c", .Description = "x > y"}),
            "<domainsnapshot>\n  <name>a&lt;b&amp;c</name>\n  <description>x &gt; y</description>\n</domainsnapshot>");
  EXPECT_EQ(buildSnapshotXML({.Name = "s", .Description = ""}),
            "<domainsnapshot>\n  <name>s</name>\n  <description></description>\n</domainsnapshot>");
}

TEST(ParseSnapshotXML, ReadsFourDirectChildrenOnly) {
  // The nested domain has a name and a description of its own. A search through all descendants
  // would return "not mine" here, where the snapshot itself has no description. Spaces around the
  // creation time are accepted.
  auto snapshot = parseSnapshotXML(
      "<domainsnapshot><name>s&amp;1</name><state>shutoff</state><creationTime> 1700000000 </creationTime>"
      "<memory snapshot='no'/><domain><name>vm</name><description>not mine</description></domain>"
      "</domainsnapshot>");
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->Name, "s&1");
  EXPECT_EQ(snapshot->State, "shutoff");
  EXPECT_EQ(snapshot->CreationTS, 1700000000);
  EXPECT_EQ(snapshot->Description, "") << "a missing description is empty";
}

TEST(ParseSnapshotXML, WhiteSpaceOnlyNameAndDescriptionAreKept) {
  // A parser that drops text made only of white space, as pugixml does by default, would return
  // empty strings here.
  for (const char* text : {" ", "\t", " \n "}) {
    auto snapshot = parseSnapshotXML(buildSnapshotXML({.Name = text, .Description = text}));
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->Name, text);
    EXPECT_EQ(snapshot->Description, text);
  }
  // The counterpart: line feeds and indentation between elements must not leak into the values,
  // while the single space inside the description is kept.
  auto indented =
      parseSnapshotXML("<domainsnapshot>\n  <name>s</name>\n  <description> </description>\n</domainsnapshot>");
  ASSERT_TRUE(indented);
  EXPECT_EQ(indented->Name, "s") << "layout between elements is no text";
  EXPECT_EQ(indented->Description, " ");
}

TEST(ParseSnapshotXML, RefusesBrokenDocumentsAndTimes) {
  // The inputs are an unclosed document, a time with a trailing letter, which must not be read as
  // 12, and empty text.
  for (const char* xml :
       {"<domainsnapshot><name>x", "<domainsnapshot><creationTime>12a</creationTime></domainsnapshot>", ""}) {
    EXPECT_FALSE(parseSnapshotXML(xml)) << xml;
  }
}

TEST(SnapshotDiskMode, FindsTheDiskByTarget) {
  const std::string xml =
      "<domainsnapshot><disks><disk name='vda' snapshot='internal'/><disk name='vdb' snapshot='external'/>"
      "</disks></domainsnapshot>";
  EXPECT_EQ(snapshotDiskMode(xml, "vda"), "internal");
  EXPECT_EQ(snapshotDiskMode(xml, "vdb"), "external");
  // An unlisted target gives an empty string, which differs from both modes above.
  EXPECT_EQ(snapshotDiskMode(xml, "vdc"), "");
}

// Each part serves a check below: a CD-ROM comes before the real disk, the disk's backing store
// has a second source element inside it, a seed image sits in a second CD-ROM drive, and the uuid
// and MAC address must not reach a copy.
constexpr const char* kTemplateXML = R"(<domain type='qemu'>
  <name>web</name>
  <uuid>6695eb01-f6a4-8304-79aa-97f2502e193f</uuid>
  <devices>
    <disk type='file' device='cdrom'>
      <source file='/isos/installer.iso'/>
      <target dev='hda' bus='ide'/>
    </disk>
    <disk type='volume' device='disk'>
      <driver name='qemu' type='qcow2'/>
      <source pool='tovik-image-library' volume='web-disk-0.qcow2'/>
      <backingStore type='file'><format type='qcow2'/><source file='/base.qcow2'/></backingStore>
      <target dev='vda' bus='virtio'/>
    </disk>
    <disk type='file' device='cdrom'>
      <source file='/var/lib/tovik/images/web-cloudinit.iso'/>
      <target dev='hdc' bus='ide'/>
    </disk>
    <interface type='network'>
      <mac address='52:54:00:01:02:03'/>
      <source network='default'/>
    </interface>
  </devices>
</domain>)";

TEST(TemplateFirstDisk, SkipsCDROMs) {
  // The CD-ROM on hda comes first in the document but is passed over. The pool and volume come
  // from the disk's own source element, not from the one inside backingStore.
  auto disk = templateFirstDisk(kTemplateXML);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->type, "volume");
  EXPECT_EQ(disk->driver_type, "qcow2");
  EXPECT_EQ(disk->pool, "tovik-image-library");
  EXPECT_EQ(disk->volume, "web-disk-0.qcow2");
  EXPECT_EQ(disk->target, "vda");
  // A domain without disks and a document that does not parse both give an empty result.
  EXPECT_FALSE(templateFirstDisk("<domain><devices/></domain>"));
  EXPECT_FALSE(templateFirstDisk("<domain"));
}

TEST(DefinitionFromTemplate, NewNameNoIdentityOwnDiskNoSeed) {
  // The copy loses the uuid, the MAC address, the backing store and the drive with the seed image.
  // The disk changes from type volume to type file and points at the new path, while the installer
  // CD-ROM, the driver, the targets and the network stay as they were.
  auto xml = definitionFromTemplate(kTemplateXML, "copy", "/var/lib/tovik/images/copy-disk-0.qcow2");
  ASSERT_TRUE(xml) << xml.error().message();
  EXPECT_EQ(*xml,
            "<domain type=\"qemu\">\n"
            "  <name>copy</name>\n"
            "  <devices>\n"
            "    <disk type=\"file\" device=\"cdrom\">\n"
            "      <source file=\"/isos/installer.iso\" />\n"
            "      <target dev=\"hda\" bus=\"ide\" />\n"
            "    </disk>\n"
            "    <disk type=\"file\" device=\"disk\">\n"
            "      <driver name=\"qemu\" type=\"qcow2\" />\n"
            "      <source file=\"/var/lib/tovik/images/copy-disk-0.qcow2\" />\n"
            "      <target dev=\"vda\" bus=\"virtio\" />\n"
            "    </disk>\n"
            "    <interface type=\"network\">\n"
            "      <source network=\"default\" />\n"
            "    </interface>\n"
            "  </devices>\n"
            "</domain>\n");
}

TEST(DefinitionFromTemplate, EscapesTheDiskPath) {
  auto xml = definitionFromTemplate(kTemplateXML, "a&b", "/x/\"<&>.qcow2");
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<name>a&amp;b</name>"), std::string::npos);
  // Inside a double-quoted attribute the quote, < and & must be escaped, whereas a bare > is legal
  // XML and stays.
  EXPECT_NE(xml->find("file=\"/x/&quot;&lt;&amp;>.qcow2\""), std::string::npos) << *xml;
}

// The last argument adds -U, which lets qemu-img open an image that a running VM holds locked.
TEST(SnapshotCopyArguments, SharedReadOnlyForRunningTemplatesAndCommasDoubled) {
  EXPECT_EQ(snapshotCopyArguments("base", "/t.qcow2", "/n.qcow2", false),
            (std::vector<std::string>{"qemu-img", "convert", "-f", "qcow2", "-O", "qcow2", "-l", "snapshot.name=base",
                                      "/t.qcow2", "/n.qcow2"}));
  // In QEMU's option syntax a comma starts the next key, and a doubled comma stands for a literal
  // one. Without the doubling, this name would add a snapshot.id selection of its own.
  EXPECT_EQ(snapshotCopyArguments("a,snapshot.id=1", "/t", "/n", true),
            (std::vector<std::string>{"qemu-img", "convert", "-U", "-f", "qcow2", "-O", "qcow2", "-l",
                                      "snapshot.name=a,,snapshot.id=1", "/t", "/n"}));
}

}  // namespace
}  // namespace tovik::libvirtclient
