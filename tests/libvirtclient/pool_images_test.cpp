/*
 * Covers the helpers behind the image pool that need no libvirt connection: telling an ISO from a
 * template by file name, writing the pool definition, and making the pool's directory tree. The
 * first two are checked as plain text, while the directory test works on real files below the
 * system's temporary directory.
 */
#include "libvirtclient/pool_images.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libvirtclient/managed_pool.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

TEST(ImageType, IsoByTheLowerCasedNameEnding) {
  // The ending must include the dot and be the very last characters, so "iso", "notiso" and a name
  // with a trailing space are all templates.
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
  // Eleven lines joined by ten line feeds leave none after the last line.
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 10);
}

// The failure names the first directory on the way that could not be made,
// not the whole path that was asked for.
TEST(MakeDirectoryTree, MakesMissingParentsAndNamesTheDirectoryThatFailed) {
  // The process id keeps test runs that happen at the same time apart.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tovik-mkdir-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::ofstream(root / "file") << "x";
  struct Case {
    std::string path;
    std::string error;  // "" for success
  };
  // The repeated path shows that an existing tree counts as success, and the third path adds a
  // doubled and a trailing slash. In the last case "file" already blocks the way, so the error
  // names it and not x or y.
  const std::vector<Case> cases = {
      {(root / "a/b/c").string(), ""},
      {(root / "a/b/c").string(), ""},
      {(root / "a/b/").string() + "/d/", ""},
      {(root / "file").string(), "mkdir " + (root / "file").string() + ": not a directory"},
      {(root / "file/x/y").string(), "mkdir " + (root / "file").string() + ": not a directory"},
  };
  for (const auto& c : cases) {
    core::Status status = MakeDirectoryTree(c.path);
    // Expectations that do not end the test are used here, so the cleanup after the loop is still
    // reached.
    EXPECT_EQ(status ? "" : status.error().message(), c.error) << c.path;
    if (c.error.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
    }
  }
  std::filesystem::remove_all(root);
}

TEST(ManagedPoolXML, EscapesItsValues) {
  std::string xml = ManagedPoolXML("a<b", "/x&y");
  EXPECT_NE(xml.find("<name>a&lt;b</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<path>/x&amp;y</path>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace tovik::libvirtclient
