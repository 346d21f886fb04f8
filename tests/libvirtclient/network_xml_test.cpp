/*
 * Checks the pure text side of creating a network: reading the number a network document uses,
 * choosing a free number from a list of such documents, and building the new definition for the
 * chosen number. No libvirt connection is involved. Documents come from fixture files or are
 * written inline, and built definitions are parsed again with pugixml, so the checks are on
 * content and not on layout.
 */
#include "libvirtclient/xml/network_xml.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::ReadFixture;

// Names are relative to the networks fixture directory, and the order given is kept.
std::vector<std::string> fixtures(std::initializer_list<const char*> names) {
  std::vector<std::string> documents;
  for (const char* name : names) documents.push_back(ReadFixture(std::string("networks/") + name));
  return documents;
}

TEST(UsedNetworkNumber, ThirdPieceOfTheFirstPrivateAddress) {
  EXPECT_EQ(usedNetworkNumber(ReadFixture("networks/net100.xml")), 100);
  EXPECT_EQ(usedNetworkNumber(ReadFixture("networks/default122.xml")), 122);
  EXPECT_EQ(usedNetworkNumber(ReadFixture("networks/second_address.xml")), 101);  // only the first counts
  EXPECT_EQ(usedNetworkNumber(ReadFixture("networks/isolated10.xml")), std::nullopt);
  // The text after the first 192.168. is taken up to the next single quote and cut at the dot.
  // Here it runs to the end of the input, and the piece before the dot is 7.
  EXPECT_EQ(usedNetworkNumber("<ip address=\"192.168.7.1\"/>"), 7);  // no single quote: up to the end
  // An empty third piece is no number, and neither is the x in the next case.
  EXPECT_EQ(usedNetworkNumber("192.168.'"), std::nullopt);
  EXPECT_EQ(usedNetworkNumber("192.168.x.1'"), std::nullopt);
  EXPECT_EQ(usedNetworkNumber("192.168.150'"), 150);
  EXPECT_EQ(usedNetworkNumber("192.168.200"), 200);  // no quote: up to the end
  EXPECT_EQ(usedNetworkNumber(""), std::nullopt);
}

TEST(ChooseNetworkNumber, FirstFreeFromAHundred) {
  // The gap between 100 and 102 is used, so the result is not simply the highest number plus one.
  EXPECT_EQ(*chooseNetworkNumber(fixtures({"net100.xml", "net102.xml"})), 101);
  EXPECT_EQ(*chooseNetworkNumber(fixtures({"default122.xml"})), 100);
  // A document without a usable number blocks nothing.
  EXPECT_EQ(*chooseNetworkNumber(fixtures({"isolated10.xml"})), 100);
  EXPECT_EQ(*chooseNetworkNumber({}), 100);
  // The documents use 100, 101 and 102, which makes 103 the first free number.
  EXPECT_EQ(*chooseNetworkNumber(fixtures({"net100.xml", "second_address.xml", "net102.xml"})), 103);
}

// Both ends are included, so 100 to 254 gives 155 documents.
std::vector<std::string> networksOn(int first, int last) {
  std::vector<std::string> documents;
  for (int number = first; number <= last; ++number) {
    documents.push_back("<ip address='192.168." + std::to_string(number) + ".1'/>");
  }
  return documents;
}

TEST(ChooseNetworkNumber, AllTakenIsAnError) {
  // The choice runs from 100 to 254 inclusive. Leaving out only 254 makes it the answer, and
  // numbers below 100 never count against the range.
  auto number = chooseNetworkNumber(networksOn(100, 254));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "no available network IDs found");
  EXPECT_EQ(*chooseNetworkNumber(networksOn(100, 253)), 254);
  EXPECT_EQ(*chooseNetworkNumber(networksOn(0, 99)), 100);
}

TEST(BuildNetworkXML, NatNetworkOnTheChosenSubnet) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(buildNetworkXML("lab", "br-lab", 101).c_str()));
  pugi::xml_node network = document.child("network");
  std::vector<std::string> order;
  for (pugi::xml_node child : network.children()) order.emplace_back(child.name());
  // Comparing the whole list of children also shows that no uuid element is written.
  EXPECT_EQ(order, (std::vector<std::string>{"name", "bridge", "forward", "ip"}));
  EXPECT_STREQ(network.child("name").text().get(), "lab");
  EXPECT_STREQ(network.child("bridge").attribute("name").value(), "br-lab");
  EXPECT_STREQ(network.child("bridge").attribute("stp").value(), "on");
  EXPECT_STREQ(network.child("bridge").attribute("delay").value(), "0");
  EXPECT_STREQ(network.child("forward").attribute("mode").value(), "nat");
  pugi::xml_node ip = network.child("ip");
  EXPECT_STREQ(ip.attribute("address").value(), "192.168.101.1");
  EXPECT_STREQ(ip.attribute("netmask").value(), "255.255.255.0");
  EXPECT_STREQ(ip.child("dhcp").child("range").attribute("start").value(), "192.168.101.10");
  EXPECT_STREQ(ip.child("dhcp").child("range").attribute("end").value(), "192.168.101.254");
}

TEST(BuildNetworkXML, ValuesStayText) {
  // The name tries to close its element and open another, and the bridge holds both kinds of quote
  // and a made-up attribute x. Unescaped, these would change the structure of the document.
  std::string name = "a<b>&\"c'</name><evil/>";
  std::string bridge = "br'\" x=\"1";
  std::string xml = buildNetworkXML(name, bridge, 100);
  EXPECT_EQ(xml.find("<evil"), std::string::npos) << xml;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node network = document.child("network");
  EXPECT_EQ(network.child("name").text().get(), name);
  EXPECT_EQ(network.child("bridge").attribute("name").value(), bridge);
  EXPECT_FALSE(network.child("bridge").attribute("x"));
  EXPECT_TRUE(network.child("bridge").attribute("name")) << "an empty bridge name is still written";
}

TEST(BuildNetworkXML, EmptyBridgeNameIsWritten) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(buildNetworkXML("lab", "", 100).c_str()));
  pugi::xml_attribute name = document.child("network").child("bridge").attribute("name");
  // pugixml returns an empty value for a missing attribute too, so its presence has to be checked
  // separately.
  ASSERT_TRUE(name);
  EXPECT_STREQ(name.value(), "");
}

}  // namespace
}  // namespace tovik::libvirtclient
