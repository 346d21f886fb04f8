/*
 * Checks the built-in list of cloud images field by field against a second copy written out here,
 * so a change to the catalogue fails until the table agrees. The list is reached in two ways:
 * through the repository that NewImageRepository builds, and straight from getDefaultImages. The
 * other tests look at properties of the list as a whole: the scheme of its addresses, and that a
 * caller who alters the returned list does not alter what the next caller gets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagerepository/catalogue.h"
#include "imagerepository/image_repository.h"

namespace tovik::imagerepository {
namespace {

// One row of the reference table, in plain literals so that the expected values do not pass
// through CloudImage. An empty checksum_url stands for an entry that has no checksum list.
struct ExpectedEntry {
  const char* id;
  const char* name;
  const char* os;
  const char* version;
  const char* architecture;
  double size_gb;
  const char* description;
  const char* url;
  const char* checksum_url;
};

// Rows are matched to the repository's images by index, so their order is part of the check:
// inserting an entry in the middle shifts every later comparison. The Fedora addresses are split
// over two adjacent literals, which the compiler joins into one; a comma between them would push
// the second half into checksum_url.
const std::vector<ExpectedEntry> kCatalogue = {
    {"ubuntu-24.04-lts", "Ubuntu 24.04 LTS (Noble)", "Ubuntu", "24.04 LTS", "amd64", 2.2,
     "Latest Ubuntu 24.04 LTS cloud image with cloud-init support",
     "https://cloud-images.ubuntu.com/noble/current/noble-server-cloudimg-amd64.img",
     "https://cloud-images.ubuntu.com/noble/current/SHA256SUMS"},
    {"ubuntu-22.04-lts", "Ubuntu 22.04 LTS (Jammy)", "Ubuntu", "22.04 LTS", "amd64", 2.1,
     "Ubuntu 22.04 LTS cloud image with cloud-init support",
     "https://cloud-images.ubuntu.com/jammy/current/jammy-server-cloudimg-amd64.img",
     "https://cloud-images.ubuntu.com/jammy/current/SHA256SUMS"},
    {"debian-12", "Debian 12 (Bookworm)", "Debian", "12", "amd64", 2.0, "Debian 12 (Bookworm) cloud image",
     "https://cloud.debian.org/images/cloud/bookworm/latest/debian-12-generic-amd64.qcow2", ""},
    {"centos-stream-9", "CentOS Stream 9", "CentOS", "Stream 9", "x86_64", 1.5, "CentOS Stream 9 cloud image",
     "https://cloud.centos.org/centos/9-stream/x86_64/images/CentOS-Stream-GenericCloud-9-latest.x86_64.qcow2", ""},
    {"fedora-39", "Fedora 39", "Fedora", "39", "x86_64", 1.8, "Fedora 39 cloud base image",
     "https://download.fedoraproject.org/pub/fedora/linux/releases/39/Cloud/x86_64/images/"
     "Fedora-Cloud-Base-39-1.5.x86_64.qcow2",
     ""},
    {"ubuntu-25.04", "Ubuntu 25.04 (Plucky)", "Ubuntu", "25.04", "amd64", 2.3,
     "Ubuntu 25.04 (Plucky) cloud image with cloud-init support",
     "https://cloud-images.ubuntu.com/releases/plucky/release/ubuntu-25.04-server-cloudimg-amd64.img",
     "https://cloud-images.ubuntu.com/releases/plucky/release/SHA256SUMS"},
    {"debian-13", "Debian 13 (Trixie)", "Debian", "13", "amd64", 2.1, "Debian 13 (Trixie) cloud image",
     "https://cloud.debian.org/images/cloud/trixie/20250814-2204/debian-13-generic-amd64-20250814-2204.qcow2", ""},
    {"debian-11", "Debian 11 (Bullseye)", "Debian", "11", "amd64", 1.9, "Debian 11 (Bullseye) cloud image",
     "https://cloud.debian.org/images/cloud/bullseye/20250801-2191/debian-11-generic-amd64-20250801-2191.qcow2", ""},
    {"alpine-3.22", "Alpine Linux 3.22", "Alpine", "3.22", "x86_64", 0.5,
     "Alpine Linux 3.22 cloud image - minimal and secure",
     "https://dl-cdn.alpinelinux.org/alpine/v3.22/releases/cloud/generic_alpine-3.22.1-x86_64-bios-cloudinit-r0.qcow2",
     ""},
    {"alpine-3.21", "Alpine Linux 3.21", "Alpine", "3.21", "x86_64", 0.5,
     "Alpine Linux 3.21 cloud image - minimal and secure",
     "https://dl-cdn.alpinelinux.org/alpine/v3.21/releases/cloud/generic_alpine-3.21.4-x86_64-bios-cloudinit-r0.qcow2",
     ""},
    {"alpine-3.20", "Alpine Linux 3.20", "Alpine", "3.20", "x86_64", 0.5,
     "Alpine Linux 3.20 cloud image - minimal and secure",
     "https://dl-cdn.alpinelinux.org/alpine/v3.20/releases/cloud/generic_alpine-3.20.7-x86_64-bios-cloudinit-r0.qcow2",
     ""},
    {"alpine-3.19", "Alpine Linux 3.19", "Alpine", "3.19", "x86_64", 0.5,
     "Alpine Linux 3.19 cloud image - minimal and secure",
     "https://dl-cdn.alpinelinux.org/alpine/v3.19/releases/cloud/nocloud_alpine-3.19.8-x86_64-bios-cloudinit-r0.qcow2",
     ""},
    {"fedora-42", "Fedora 42", "Fedora", "42", "x86_64", 1.9, "Fedora 42 cloud base image",
     "https://download.fedoraproject.org/pub/fedora/linux/releases/42/Cloud/x86_64/images/"
     "Fedora-Cloud-Base-Generic-42-1.1.x86_64.qcow2",
     ""},
    {"centos-stream-10", "CentOS Stream 10", "CentOS", "Stream 10", "x86_64", 1.6, "CentOS Stream 10 cloud image",
     "https://cloud.centos.org/centos/10-stream/x86_64/images/CentOS-Stream-GenericCloud-10-20250805.0.x86_64.qcow2",
     ""},
};

TEST(CatalogueTest, NewRepositoryHoldsTheFourteenEntriesInOrder) {
  // Kept in a named variable because the reference taken from GetImages below may point into it.
  const ImageRepository repository = NewImageRepository();
  EXPECT_EQ(repository.StoragePath(), "/var/lib/tovik/image-repository");
  const std::vector<CloudImage>& images = repository.GetImages();
  // An assertion that ends the test, since the loop runs to images.size() and would index past the
  // end of kCatalogue if the repository held more entries.
  ASSERT_EQ(images.size(), kCatalogue.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ExpectedEntry& expected = kCatalogue[i];
    // Adds the identifier to any failure in this round, as the field comparisons alone would not
    // tell which entry is wrong.
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(images[i].ID, expected.id);
    EXPECT_EQ(images[i].Name, expected.name);
    EXPECT_EQ(images[i].URL, expected.url);
    EXPECT_EQ(images[i].ChecksumURL, expected.checksum_url);
    EXPECT_DOUBLE_EQ(images[i].SizeGB, expected.size_gb);
    // The same value for each entry, hence no column for it in the table.
    EXPECT_EQ(images[i].Type, "template");
    EXPECT_EQ(images[i].OS, expected.os);
    EXPECT_EQ(images[i].Version, expected.version);
    EXPECT_EQ(images[i].Description, expected.description);
    EXPECT_EQ(images[i].Architecture, expected.architecture);
  }
}

TEST(CatalogueTest, EveryAddressIsHTTPS) {
  for (const CloudImage& image : getDefaultImages()) {
    EXPECT_EQ(image.URL.rfind("https://", 0), 0u) << image.URL;
    // An entry without a checksum list has an empty string here, which would fail the prefix test.
    if (!image.ChecksumURL.empty()) {
      EXPECT_EQ(image.ChecksumURL.rfind("https://", 0), 0u) << image.ChecksumURL;
    }
  }
}

// Renames the first entry and drops the last one of a returned list. If those changes reached
// shared state, the second list would have 13 entries or start with "changed".
TEST(CatalogueTest, EachCallGivesAFreshCopy) {
  std::vector<CloudImage> first = getDefaultImages();
  first[0].ID = "changed";
  first.pop_back();
  const std::vector<CloudImage> second = getDefaultImages();
  ASSERT_EQ(second.size(), 14u);
  EXPECT_EQ(second[0].ID, "ubuntu-24.04-lts");
}

}  // namespace
}  // namespace tovik::imagerepository
