#include "libvirtclient/display_transport.h"

#include <string_view>

namespace tovik::libvirtclient {

std::string RemoteTransportOf(const std::string& uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::string_view scheme(uri.data(), scheme_end);
  const std::string_view rest = std::string_view(uri).substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?"));
  const std::size_t plus = scheme.find('+');
  if (plus != std::string_view::npos) {
    std::string transport(scheme.substr(plus + 1));
    if (transport == "unix") return {};
    return transport;
  }
  return host.empty() ? std::string() : std::string("tls");
}

}  // namespace tovik::libvirtclient
