/*
 * Picks between hardware virtualization and emulation for new VMs. DetectDomainType gathers the
 * facts from the host, and ChooseDomainType decides from its arguments alone, so the rule can be
 * run on made-up input.
 */
#include "host/domain_type.h"

#include <fcntl.h>

#include <cstdlib>
#include <sstream>
#include <utility>

#include "core/unique_fd.h"

namespace tovik::host {

namespace {

bool lineHasVirtualizationFlag(const std::string& line) {
  std::size_t colon = line.find(':');
  std::istringstream words(colon == std::string::npos ? std::string() : line.substr(colon + 1));
  std::string word;
  // Whole words are compared, so a longer flag that merely contains "vmx" does not count. A line
  // without a colon yields no words.
  while (words >> word) {
    if (word == "vmx" || word == "svm") return true;
  }
  return false;
}

bool hasVirtualizationFlag(std::string_view cpuinfo) {
  std::istringstream lines{std::string(cpuinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("flags", 0) == 0 && lineHasVirtualizationFlag(line)) return true;
  }
  return false;
}

// Opening the device tests both its presence and this process's access to it; the descriptor is
// needed only for the validity check.
bool kvmDeviceOpens() { return core::UniqueFd(::open("/dev/kvm", O_RDWR | O_CLOEXEC)).valid(); }

std::string readCPUInfo() {
  core::Result<std::string> text = core::ReadFile("/proc/cpuinfo");
  // An unreadable file counts as one without flags, which leads to "qemu" rather than an error.
  return text ? std::move(text).value() : std::string();
}

}  // namespace

DomainTypeChoice ChooseDomainType(std::string_view cpuinfo, bool kvm_device_opens, std::string_view override_type) {
  if (override_type == kDomainTypeKVM || override_type == kDomainTypeQEMU) {
    return {std::string(override_type), true};
  }
  // Both are required: a CPU may have the flag while the device is absent or closed to this user.
  bool kvm = hasVirtualizationFlag(cpuinfo) && kvm_device_opens;
  return {kvm ? kDomainTypeKVM : kDomainTypeQEMU, false};
}

DomainTypeChoice DetectDomainType() {
  const char* override_type = std::getenv("TOVIK_DOMAIN_TYPE");
  std::string_view override_text = override_type == nullptr ? std::string_view() : std::string_view(override_type);
  // A valid override returns before the host is probed; any other value is dropped here and
  // detection runs as if it were unset.
  if (override_text == kDomainTypeKVM || override_text == kDomainTypeQEMU)
    return ChooseDomainType("", false, override_text);
  return ChooseDomainType(readCPUInfo(), kvmDeviceOpens(), "");
}

}  // namespace tovik::host
