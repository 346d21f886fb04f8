#include "server/vms/vm_replies.h"

#include <cstdio>

#include "core/json.h"
#include "logger/logger.h"
#include "server/error_status.h"
#include "server/reply.h"

namespace tovik::server {

std::string consoleWebSocketPath(const std::string& uuid) { return "/api/vms/" + uuid + "/serial-console/ws"; }

void sendVMFailure(http::Reply& reply, const core::Error& error, std::string_view otherwise, bool shaped) {
  if (SendIfHypervisorUnavailable(reply, error)) return;
  const int status = StatusForError(error);
  if (status == 404) return SendShapedError(reply, "VM not found", 404);
  // The caller's mistake; the stand-by client's refusals stay 500.
  if (status < 500) return SendShapedError(reply, error.message(), status);
  logger::Error(otherwise, {{"error", error.message()}});
  if (shaped) {
    SendShapedError(reply, otherwise, 500);
  } else {
    SendPlainError(reply, otherwise, 500);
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
