#pragma once

// The rules a new VM's name must pass (the same rules as VM creation), for the
// endpoints that name a new VM.

#include <optional>
#include <string>

namespace tovik::server {

// The first failing rule's message, nullopt when the name is acceptable:
// not empty, at most 64 bytes, only letters, digits, '-' and '_'.
std::optional<std::string> checkNewVMName(const std::string& name);

}  // namespace tovik::server
