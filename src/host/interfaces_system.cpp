/*
 * Lists the host's network links by walking the getifaddrs list twice. The first pass makes one
 * link from each packet-family entry, which carries the flags and hardware address, and asks the
 * kernel for its MTU through one shared socket. The second pass attaches the IPv4 and IPv6
 * addresses to the links by name, so it has to run after the first has finished.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/system_error_text.h"
#include "host/interfaces.h"

namespace tovik::host {

namespace {

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsPtr = std::unique_ptr<ifaddrs, IfAddrsFree>;

// Owns the datagram socket that serves only as a handle for interface ioctls. A failed open leaves
// a negative descriptor, which linkMTU checks for.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Gives 0 when the MTU cannot be learned, so one failing link does not fail the whole listing.
std::int64_t linkMTU(const Socket& socket, const std::string& name) {
  ifreq request{};
  // The name needs room for its terminating NUL: the field is 16 bytes on Linux, so 15 characters
  // fit and 16 are refused.
  if (socket.fd() < 0 || name.size() >= sizeof(request.ifr_name)) return 0;
  std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
  if (ioctl(socket.fd(), SIOCGIFMTU, &request) != 0) return 0;
  return request.ifr_mtu;
}

int prefixLength(const unsigned char* mask, std::size_t size) {
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits += std::popcount(static_cast<unsigned>(mask[i]));
  return bits;
}

// One body serves both families: the member pointer picks the raw address bytes within the
// family's socket address, for the address and for its mask alike.
template <typename SocketAddress, typename Address>
std::string formatAddress(int family, const sockaddr* address, const sockaddr* mask, Address SocketAddress::*member) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const Address& bytes = reinterpret_cast<const SocketAddress*>(address)->*member;
  const Address& mask_bytes = reinterpret_cast<const SocketAddress*>(mask)->*member;
  if (inet_ntop(family, &bytes, text.data(), text.size()) == nullptr) return {};
  int prefix = prefixLength(reinterpret_cast<const unsigned char*>(&mask_bytes), sizeof(Address));
  return std::string(text.data()) + "/" + std::to_string(prefix);
}

// "address/prefix" of an IPv4 or IPv6 entry; "" for other families.
std::string addressText(const ifaddrs& entry) {
  if (entry.ifa_addr == nullptr || entry.ifa_netmask == nullptr) return {};
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: return formatAddress(AF_INET, entry.ifa_addr, entry.ifa_netmask, &sockaddr_in::sin_addr);
    case AF_INET6: return formatAddress(AF_INET6, entry.ifa_addr, entry.ifa_netmask, &sockaddr_in6::sin6_addr);
    default: return {};
  }
}

// The entry must be of the packet family with a non-null address, since that address is read as
// sockaddr_ll; ListHostLinks checks both first.
HostLink linkOf(const ifaddrs& entry, const Socket& socket) {
  HostLink link{
      .name = entry.ifa_name, .up = (entry.ifa_flags & IFF_UP) != 0, .loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0};
  link.mtu = linkMTU(socket, link.name);
  const auto* hardware = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
  // The kernel's length can exceed the 8-byte array, as with 20-byte InfiniBand addresses, so the
  // copy is capped while the full length is passed on separately.
  std::size_t length = std::min<std::size_t>(hardware->sll_halen, sizeof(hardware->sll_addr));
  link.hardware_address = ReportedHardwareAddress(hardware->sll_hatype, hardware->sll_halen,
                                                  {hardware->sll_addr, hardware->sll_addr + length});
  return link;
}

// The pointer refers into the vector and holds only until the vector grows; the second pass adds
// addresses but no links.
HostLink* findLink(std::vector<HostLink>& links, const char* name) {
  auto found = std::find_if(links.begin(), links.end(), [&](const HostLink& link) { return link.name == name; });
  return found == links.end() ? nullptr : &*found;
}

}  // namespace

core::Result<std::vector<HostLink>> ListHostLinks() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return core::Error("failed to get network interfaces: getifaddrs: " + core::SystemErrorText(errno));
  }
  IfAddrsPtr list(raw);
  Socket socket;
  std::vector<HostLink> links;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET) links.push_back(linkOf(*entry, socket));
  }
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    HostLink* link = findLink(links, entry->ifa_name);
    std::string text = addressText(*entry);
    if (link != nullptr && !text.empty()) link->addresses.push_back(text);
  }
  return links;
}

}  // namespace tovik::host
