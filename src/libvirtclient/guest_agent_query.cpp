/*
 * Asks a QEMU guest agent for its facts and reads the JSON replies. queryGuestAgent pings first
 * and, once answered, sends three independent questions, each with a reader that turns the reply
 * into values or nullopt. The channel is a parameter, so the same sequence runs over libvirt or
 * over any other function that answers command texts. A question that fails leaves its fields at
 * their defaults and does not stop the next one.
 */
#include "libvirtclient/guest_agent_query.h"

#include <libvirt/libvirt-qemu.h>
#include <libvirt/virterror.h>

#include <nlohmann/json.hpp>

#include "libvirtclient/handles.h"

namespace tovik::libvirtclient {

namespace {

using nlohmann::json;

// The "return" member of a parsed agent reply, or nullptr.
const json* replyReturn(const json& reply) {
  // A text that failed to parse arrives here as a discarded value, which is not an object, so it
  // is rejected without a separate check.
  if (!reply.is_object()) return nullptr;
  auto found = reply.find("return");
  return found == reply.end() ? nullptr : &*found;
}

// Reads an optional string member; false when it is there with another type.
bool readString(const json& object, const char* key, std::string& out) {
  // A missing or null member counts as success and leaves out untouched, so callers pass in a
  // string that already holds the wanted default.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Appends the kept addresses of one interface object; false on a wrong shape.
bool readInterface(const json& interface, std::vector<std::string>& kept) {
  // The name is read only to check its type; its value is not used.
  std::string name;
  if (!interface.is_object() || !readString(interface, "name", name)) return false;
  auto addresses = interface.find("ip-addresses");
  if (addresses == interface.end() || addresses->is_null()) return true;
  if (!addresses->is_array()) return false;
  for (const json& entry : *addresses) {
    std::string address;
    std::string type;
    if (!entry.is_object() || !readString(entry, "ip-address", address) ||
        !readString(entry, "ip-address-type", type)) {
      // One malformed entry rejects the whole reply: readInterfacesReply then returns nullopt and
      // drops the addresses already collected.
      return false;
    }
    if (keepGuestAddress(address)) kept.push_back(std::move(address));
  }
  return true;
}

}  // namespace

std::optional<std::string> sendAgentCommand(virDomainPtr domain, const std::string& command) {
  char* reply = virDomainQemuAgentCommand(domain, command.c_str(), VIR_DOMAIN_QEMU_AGENT_COMMAND_DEFAULT, 0);
  if (reply == nullptr) {
    // Clears libvirt's stored error for this thread, so that an agent failure, which is an
    // expected outcome here, is not picked up later as the error of another call.
    virResetLastError();
    return std::nullopt;
  }
  // The caller owns the reply buffer; TakeString copies and frees it.
  return TakeString(reply);
}

bool keepGuestAddress(std::string_view address) {
  if (address == "127.0.0.1" || address == "::1") return false;
  // These are text prefix tests, so the trailing dot and colon matter: without the dot, "169.254"
  // would also match longer numbers in the second group.
  return !address.starts_with("169.254.") && !address.starts_with("fe80:");
}

std::optional<GuestOSInfo> readOSInfoReply(std::string_view reply) {
  // The false argument turns parse exceptions off, so bad JSON becomes a discarded value.
  json parsed = json::parse(reply, nullptr, false);
  // The result points into parsed, which must stay alive while it is read.
  const json* result = replyReturn(parsed);
  if (result == nullptr || !result->is_object()) return std::nullopt;
  GuestOSInfo info;
  if (!readString(*result, "name", info.name) || !readString(*result, "version", info.version)) return std::nullopt;
  return info;
}

std::optional<std::vector<std::string>> readInterfacesReply(std::string_view reply) {
  json parsed = json::parse(reply, nullptr, false);
  const json* result = replyReturn(parsed);
  if (result == nullptr || !result->is_array()) return std::nullopt;
  std::vector<std::string> kept;
  for (const json& interface : *result) {
    if (!readInterface(interface, kept)) return std::nullopt;
  }
  return kept;
}

std::optional<std::string> readHostNameReply(std::string_view reply) {
  json parsed = json::parse(reply, nullptr, false);
  const json* result = replyReturn(parsed);
  std::string host_name;
  if (result == nullptr || !result->is_object() || !readString(*result, "host-name", host_name)) return std::nullopt;
  return host_name;
}

namespace {

void askOSInfo(const AgentChannel& channel, GuestAgentInfo& info) {
  auto reply = channel(kAgentOSInfo);
  auto os = reply ? readOSInfoReply(*reply) : std::nullopt;
  if (!os) return;
  info.OSName = os->name;
  info.OSVersion = os->version;
}

void askAddresses(const AgentChannel& channel, GuestAgentInfo& info) {
  auto reply = channel(kAgentInterfaces);
  auto addresses = reply ? readInterfacesReply(*reply) : std::nullopt;
  // An empty list is not stored, which keeps IPAddresses at nullopt when every address was
  // filtered out.
  if (addresses && !addresses->empty()) info.IPAddresses = std::move(*addresses);
}

void askHostName(const AgentChannel& channel, GuestAgentInfo& info) {
  auto reply = channel(kAgentHostName);
  auto host_name = reply ? readHostNameReply(*reply) : std::nullopt;
  if (host_name) info.Hostname = std::move(*host_name);
}

}  // namespace

GuestAgentInfo queryGuestAgent(const AgentChannel& channel) {
  GuestAgentInfo info;
  // The ping's content does not matter, only that a reply came; without one, the three further
  // commands are not sent to an agent that is not answering.
  if (!channel(kAgentPing)) return info;
  info.Available = true;
  info.CheckedAt = std::chrono::system_clock::now();
  askOSInfo(channel, info);
  askAddresses(channel, info);
  askHostName(channel, info);
  return info;
}

GuestAgentInfo getGuestAgentInfo(virDomainPtr domain) {
  return queryGuestAgent([domain](const std::string& command) { return sendAgentCommand(domain, command); });
}

}  // namespace tovik::libvirtclient
