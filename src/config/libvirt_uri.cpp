#include "config/libvirt_uri.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovik::config {
namespace {

constexpr std::size_t kMaxURILength = 1024;
constexpr std::array<std::string_view, 6> kTransports{"unix", "ssh", "libssh", "libssh2", "tls", "tcp"};
// ext runs a program, command/netcat/proxy name programs, no_verify and the
// known_hosts pair decide host-key checking: none of them come from a URI.
constexpr std::array<std::string_view, 6> kParameters{"keyfile", "pkipath", "socket", "mode", "sshauth", "no_tty"};

bool isLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isURICharacter(char c) {
  static constexpr std::string_view kOthers = "-._~:/?[]@!$&()*+,;=";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kOthers.find(c) != std::string_view::npos;
}

bool isOneOf(std::string_view value, const auto& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool isHostName(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

class Parser {
 public:
  explicit Parser(std::string_view uri) : uri_(uri) {}

  core::Result<LibvirtURI> Parse() {
    if (uri_.empty()) return fail("empty");
    if (uri_.size() > kMaxURILength) return fail("longer than 1024 characters");
    if (!std::all_of(uri_.begin(), uri_.end(), isURICharacter)) return fail("characters not allowed in a URI");
    const auto scheme_end = uri_.find("://");
    if (scheme_end == std::string_view::npos) return fail("no driver:// at the start");
    if (auto status = parseScheme(uri_.substr(0, scheme_end)); !status) return status.error();
    std::string_view rest = uri_.substr(scheme_end + 3);
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return fail("no path (such as /system)");
    if (auto status = parseAuthority(rest.substr(0, path_start)); !status) return status.error();
    rest.remove_prefix(path_start);
    const auto query_start = rest.find('?');
    parsed_.path = std::string(rest.substr(0, query_start));
    if (query_start != std::string_view::npos) {
      if (auto status = parseQuery(rest.substr(query_start + 1)); !status) return status.error();
    }
    return parsed_;
  }

 private:
  core::Error fail(std::string_view reason) const {
    return core::Error("invalid URI " + std::string(uri_) + ": " + std::string(reason),
                       core::ErrorKind::kInvalidArgument);
  }

  core::Status parseScheme(std::string_view scheme) {
    const auto plus = scheme.find('+');
    parsed_.driver = std::string(scheme.substr(0, plus));
    if (plus != std::string_view::npos) parsed_.transport = std::string(scheme.substr(plus + 1));
    if (parsed_.driver.empty() || !std::all_of(parsed_.driver.begin(), parsed_.driver.end(), isLowerAlphanumeric)) {
      return fail("the driver must be letters and digits (such as qemu)");
    }
    if (plus != std::string_view::npos && !isOneOf(parsed_.transport, kTransports)) {
      return fail("unknown transport " + parsed_.transport + " (use unix, ssh, libssh, libssh2, tls or tcp)");
    }
    return {};
  }

  core::Status parseAuthority(std::string_view authority) {
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      parsed_.user = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
      if (parsed_.user.empty() || !isHostName(parsed_.user)) return fail("a bad user name");
    }
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      parsed_.port = std::string(authority.substr(colon + 1));
      authority = authority.substr(0, colon);
      const bool numeric =
          !parsed_.port.empty() && parsed_.port.size() <= 5 &&
          std::all_of(parsed_.port.begin(), parsed_.port.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!numeric || std::stoi(parsed_.port) < 1 || std::stoi(parsed_.port) > 65535) return fail("a bad port");
    }
    parsed_.host = std::string(authority);
    if (!isHostName(parsed_.host)) return fail("a bad host name");
    const bool remote_transport = !parsed_.transport.empty() && parsed_.transport != "unix";
    if (remote_transport && parsed_.host.empty()) return fail("no host for transport " + parsed_.transport);
    if (parsed_.transport == "unix" && !parsed_.host.empty()) return fail("a host with transport unix");
    if (parsed_.host.empty() && (!parsed_.user.empty() || !parsed_.port.empty()))
      return fail("a user or port without a host");
    return {};
  }

  core::Status parseQuery(std::string_view query) {
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const auto equals = pair.find('=');
      const std::string key(pair.substr(0, equals));
      if (!isOneOf(key, kParameters)) {
        return fail("parameter " + key + " not allowed (use keyfile, pkipath, socket, mode, sshauth or no_tty)");
      }
      if (parsed_.HasParameter(key)) return fail("parameter " + key + " given twice");
      const std::string value = equals == std::string_view::npos ? "" : std::string(pair.substr(equals + 1));
      if (value.empty()) return fail("parameter " + key + " without a value");
      parsed_.parameters.emplace_back(key, value);
    }
    return {};
  }

  std::string_view uri_;
  LibvirtURI parsed_;
};

}  // namespace

bool LibvirtURI::HasParameter(std::string_view key) const {
  return std::any_of(parameters.begin(), parameters.end(), [&](const auto& pair) { return pair.first == key; });
}

core::Result<LibvirtURI> ParseLibvirtURI(std::string_view uri) { return Parser(uri).Parse(); }

}  // namespace tovik::config
