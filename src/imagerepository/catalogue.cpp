/*
 * Builds the built-in catalogue of cloud images from literals in the code. Two functions each
 * produce a part of the list through a common builder that joins server and path into full URLs,
 * and the public function appends the second part to the first. Nothing is cached or fetched: each
 * call makes new entries, so a caller may change its copy freely.
 */
#include "imagerepository/catalogue.h"

#include <string>

namespace tovik::imagerepository {
namespace {

// Server roots carry no trailing slash; the image and checksum paths start with one, so plain
// joining gives a well-formed URL.
constexpr const char* kUbuntuServer = "https://cloud-images.ubuntu.com";
constexpr const char* kDebianServer = "https://cloud.debian.org";
constexpr const char* kCentOSServer = "https://cloud.centos.org";
constexpr const char* kFedoraServer = "https://download.fedoraproject.org";
constexpr const char* kAlpineServer = "https://dl-cdn.alpinelinux.org";

// Holds borrowed pointers only, so the strings behind them must live until entry has returned.
struct Address {
  const char* server;
  const char* image_path;
  const char* checksum_path;  // nullptr: no checksum list
};

// Copies every text into the image's own strings, so arguments may point to temporaries. All
// entries get the type "template".
CloudImage entry(const char* id, const char* name, const char* os, const char* version, const char* architecture,
                 double size_gb, const char* description, const Address& address) {
  CloudImage image;
  image.ID = id;
  image.Name = name;
  image.URL = std::string(address.server) + address.image_path;
  // Without a checksum path the URL stays empty, which marks the image as having no list to verify
  // against.
  if (address.checksum_path != nullptr) image.ChecksumURL = std::string(address.server) + address.checksum_path;
  image.SizeGB = size_gb;
  image.Type = "template";
  image.OS = os;
  image.Version = version;
  image.Description = description;
  image.Architecture = architecture;
  return image;
}

// Catalogue positions one to eight, including one CentOS and one Fedora entry. Only the three
// Ubuntu entries have a checksum list. Paths through "current" or "latest" follow the
// distributor's newest build, while a dated path such as 20250814-2204 names one particular build.
// Architecture keeps two spellings, amd64 for Ubuntu and Debian and x86_64 for the rest, so code
// that compares it has to accept both.
std::vector<CloudImage> ubuntuAndDebian() {
  return {
      entry("ubuntu-24.04-lts", "Ubuntu 24.04 LTS (Noble)", "Ubuntu", "24.04 LTS", "amd64", 2.2,
            "Latest Ubuntu 24.04 LTS cloud image with cloud-init support",
            {kUbuntuServer, "/noble/current/noble-server-cloudimg-amd64.img", "/noble/current/SHA256SUMS"}),
      entry("ubuntu-22.04-lts", "Ubuntu 22.04 LTS (Jammy)", "Ubuntu", "22.04 LTS", "amd64", 2.1,
            "Ubuntu 22.04 LTS cloud image with cloud-init support",
            {kUbuntuServer, "/jammy/current/jammy-server-cloudimg-amd64.img", "/jammy/current/SHA256SUMS"}),
      entry("debian-12", "Debian 12 (Bookworm)", "Debian", "12", "amd64", 2.0, "Debian 12 (Bookworm) cloud image",
            {kDebianServer, "/images/cloud/bookworm/latest/debian-12-generic-amd64.qcow2", nullptr}),
      entry(
          "centos-stream-9", "CentOS Stream 9", "CentOS", "Stream 9", "x86_64", 1.5, "CentOS Stream 9 cloud image",
          {kCentOSServer, "/centos/9-stream/x86_64/images/CentOS-Stream-GenericCloud-9-latest.x86_64.qcow2", nullptr}),
      entry("fedora-39", "Fedora 39", "Fedora", "39", "x86_64", 1.8, "Fedora 39 cloud base image",
            {kFedoraServer, "/pub/fedora/linux/releases/39/Cloud/x86_64/images/Fedora-Cloud-Base-39-1.5.x86_64.qcow2",
             nullptr}),
      entry("ubuntu-25.04", "Ubuntu 25.04 (Plucky)", "Ubuntu", "25.04", "amd64", 2.3,
            "Ubuntu 25.04 (Plucky) cloud image with cloud-init support",
            {kUbuntuServer, "/releases/plucky/release/ubuntu-25.04-server-cloudimg-amd64.img",
             "/releases/plucky/release/SHA256SUMS"}),
      entry("debian-13", "Debian 13 (Trixie)", "Debian", "13", "amd64", 2.1, "Debian 13 (Trixie) cloud image",
            {kDebianServer, "/images/cloud/trixie/20250814-2204/debian-13-generic-amd64-20250814-2204.qcow2", nullptr}),
      entry(
          "debian-11", "Debian 11 (Bullseye)", "Debian", "11", "amd64", 1.9, "Debian 11 (Bullseye) cloud image",
          {kDebianServer, "/images/cloud/bullseye/20250801-2191/debian-11-generic-amd64-20250801-2191.qcow2", nullptr}),
  };
}

// Derives all the texts from the branch version and takes the file name whole, because its prefix
// and patch release differ between branches. Version "3.22" gives the ID "alpine-3.22", the name
// "Alpine Linux 3.22" and a path starting with "/alpine/v3.22/releases/cloud/".
CloudImage alpine(const char* version, const char* file_name) {
  const std::string name = std::string("Alpine Linux ") + version;
  const std::string description = name + " cloud image - minimal and secure";
  const std::string path = std::string("/alpine/v") + version + "/releases/cloud/" + file_name;
  // The temporary ID string lives until the end of this full expression, long enough for entry to
  // copy it.
  return entry(("alpine-" + std::string(version)).c_str(), name.c_str(), "Alpine", version, "x86_64", 0.5,
               description.c_str(), {kAlpineServer, path.c_str(), nullptr});
}

// Catalogue positions nine to fourteen. A new Alpine branch needs its version and its exact file
// name here, and the two must agree because the version also forms the folder in the URL.
std::vector<CloudImage> alpineFedoraAndCentOS() {
  return {
      alpine("3.22", "generic_alpine-3.22.1-x86_64-bios-cloudinit-r0.qcow2"),
      alpine("3.21", "generic_alpine-3.21.4-x86_64-bios-cloudinit-r0.qcow2"),
      alpine("3.20", "generic_alpine-3.20.7-x86_64-bios-cloudinit-r0.qcow2"),
      alpine("3.19", "nocloud_alpine-3.19.8-x86_64-bios-cloudinit-r0.qcow2"),
      entry(
          "fedora-42", "Fedora 42", "Fedora", "42", "x86_64", 1.9, "Fedora 42 cloud base image",
          {kFedoraServer,
           "/pub/fedora/linux/releases/42/Cloud/x86_64/images/Fedora-Cloud-Base-Generic-42-1.1.x86_64.qcow2", nullptr}),
      entry("centos-stream-10", "CentOS Stream 10", "CentOS", "Stream 10", "x86_64", 1.6,
            "CentOS Stream 10 cloud image",
            {kCentOSServer, "/centos/10-stream/x86_64/images/CentOS-Stream-GenericCloud-10-20250805.0.x86_64.qcow2",
             nullptr}),
  };
}

}  // namespace

// The order of the result is fixed by the two lists: eight entries, then six. The second list is a
// temporary that the loop keeps alive, so its images can be moved out instead of copied.
std::vector<CloudImage> getDefaultImages() {
  std::vector<CloudImage> images = ubuntuAndDebian();
  for (CloudImage& image : alpineFedoraAndCentOS()) images.push_back(std::move(image));
  return images;
}

}  // namespace tovik::imagerepository
