#include "libvirtclient/pool_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libvirtclient/managed_pool.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

TEST(ImageType, IsoByTheLowerCasedNameEnding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"debian-12.iso", "iso"},
      {"WIN11.ISO", "iso"},
      {"mixed.IsO", "iso"},
      {".iso", "iso"},
      {"jammy.qcow2", "template"},
      {"iso", "template"},
      {"a.iso.qcow2", "template"},
      {"a.iso ", "template"},
      {"", "template"},
      {"notiso", "template"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(imageTypeForName(name), type) << "'" << name << "'";
}

TEST(ManagedPoolXML, IsTheElevenLineDefinitionWithoutFinalLineFeed) {
  std::string xml = ManagedPoolXML("tovik-image-library", "/var/lib/tovik/images");
  EXPECT_EQ(xml, testing::ReadFixture("managed_pool.xml"));
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 10);
}

TEST(ManagedPoolXML, EscapesItsValues) {
  std::string xml = ManagedPoolXML("a<b", "/x&y");
  EXPECT_NE(xml.find("<name>a&lt;b</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<path>/x&amp;y</path>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace tovik::libvirtclient
