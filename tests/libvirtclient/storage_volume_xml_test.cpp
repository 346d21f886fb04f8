// The volume description of CreateVolume and the pool owner reading of its
// ownership repair.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "libvirtclient/storage_records.h"

namespace tovik::libvirtclient {
namespace {

// The result is parsed and read node by node, so quoting and whitespace may change without
// breaking the test.
TEST(BuildVolumeXML, DescribesAnEmptyQcow2FileOfTheGivenGibibytes) {
  std::string xml = buildVolumeXML({.Name = "disk.qcow2", .SizeGB = 10});
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node volume = document.child("volume");
  EXPECT_STREQ(volume.attribute("type").value(), "file");
  EXPECT_STREQ(volume.child_value("name"), "disk.qcow2");
  // With the unit G the requested number is written as it is: 10 stays "10" and libvirt does the
  // multiplication.
  EXPECT_STREQ(volume.child("capacity").attribute("unit").value(), "G");
  EXPECT_STREQ(volume.child_value("capacity"), "10");
  EXPECT_STREQ(volume.child("allocation").attribute("unit").value(), "G");
  EXPECT_STREQ(volume.child_value("allocation"), "0");
  pugi::xml_node target = volume.child("target");
  EXPECT_STREQ(target.child("format").attribute("type").value(), "qcow2");
  pugi::xml_node permissions = target.child("permissions");
  EXPECT_STREQ(permissions.child_value("mode"), "0600");
  EXPECT_STREQ(permissions.child_value("owner"), "64055");
  EXPECT_STREQ(permissions.child_value("group"), "994");
  // Lookups by name would not notice a changed order or an extra element, so the children are also
  // compared as a sequence.
  std::vector<std::string> order;
  for (pugi::xml_node child : volume.children()) order.emplace_back(child.name());
  EXPECT_EQ(order, (std::vector<std::string>{"name", "capacity", "allocation", "target"}));
}

// The size is 2^64 - 1. It comes through intact only because the number is never converted to
// bytes, which would overflow.
TEST(BuildVolumeXML, KeepsTheNameAsTextAndTheLargestSize) {
  const std::vector<std::string> names = {"a<b", "x&y", "</name><evil/>", "q\"'", "plain"};
  for (const std::string& name : names) {
    std::string xml = buildVolumeXML({.Name = name, .SizeGB = 18446744073709551615ULL});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
    EXPECT_EQ(document.child("volume").child_value("name"), name);
    EXPECT_STREQ(document.child("volume").child_value("capacity"), "18446744073709551615");
    // If the name were pasted in unescaped, "</name><evil/>" would close the name element early
    // and leave evil as a child of volume.
    EXPECT_FALSE(document.child("volume").child("evil")) << xml;
  }
}

// An owner of nullopt means that the XML must give no result at all, not even half of the pair.
struct OwnerCase {
  std::string what;
  std::string xml;
  std::optional<FileOwner> owner;
};

// Several inputs have no root element or an unclosed tag, so the reading must not need a
// well-formed document. Accepted numbers are plain digits up to 2^32 - 1 = 4294967295. The value
// -1 has to be refused, since converted to 32 bits it would become exactly that largest number.
TEST(DeclaredPoolOwner, ReadsTheFirstOwnerAndGroupWhenBothAreNumbers) {
  const std::vector<OwnerCase> cases = {
      {"both", "<pool><permissions><owner>107</owner><group>994</group></permissions></pool>", FileOwner{107, 994}},
      {"first_of_each", "<owner>1</owner><group>2</group><owner>3</owner><group>4</group>", FileOwner{1, 2}},
      {"largest_32_bit", "<owner>4294967295</owner><group>0</group>", FileOwner{4294967295U, 0}},
      {"unset_minus_one", "<owner>-1</owner><group>-1</group>", std::nullopt},
      {"beyond_32_bits", "<owner>4294967296</owner><group>1</group>", std::nullopt},
      {"empty_owner", "<owner></owner><group>1</group>", std::nullopt},
      {"no_group", "<owner>1</owner>", std::nullopt},
      {"no_owner", "<group>1</group>", std::nullopt},
      {"unclosed_owner", "<owner>1<group>1</group>", std::nullopt},
      {"not_a_number", "<owner>qemu</owner><group>kvm</group>", std::nullopt},
      {"plus_sign", "<owner>+1</owner><group>1</group>", std::nullopt},
      {"spaces", "<owner> 1</owner><group>1</group>", std::nullopt},
      {"no_permissions", "<pool type='dir'><name>p</name></pool>", std::nullopt},
  };
  for (const OwnerCase& c : cases) {
    std::optional<FileOwner> owner = declaredPoolOwner(c.xml);
    // Comparing presence first, and fatally, is what allows both optionals to be dereferenced
    // below.
    ASSERT_EQ(owner.has_value(), c.owner.has_value()) << c.what;
    if (owner) {
      EXPECT_EQ(owner->user, c.owner->user) << c.what;
      EXPECT_EQ(owner->group, c.owner->group) << c.what;
    }
  }
}

}  // namespace
}  // namespace tovik::libvirtclient
