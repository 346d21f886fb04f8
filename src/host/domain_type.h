#pragma once

// Which libvirt domain type the VMs this tool creates get: "kvm" where the CPU
// offers hardware virtualization and /dev/kvm opens, otherwise "qemu"
// (software emulation). TOVIK_DOMAIN_TYPE ("kvm" or "qemu") overrides.

#include <string>
#include <string_view>

namespace tovik::host {

inline constexpr const char* kDomainTypeKVM = "kvm";
inline constexpr const char* kDomainTypeQEMU = "qemu";

struct DomainTypeChoice {
  std::string type;         // "kvm" or "qemu"
  bool overridden = false;  // TOVIK_DOMAIN_TYPE decided it
};

// The rule on given inputs: a valid override wins ("kvm" or "qemu"; any other
// value is ignored); else "kvm" when a "flags" line of the cpuinfo text holds
// the word vmx or svm and the KVM device opens, else "qemu".
DomainTypeChoice ChooseDomainType(std::string_view cpuinfo, bool kvm_device_opens, std::string_view override_type);

// The rule on this host: /proc/cpuinfo, /dev/kvm opened read-write, and the
// environment variable TOVIK_DOMAIN_TYPE.
DomainTypeChoice DetectDomainType();

}  // namespace tovik::host
