#pragma once

// Checks of request values before they reach the client. Each gives the
// first failing rule's message.

#include <string>
#include <string_view>

#include "core/records.h"
#include "core/result.h"

namespace tovik::server {

// A new VM's name: not empty, at most 64 bytes, only letters, digits, '-'
// and '_' (VM creation, and the endpoints that name a new VM).
core::Status validateVMName(std::string_view name);
core::Status validateVMCreationConfig(const core::VMCreationConfig& config);
core::Status ValidateCloudInitConfig(const core::CloudInitConfig& config);
core::Status validateUUID(std::string_view uuid);
core::Status validateFilePath(std::string_view path);

// True for a literal IPv4 or IPv6 address ("192.0.2.1", "2001:db8::1").
bool isIPAddress(const std::string& text);

}  // namespace tovik::server
