#include "server/vms/vm_replies.h"

#include <cstdio>

#include "core/json.h"
#include "logger/logger.h"
#include "server/error_status.h"
#include "server/reply.h"

namespace tovik::server {

std::string consoleWebSocketPath(const std::string& uuid, const http::Request& request) {
  const std::string host = request.PathParam("host");
  return (host.empty() ? "/api" : "/api/hosts/" + host) + "/vms/" + uuid + "/serial-console/ws";
}

void sendVMFailure(http::Reply& reply, const core::Error& error, std::string_view otherwise, bool shaped) {
  const Refusal refusal = RefusalFor(error);
  if (refusal == Refusal::kNotFound) return SendShapedError(reply, "VM not found", Refusal::kNotFound);
  // The caller's mistake, or a lost hypervisor; the stand-by client's refusals stay internal.
  if (refusal != Refusal::kInternal) return SendShapedError(reply, error);
  if (shaped) {
    SendShapedError(reply, error, otherwise);
  } else {
    SendPlainError(reply, error, otherwise);
  }
}

// The names are quoted as JSON strings: they are not validated yet, and a
// line break in them must not forge another output line.
std::string cloudInitDiagnostic(const core::VMCreationConfig& config) {
  if (!config.CloudInit) return "DEBUG: CloudInit is nil";
  const core::CloudInitCommonFields& fields = config.CloudInit->CommonFields;
  return "DEBUG: CloudInit received: username=" + core::QuoteJSONString(fields.Username) +
         ", hostname=" + core::QuoteJSONString(fields.Hostname);
}

void printLine(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tovik::server
